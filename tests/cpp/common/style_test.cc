/*
 * Checks the terminal styling helpers: each AnsiStyle's open, close and reopen codes, paint_text
 * wrapping a text and resuming its style after nested styles close, color_wanted deciding from a
 * NO_COLOR value and a command line, decide_color reading its own process, terminal_safe escaping
 * control bytes, and pad_to_width counting columns. The decide_color cases need their own process,
 * so DecideColor.ReadsTheProcessItself starts this same test binary as a child filtered to
 * DecideColorChild, which checks the decision it was told to expect.
 */
#include "common/style.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace quarvel {
namespace {

// Bold alone reopens with its close code followed by its open code; every colour reopens with its
// open code alone.
TEST(AnsiStyles, Codes) {
  struct Row {
    const AnsiStyle* style;
    const char* open;
    const char* close;
    const char* reopen;
  };
  const Row rows[] = {
      {&kRed, "\x1b[31m", "\x1b[39m", "\x1b[31m"},
      {&kGreen, "\x1b[32m", "\x1b[39m", "\x1b[32m"},
      {&kYellow, "\x1b[33m", "\x1b[39m", "\x1b[33m"},
      {&kBlue, "\x1b[34m", "\x1b[39m", "\x1b[34m"},
      {&kMagenta, "\x1b[35m", "\x1b[39m", "\x1b[35m"},
      {&kCyan, "\x1b[36m", "\x1b[39m", "\x1b[36m"},
      {&kWhite, "\x1b[37m", "\x1b[39m", "\x1b[37m"},
      {&kGrey, "\x1b[90m", "\x1b[39m", "\x1b[90m"},
      {&kBold, "\x1b[1m", "\x1b[22m", "\x1b[22m\x1b[1m"},
  };
  for (const Row& row : rows) {
    // Skipping the leading escape byte keeps the trace printable.
    SCOPED_TRACE(row.open + 1);
    EXPECT_EQ(row.style->open, row.open);
    EXPECT_EQ(row.style->close, row.close);
    EXPECT_EQ(row.style->reopen, row.reopen);
  }
}

TEST(PaintText, WrapsAndResumesAfterNestedStyles) {
  // Colour is forced on here so these pieces carry codes to nest inside the outer style.
  const std::string green_b = paint_text(kGreen, "b", true);
  const std::string bold_b = paint_text(kBold, "b", true);
  struct Row {
    const AnsiStyle* style;
    std::string text;
    std::string expected;
  };
  // Inside the text, each close code of the outer style is replaced by that style's reopen. For
  // red around "a", green "b" and "c", green's close before "c" becomes red's open, so "c" is red
  // again. Another style's close, such as green's inside bold, is left in place.
  const Row rows[] = {
      {&kRed, "ok", "\x1b[31mok\x1b[39m"},
      {&kRed, "", "\x1b[31m\x1b[39m"},
      {&kRed, "a" + green_b + "c", "\x1b[31ma\x1b[32mb\x1b[31mc\x1b[39m"},
      {&kBold, "a" + bold_b + "c", "\x1b[1ma\x1b[1mb\x1b[22m\x1b[1mc\x1b[22m"},
      {&kBold, "a" + green_b, "\x1b[1ma\x1b[32mb\x1b[39m\x1b[22m"},  // other closing codes stay
      {&kGrey, "\x1b[39m\x1b[39m", "\x1b[90m\x1b[90m\x1b[90m\x1b[39m"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(paint_text(*row.style, row.text, true), row.expected);
    // With painting off, the text comes back unchanged, nested codes included.
    EXPECT_EQ(paint_text(*row.style, row.text, false), row.text);
  }
}

TEST(ColorWanted, FromEnvironmentAndArguments) {
  using namespace std::string_view_literals;
  struct Row {
    const char* no_color;
    std::string_view command_line;
    bool expected;
  };
  // The command line is laid out as NUL-separated arguments, each followed by a NUL. Only an
  // argument that is exactly "--no-color" turns colour off. It counts in any position, including
  // first and when the final NUL is missing.
  const Row rows[] = {
      {nullptr, "quarvel\0analyze\0"sv, true},
      {"", "quarvel\0"sv, true},            // empty NO_COLOR leaves colour on
      {"0", "quarvel\0"sv, false},          // any content turns it off
      {"1", "quarvel\0"sv, false},
      {nullptr, "python3\0-m\0quarvel\0--no-color\0"sv, false},
      {nullptr, "--no-color\0"sv, false},
      {nullptr, "quarvel\0--no-color=1\0"sv, true},
      {nullptr, "quarvel\0--no-colors\0"sv, true},
      {nullptr, "quarvel\0x--no-color\0"sv, true},
      {nullptr, "quarvel\0--no-color"sv, false},  // no final NUL
      {nullptr, ""sv, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.no_color ? row.no_color : "(unset)") + " " +
                 std::string(row.command_line));
    EXPECT_EQ(color_wanted(row.no_color, row.command_line), row.expected);
  }
}

// Runs in a child process started by DecideColor.ReadsTheProcessItself; skipped otherwise.
TEST(DecideColorChild, ReportsDecision) {
  // The parent sets this variable to the decision it expects; "1" means colour.
  const char* expected = std::getenv("QUARVEL_TEST_EXPECT_COLOR");
  if (expected == nullptr) GTEST_SKIP() << "runs only as a child process";
  // Concurrent first uses all see one decision.
  std::vector<char> seen(8);
  std::vector<std::thread> threads;
  // Eight threads make their first call at the same time, and each must see the same, expected
  // decision.
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = decide_color(); });
  }
  for (std::thread& t : threads) t.join();
  for (char s : seen) EXPECT_EQ(s != 0, std::strcmp(expected, "1") == 0);
  EXPECT_EQ(decide_color(), std::strcmp(expected, "1") == 0);
  // Without the third argument, paint_text follows decide_color's answer.
  std::string painted = paint_text(kRed, "x");
  EXPECT_EQ(painted, std::strcmp(expected, "1") == 0 ? "\x1b[31mx\x1b[39m" : "x");
}

TEST(DecideColor, ReadsTheProcessItself) {
  struct Row {
    const char* no_color;
    const char* argument;
    bool expected;
  };
  const Row rows[] = {
      {nullptr, nullptr, true},
      {"", nullptr, true},
      {"0", nullptr, false},
      {nullptr, "--no-color", false},
      {nullptr, "--no-colors", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.no_color ? row.no_color : "(unset)") + " " +
                 (row.argument ? row.argument : ""));
    // decide_color reads the environment and arguments of its own process, so each row runs a
    // fresh child with that NO_COLOR and argument. The child must end with status 0.
    EXPECT_EQ(testing::run_colour_child("DecideColorChild.*", row.no_color, row.expected,
                                        row.argument),
              0);
  }
}

TEST(TerminalSafe, EscapesControlsAndKeepsEverythingElse) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // Control bytes become lowercase \xNN. These are C0, DEL, and C1 either as a two-byte UTF-8
  // character or as a lone byte from 0x80 to 0x9F. Everything else is kept, including other
  // invalid UTF-8. In "\xE2\x82", the truncated E2 stays, while the lone 0x82 falls in the C1
  // range and is escaped.
  const Case cases[] = {
      // Ordinary names, wide and combining characters, and lookalikes of escapes stay as they are.
      {"gpt-4o (temp 0.2) / prompt v3", "gpt-4o (temp 0.2) / prompt v3"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 e\xCC\x81", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 e\xCC\x81"},
      {"C:\\runs\\x1b", "C:\\runs\\x1b"},
      {"", ""},
      // The name: retitle the window, then clear the screen.
      {"a\x1b]0;title\x07\x1b[2J", "a\\x1b]0;title\\x07\\x1b[2J"},
      // Every C0 control, DEL and C1 (U+0080 to U+009F, two bytes each in UTF-8).
      {std::string("\0\t\n\r", 4), "\\x00\\x09\\x0a\\x0d"},
      {"x\x7Fy", "x\\x7fy"},
      {"\xC2\x80\xC2\x9B" "2J\xC2\x9F\xC2\xA0", "\\x80\\x9b" "2J\\x9f\xC2\xA0"},
      // Bytes outside well-formed characters: 0x80 to 0x9F are C1 to an 8-bit terminal; others
      // stay, as invalid UTF-8 stays everywhere else.
      {"\x9B" "2J", "\\x9b" "2J"},
      {"a\xFF\xC3(b", "a\xFF\xC3(b"},
      {"\xE2\x82", "\xE2\\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(terminal_safe(c.text), c.shown);
  }
  // kKeep lets line feeds through, but a carriage return is still escaped.
  EXPECT_EQ(terminal_safe("two\nlines\r\x1b[2J", TerminalLineFeeds::kKeep),
            "two\nlines\\x0d\\x1b[2J");
}

TEST(PadToWidth, CountsColumns) {
  struct Row {
    std::string text;
    std::size_t width;
    std::string expected;
  };
  // A four-byte character counts two columns and any other character counts one. Text already at
  // or past the width is returned whole.
  const Row rows[] = {
      {"abc", 6, "abc   "},
      {"abcdef", 4, "abcdef"},                 // never cut
      {"abcd", 4, "abcd"},
      {"", 2, "  "},
      {"\U0001F680", 4, "\U0001F680  "},         // a 4-byte character counts two columns
      {"\u00e9", 3, "\u00e9  "},                 // two bytes, one column
      {"\u6f22\u5b57", 5, "\u6f22\u5b57   "},    // three bytes, one column each
      {"\u2714 ok", 6, "\u2714 ok  "},
      {"\U0001F680\U0001F680", 3, "\U0001F680\U0001F680"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(pad_to_width(row.text, row.width), row.expected);
  }
}

}  // namespace
}  // namespace quarvel
