// Native text through the fields-only reader against the full reader, on seeded documents:
// JSON Lines give the same trials or the same failure; an array stretch either reads as the
// full reader reads the document or is refused (and then read by the full reader).
#include "importers/internal/native_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "native_text_support.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {
namespace {

using testing::full_reading;
using testing::Loaded;
using testing::same_load;
using testing::TrialTextMaker;

// The loading options the tests vary: format, decoding, what the trials keep.
std::vector<TrialLoadOptions> option_variants() {
  std::vector<TrialLoadOptions> variants;
  for (InputFormat format : {InputFormat::auto_detect, InputFormat::quarvel}) {
    for (Utf8Decoding utf8 : {Utf8Decoding::lossy, Utf8Decoding::strict}) {
      for (bool keep : {true, false}) {
        variants.push_back({.format = format, .span_rates = &embedded_catalog_rates, .utf8 = utf8,
                            .keep_sources = keep, .keep_metadata = keep});
      }
    }
  }
  return variants;
}

Loaded fast_json_lines(const std::string& text, const TrialLoadOptions& options) {
  detail::NativeTextReaders readers(options);
  auto bytes = std::make_shared<const std::string>(text);
  std::string_view lines = *bytes;
  if (lines.starts_with("\xEF\xBB\xBF")) lines.remove_prefix(3);
  Loaded out;
  std::uint64_t line_number = 1;
  SkippedRecords skipped;
  Result<void, detail::FileFailure> read =
      detail::read_json_lines(lines, line_number, bytes, readers, out.trials, skipped);
  // The loader reads the records of other tools that the lines held at the file's end.
  if (read.ok()) {
    const std::size_t before = out.trials.size();
    if (Result<void> held =
            append_held_records(std::move(skipped.held), options.span_rates, out.trials);
        !held.ok()) {
      read = detail::FileFailure{LoadStage::parse, held.error().message, 0};
    }
    detail::drop_unkept_parts(options, std::span<EvalTrial>(out.trials).subspan(before));
  }
  // The loader refuses a file whose records all hold no trial.
  if (Result<void> settled = skipped.settle(!out.trials.empty(), nullptr);
      read.ok() && !settled.ok()) {
    read = detail::FileFailure{LoadStage::parse, settled.error().message, 0};
  }
  out.ok = read.ok();
  if (!out.ok) {
    out.trials.clear();
    out.stage = read.error().stage;
    out.message = read.error().message;
  }
  return out;
}

TEST(ReadJsonLines, GivesWhatTheFullReaderGivesLineByLine) {
  TrialTextMaker maker(11);
  const std::vector<TrialLoadOptions> variants = option_variants();
  int failed = 0;
  for (int round = 0; round < 400; ++round) {
    const std::string text = maker.json_lines(1 + maker.pick(12), round % 3 == 0 ? 1 : 0);
    for (const TrialLoadOptions& options : variants) {
      SCOPED_TRACE(text);
      Loaded expected = full_reading(text, /*json_lines=*/true, options);
      // Strict decoding checks a whole file before reading it; the lines are checked one by
      // one (the loader checks the rest of the file when a line fails).
      if (!expected.ok && expected.stage == LoadStage::read) continue;
      if (!expected.ok) ++failed;
      ASSERT_TRUE(same_load(fast_json_lines(text, options), expected));
    }
  }
  EXPECT_GT(failed, 100);  // failures were met, and matched, too
}

TEST(ReadArrayStretch, ReadsAWholeNativeArrayAsTheFullReaderDoesOrRefusesIt) {
  TrialTextMaker maker(23);
  int refused = 0;
  int read = 0;
  for (int round = 0; round < 600; ++round) {
    const std::string text = maker.array(maker.pick(10), round % 4 == 0);
    for (const TrialLoadOptions& options : option_variants()) {
      SCOPED_TRACE(text);
      detail::NativeTextReaders readers(options);
      auto bytes = std::make_shared<const std::string>(text);
      std::string_view view = *bytes;
      if (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
      Loaded fast;
      fast.ok = detail::read_array_stretch(view, {.first = true, .last = true}, bytes, readers,
                                           fast.trials);
      if (!fast.ok) {
        ++refused;
        continue;
      }
      ++read;
      ASSERT_TRUE(same_load(fast, full_reading(text, /*json_lines=*/false, options)));
    }
  }
  // Most documents are read; those refused hold elements that are no objects, or a first
  // element of another format, or they do not parse.
  EXPECT_GT(read, 2 * refused);
  EXPECT_GT(refused, 100);
}

// A document cut into stretches at element boundaries reads, stretch by stretch, as a whole; a
// cut anywhere else is refused by one of its stretches.
TEST(ReadArrayStretch, StretchesJoinIntoTheDocumentOnlyWhenCutBetweenElements) {
  const std::string text =
      "[\n{\"configId\":\"a\"},\n{\"configId\":\"b\",\"steps\":[{\"step\":\"x\"}]},\n"
      "{\"configId\":\"c\"}\n]\n";
  const TrialLoadOptions options{.format = InputFormat::quarvel};
  const Loaded expected = full_reading(text, false, options);
  ASSERT_TRUE(expected.ok);
  auto bytes = std::make_shared<const std::string>(text);
  std::vector<std::size_t> element_starts;
  for (std::size_t i = 2; i < text.size(); ++i) {
    if (text[i] == '{' && text[i - 1] == '\n') element_starts.push_back(i);
  }
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    detail::NativeTextReaders readers(options);
    Loaded got;
    const std::string_view view = *bytes;
    got.ok = detail::read_array_stretch(view.substr(0, cut), {.first = true, .last = false},
                                        bytes, readers, got.trials) &&
             detail::read_array_stretch(view.substr(cut), {.first = false, .last = true}, bytes,
                                        readers, got.trials);
    const bool between_elements =
        std::find(element_starts.begin(), element_starts.end(), cut) != element_starts.end() &&
        cut != element_starts.front();
    EXPECT_EQ(got.ok, between_elements);
    if (got.ok) {
      EXPECT_TRUE(same_load(got, expected));
    }
  }
}

}  // namespace
}  // namespace quarvel
