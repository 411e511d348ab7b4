// Where a large file is cut into stretches: the boundary rule read from an array's head, and
// the array boundaries found from every byte of a file, which must be the starts of its
// top-level elements and nothing else, whatever looks like one inside strings and elements.
#include "importers/internal/stretch_boundaries.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "native_text_support.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

using detail::array_boundary_rule;
using detail::BoundaryRule;
using detail::kAnyIndent;

TEST(ArrayBoundaryRule, TakesTheIndentAndFirstKeyOfTheFirstElement) {
  struct Row {
    std::string head;
    int indent;
    std::string key;
  };
  const Row rows[] = {
      {R"([{"trialId":"t1","costUsd":1},{"trialId":"t2"}])", kAnyIndent, R"("trialId")"},
      {R"( [ { "trialId" : "t1" }, )", kAnyIndent, R"("trialId")"},
      {"[{\"trialId\":\"t1\"}\n, {\"trialId\":\"t2\"}]", kAnyIndent, R"("trialId")"},
      {"[\n{\"configId\":\"a\"},\n", 0, R"("configId")"},
      {"\xEF\xBB\xBF[\r\n  {\n    \"a\\\"b\" : 1", 2, R"("a\"b")"},
      {"[\n\t\t{}", 2, ""},                                          // no key to go by
      {"[{\"" + std::string(300, 'k') + "\":1}]", kAnyIndent, ""},  // a key too long to go by
      {R"([{"trialId")", kAnyIndent, ""},                           // the head ends first
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.head);
    std::optional<BoundaryRule> rule = array_boundary_rule(row.head);
    ASSERT_TRUE(rule.has_value());
    EXPECT_FALSE(rule->json_lines);
    EXPECT_EQ(rule->indent, row.indent);
    EXPECT_EQ(rule->key, row.key);
  }
  // No array of objects: the document is not cut.
  const std::string refused[] = {
      "", "[]", "[1,{}]", "{\"trials\":[{}]}", "[\n x {}", "[\n" + std::string(200, ' ') + "{}"};
  for (const std::string& head : refused) {
    SCOPED_TRACE(head);
    EXPECT_FALSE(array_boundary_rule(head).has_value());
  }
}

// The starts of the top-level elements of an array document, by the exact grammar.
std::set<std::uint64_t> element_starts(std::string_view text) {
  std::set<std::uint64_t> starts;
  std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  pos = skip_json_white_space(text, pos);
  EXPECT_EQ(text[pos], '[');
  for (pos = skip_json_white_space(text, pos + 1); pos < text.size() && text[pos] != ']';) {
    starts.insert(pos);
    EXPECT_TRUE(skip_json_value(text, pos, 1)) << text.substr(pos);
    pos = skip_json_white_space(text, pos);
    if (text[pos] == ',') pos = skip_json_white_space(text, pos + 1);
  }
  return starts;
}

// The starts that the stretches after the first find from every byte's offset (stretches of
// one byte each), and the ends that all of them find.
struct Found {
  std::set<std::uint64_t> starts;
  std::set<std::uint64_t> ends;
};

Found boundaries_from_every_byte(const testing::TempDir& dir, const std::string& text) {
  const std::string path = dir.write("run.json", text);
  int error_number = 0;
  Result<InputFile> file = InputFile::open(path, error_number);
  EXPECT_TRUE(file.ok());
  Found found;
  if (!file.ok()) return found;
  std::optional<BoundaryRule> rule =
      array_boundary_rule(std::string_view(text).substr(0, detail::kStretchHeadBytes));
  EXPECT_TRUE(rule.has_value());
  if (!rule) return found;
  const detail::StretchPlan plan(file->size(), 1, 1);
  std::string buffer;
  for (std::size_t index = 0; index < plan.count(); ++index) {
    detail::StretchBytes stretch(*file, plan, *rule, buffer);
    EXPECT_TRUE(stretch.read(index));
    if (stretch.empty()) continue;
    if (index > 0) found.starts.insert(stretch.start());
    found.ends.insert(stretch.end());
  }
  return found;
}

// Arrays in every layout, their elements holding text that looks like an element's start in
// strings, keys and nested objects: the boundaries found from any byte on are the starts of the
// elements after the first, every one of them.
TEST(StretchBoundaries, AreTheStartsOfTheArraysElementsInEveryLayout) {
  testing::TrialTextMaker maker(47);
  const std::vector<std::string> elements = testing::lookalike_elements(maker);
  const testing::TempDir dir;
  for (testing::ArrayLayout layout : testing::kArrayLayouts) {
    const std::string text = testing::lay_out_array(elements, layout);
    SCOPED_TRACE(text);
    std::set<std::uint64_t> expected = element_starts(text);
    ASSERT_EQ(expected.size(), elements.size());
    expected.erase(expected.begin());
    const Found found = boundaries_from_every_byte(dir, text);
    EXPECT_EQ(found.starts, expected);
    expected.insert(text.size());  // the last stretch runs to the end of the file
    EXPECT_EQ(found.ends, expected);
  }
}

// What the guesses leave out, each marked `@` where a boundary is found.
TEST(StretchBoundaries, LeaveOutWhatCannotBeAnElementStart) {
  const std::string rows[] = {
      // Objects nested in an element, after a comma, opening with the key.
      R"([{"a":1},@{"a":[{"a":2},{"a":3}]},@{"a":4}])",
      // Elements that open with another key, where the first shares its line with the `[`.
      R"([{"a":1},{"b":2},@{"a":3}])",
      // On lines of their own, elements need the first element's indent, not its key.
      "[\n  {\"a\":1},\n  @{\"b\":2},\n    {\"a\":3},\n  @{\"a\":4}\n]",
      // With leading commas, either the comma or the `{` stands at the first element's column.
      "[\n  {\"a\":1}\n, @{\"a\":2}\n  , @{\"a\":3}\n,   {\"a\":4}\n ,@{\"a\":5}\n]",
      // The document's close must end the file.
      R"([{"a":1},{"a":2}] x)",
      R"([{"a":1},@{"a":2}])" "\n\t ",
  };
  const testing::TempDir dir;
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    std::string text;
    std::set<std::uint64_t> expected;
    for (char c : row) {
      if (c == '@') {
        expected.insert(text.size());
      } else {
        text += c;
      }
    }
    EXPECT_EQ(boundaries_from_every_byte(dir, text).starts, expected);
  }
}

// A run of whole elements, found by brackets and strings alone, from an element's start (or the
// document's) to just past it ends at the next element's start, or at the file's end after the
// last element: wherever the scan's blocks of 64 bytes fall in the elements' strings, escapes
// and brackets.
TEST(ElementRun, EndsAtTheNextElementsStart) {
  testing::TrialTextMaker maker(59);
  std::vector<std::string> elements = testing::lookalike_elements(maker);
  elements.push_back(R"({"trialId":"b","s":"\\\\\"]\\\"","t":"\\","u":"a\"b\\"})");
  elements.push_back(R"({"trialId":"e","list":[[],{},"]",[{"a":"}"}]]})");
  const testing::TempDir dir;
  for (testing::ArrayLayout layout : {testing::ArrayLayout::spaced,
                                      testing::ArrayLayout::leading_commas,
                                      testing::ArrayLayout::crlf_lines}) {
    for (std::size_t shift = 0; shift <= 64; ++shift) {
      std::vector<std::string> shifted;
      for (const std::string& element : elements) {
        shifted.push_back("{" + std::string(shift, ' ') + element.substr(1));
      }
      const std::string text = testing::lay_out_array(shifted, layout) + " \n";
      SCOPED_TRACE(text);
      const std::set<std::uint64_t> found = element_starts(text);
      const std::vector<std::uint64_t> starts(found.begin(), found.end());
      ASSERT_EQ(starts.size(), elements.size());
      const std::string path = dir.write("run.json", text);
      int error_number = 0;
      Result<InputFile> file = InputFile::open(path, error_number);
      ASSERT_TRUE(file.ok());
      std::string buffer;
      detail::ElementRun run(*file, buffer);
      ASSERT_TRUE(run.read(0, 1));
      EXPECT_EQ(run.end(), starts[1]);
      EXPECT_EQ(run.text(), text.substr(0, starts[1]));
      for (std::size_t i = 0; i < starts.size(); ++i) {
        ASSERT_TRUE(run.read(starts[i], starts[i] + 1));
        const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        EXPECT_EQ(run.end(), end) << "from element " << i;
        EXPECT_EQ(run.last(), i + 1 == starts.size());
      }
      // A target past an element start runs on to the next one.
      ASSERT_TRUE(run.read(starts[1], starts[3] + 1));
      EXPECT_EQ(run.end(), starts[4]);
    }
  }
}

// The scan's look at a block, sixteen bytes at a time where the target has SSE2, sees what the
// look at one byte at a time that other targets run sees: every byte value at every place of a
// block, among bytes the scan looks for.
TEST(ScanBlockBytes, AreTheSameOnEveryTarget) {
  std::mt19937 random(61);
  constexpr char kNear[] = {'"', '\\', '{', '}', '[', ']', ',', ' ', 'a', '\x80', '\xFF'};
  for (int value = 0; value < 256; ++value) {
    for (std::size_t at = 0; at < detail::kScanBlock; ++at) {
      char block[detail::kScanBlock];
      for (char& c : block) c = kNear[random() % sizeof kNear];
      block[at] = static_cast<char>(value);
      const detail::ScanBlockBytes one_by_one = detail::scan_block_bytes_one_by_one(block);
      if (detail::scan_block_bytes(block) == one_by_one) continue;
      ADD_FAILURE() << "byte " << value << " at " << at;
      return;
    }
  }
  // The one-by-one look, on a block spelled out.
  const std::string block =
      R"({"a\"":[1,2]},)" + std::string(detail::kScanBlock - 15, ' ') + "\\";
  ASSERT_EQ(block.size(), detail::kScanBlock);
  auto bits = [](std::initializer_list<int> places) {
    std::uint64_t mask = 0;
    for (int place : places) mask |= std::uint64_t{1} << place;
    return mask;
  };
  const detail::ScanBlockBytes found = detail::scan_block_bytes_one_by_one(block.data());
  EXPECT_EQ(found.quotes, bits({1, 4, 5}));
  EXPECT_EQ(found.backslashes, bits({3, 63}));
  EXPECT_EQ(found.brackets, bits({0, 7, 11, 12}));
  EXPECT_EQ(found.commas, bits({9, 13}));
}

}  // namespace
}  // namespace quarvel
