// Where a large file is cut into stretches: which documents are read in stretches, the
// structure of a share as the passes find it, and the array stretches found from it, which must
// start just past the array's own commas and nowhere else, whatever strings, escapes and nested
// objects hold and wherever the shares fall.
#include "importers/internal/stretch_boundaries.h"

#include <gtest/gtest.h>

#include <algorithm>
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

using detail::ArrayStretchBounds;
using detail::StretchStart;

TEST(OpensArrayOfObjects, OnlyAnArrayWhoseFirstElementIsAnObject) {
  const struct {
    std::string head;
    bool opens;
  } rows[] = {
      {R"([{"trialId":"t1"},{"trialId":"t2"}])", true},
      {" \r\n\t[ \n {", true},
      {"\xEF\xBB\xBF[{}]", true},     // after a byte-order mark
      {"[{", true},                   // the head ends inside the element
      {"", false},
      {"[]", false},
      {"[1,{}]", false},
      {"{\"trials\":[{}]}", false},
      {"[\n x {}", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[{}]", false},  // a second mark is no white space
      {"[" + std::string(200, ' '), false},     // white space to the head's end
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.head);
    EXPECT_EQ(detail::opens_array_of_objects(row.head), row.opens);
  }
}

// The state after each byte of `text` read one byte at a time: a backslash that is not itself
// escaped escapes the next byte, a quote that is not escaped opens or closes a string, and the
// brackets and braces outside strings open and close (escaped or not: only text that is no JSON
// escapes one, and the passes need not read that as JSON).
std::vector<StretchStart> states_byte_by_byte(std::string_view text) {
  std::vector<StretchStart> states{StretchStart{}};
  StretchStart state;
  for (char c : text) {
    const bool escaped = state.escaped;
    state.escaped = !escaped && c == '\\';
    if (c == '"') {
      if (!escaped) state.in_string = !state.in_string;
    } else if (!state.in_string && (c == '{' || c == '[')) {
      ++state.depth;
    } else if (!state.in_string && (c == '}' || c == ']')) {
      --state.depth;
    }
    states.push_back(state);
  }
  return states;
}

bool same_state(const StretchStart& a, const StretchStart& b) {
  return a.escaped == b.escaped && a.in_string == b.in_string && a.depth == b.depth;
}

// The structure of shares, one after another, tells the state at each share's start as reading
// every byte before it one by one does: wherever a share starts and ends in strings, escapes
// and runs of backslashes, also runs longer than a scan block that cross shares and blocks.
TEST(StretchStructure, GivesTheStateAtEachShareStartAsReadingEveryByteDoes) {
  std::mt19937 random(71);
  constexpr char kBytes[] = {'"', '\\', '{', '}', '[', ']', ',', ' ', 'a', '\xC3', '\xA9'};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t length = 1 + random() % 400;
    while (text.size() < length) {
      if (random() % 12 == 0) {
        text.append(1 + random() % 140, '\\');  // a run of backslashes, maybe past a block
      } else {
        text += kBytes[random() % sizeof kBytes];
      }
    }
    const std::vector<StretchStart> expected = states_byte_by_byte(text);
    // Shares of random lengths, from one byte to more than two blocks.
    StretchStart state;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t share = std::min(text.size() - at, 1 + random() % 150);
      state = state.after(detail::scan_structure(std::string_view(text).substr(at, share)));
      at += share;
      ASSERT_TRUE(same_state(state, expected[at]))
          << "after " << at << " bytes of\n" << text << "\nexpected escaped "
          << expected[at].escaped << ", in a string " << expected[at].in_string << ", depth "
          << expected[at].depth << "; got " << state.escaped << ", " << state.in_string << ", "
          << state.depth;
    }
  }
}

// The array stretches of `text` cut into shares of `stretch_bytes`, found on `workers` threads.
std::vector<ArrayStretchBounds> array_stretches(const testing::TempDir& dir,
                                                const std::string& text,
                                                std::size_t stretch_bytes, std::size_t workers) {
  const std::string path = dir.write("run.json", text);
  int error_number = 0;
  Result<InputFile> file = InputFile::open(path, error_number);
  EXPECT_TRUE(file.ok());
  std::vector<ArrayStretchBounds> bounds;
  if (!file.ok()) return bounds;
  const detail::StretchPlan plan(file->size(), stretch_bytes, workers);
  EXPECT_TRUE(detail::find_array_stretches(*file, plan, workers, bounds, nullptr));
  EXPECT_EQ(bounds.size(), plan.count());
  return bounds;
}

// The places just past the commas of an array document's own, by the exact grammar.
std::set<std::uint64_t> after_commas(std::string_view text) {
  std::set<std::uint64_t> places;
  std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  pos = skip_json_white_space(text, pos);
  EXPECT_EQ(text[pos], '[');
  for (pos = skip_json_white_space(text, pos + 1); pos < text.size() && text[pos] != ']';) {
    EXPECT_TRUE(skip_json_value(text, pos, 1)) << text.substr(pos);
    pos = skip_json_white_space(text, pos);
    if (text[pos] == ',') places.insert(++pos);
    pos = skip_json_white_space(text, pos);
  }
  return places;
}

// Checks the stretches of `text` in shares of every size in `sizes` on one and on three threads:
// the first starts the file, each other starts just past one of `commas` (all of them in shares
// of one byte), each ends where the next starts and the last at the file's end.
void expect_stretches_at(const testing::TempDir& dir, const std::string& text,
                         const std::set<std::uint64_t>& commas,
                         std::initializer_list<std::size_t> sizes) {
  for (std::size_t stretch_bytes : sizes) {
    for (std::size_t workers : {1u, 3u}) {
      SCOPED_TRACE("shares of " + std::to_string(stretch_bytes) + " bytes on " +
                   std::to_string(workers) + " threads");
      const std::vector<ArrayStretchBounds> bounds =
          array_stretches(dir, text, stretch_bytes, workers);
      std::set<std::uint64_t> starts;
      std::uint64_t next = 0;
      for (const ArrayStretchBounds& stretch : bounds) {
        if (stretch.empty) continue;
        EXPECT_EQ(stretch.start, next);
        next = stretch.end;
        if (stretch.start > 0) starts.insert(stretch.start);
      }
      EXPECT_EQ(next, text.size());
      if (stretch_bytes == 1) {
        EXPECT_EQ(starts, commas);
      } else {
        EXPECT_TRUE(std::includes(commas.begin(), commas.end(), starts.begin(), starts.end()));
      }
    }
  }
}

// Arrays in every layout, their elements holding text that looks like an element's start in
// strings, keys and nested objects: the stretches start just past the array's own commas.
TEST(ArrayStretches, StartJustPastTheArraysOwnCommasInEveryLayout) {
  testing::TrialTextMaker maker(47);
  const std::vector<std::string> elements = testing::lookalike_elements(maker);
  const testing::TempDir dir;
  for (testing::ArrayLayout layout : testing::kArrayLayouts) {
    const std::string text = testing::lay_out_array(elements, layout);
    SCOPED_TRACE(text);
    const std::set<std::uint64_t> commas = after_commas(text);
    ASSERT_EQ(commas.size(), elements.size() - 1);
    expect_stretches_at(dir, text, commas, {1, 2, 7, 64, 100});
  }
}

// Strings and escapes across shares and scan blocks, each case marked `@` just past each comma
// of the array's own, in shares of every size from one byte, so that a share starts at every
// byte of each.
TEST(ArrayStretches, AreFoundAcrossStringsAndEscapesWhereverTheSharesFall) {
  const std::string long_run(130, '\\');  // past two scan blocks, an even run
  const std::string rows[] = {
      R"([{"a":"x,y"},@{"a":"[{,}]"},@{"a":"]]]],"}])",
      // Escaped quotes, and backslash runs before a quote: odd runs escape it, even ones not.
      R"([{"a":"\","},@{"a":"\\"},@{"a":"\\\",\\\\"},@{"a":"\\\\\\\\\"\","}])",
      R"([{"a":")" + long_run + R"("},@{"a":")" + long_run + "\\\"" + long_run + R"(,"},@{}])",
      // Keys and nested lists that hold commas and brackets.
      R"([{"a,]":[1,2,{"b":[3,4]}],"c":{"d":[]}},@{"[":"{"},@{}])",
      // White space and line ends around the commas, and none.
      "[\n  {\"a\":1}\n  ,@ {\"a\":2},@\r\n\t{\"a\":3}\n,@{}]\n \t",
      // Characters beyond ASCII, and a byte-order mark before the array.
      "\xEF\xBB\xBF[{\"caf\xC3\xA9\":\"\xF0\x9F\x98\x80,\"},@{\"\xE2\x82\xAC\":[\"]\"]}]",
      // A single element: no comma of the array at all.
      R"([{"a":[{"b":1},{"b":2}],"c":"},{"}])",
  };
  const testing::TempDir dir;
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    std::string text;
    std::set<std::uint64_t> commas;
    for (char c : row) {
      if (c == '@') {
        commas.insert(text.size());
      } else {
        text += c;
      }
    }
    ASSERT_EQ(commas, after_commas(text));
    expect_stretches_at(dir, text, commas, {1, 2, 3, 5, 13, 64, 65, 200});
  }
}

// Text that is no JSON misleads the passes (a backslash outside strings, a string never closed,
// brackets that do not pair): the stretches still tile the file, so that the reading of their
// elements fails and the file is read whole.
TEST(ArrayStretches, TileTheFileWhateverItHolds) {
  const std::string texts[] = {
      R"([{"a":1},\"{"a":2},{"a":3}])",
      R"([{"a":"x},{"a":2},{"a":3}])",
      R"([{"a":1}]],{"a":2},[[{"a":3}])",
      R"([{"a":1},{"a":2}] x,y)",
  };
  const testing::TempDir dir;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    for (std::size_t stretch_bytes : {1u, 4u, 64u}) {
      std::uint64_t next = 0;
      for (const ArrayStretchBounds& stretch : array_stretches(dir, text, stretch_bytes, 3)) {
        if (stretch.empty) continue;
        EXPECT_EQ(stretch.start, next);
        next = stretch.end;
      }
      EXPECT_EQ(next, text.size());
    }
  }
}

// The scans' look at a block, sixteen bytes at a time where the target has SSE2, sees what the
// look at one byte at a time that other targets run sees: every byte value at every place of a
// block, among bytes the scans look for.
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
  EXPECT_EQ(found.opens, bits({0, 7}));
  EXPECT_EQ(found.closes, bits({11, 12}));
  EXPECT_EQ(found.commas, bits({9, 13}));
}

}  // namespace
}  // namespace quarvel
