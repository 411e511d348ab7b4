// The gating mode: its words, and the resolution from the flag, the option, the environment and
// the project configuration file, with every warning.
#include "ci/gating_mode.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

using testing::ScopedEnv;
using testing::ScopedWorkingDirectory;
using testing::TempDir;

// Each row feeds parse_gating_mode one raw word, and nullopt means the word names no mode. The
// rows show that ASCII and Unicode white space is trimmed from both ends and that case is ignored.
// They also show the synonyms: soft, warn and advisory give informational, and none and disabled
// give off. Matching is on the whole trimmed word, so "of f" with an inner space, "hardx" with
// extra letters, and the empty string are all rejected.
TEST(ParseGatingMode, TrimsLowerCasesAndKnowsEverySynonym) {
  struct Case {
    const char* text;
    std::optional<GatingMode> expected;
  };
  const Case cases[] = {
      {"hard", GatingMode::hard},
      {" HARD\t", GatingMode::hard},
      {"informational", GatingMode::informational},
      {"Soft", GatingMode::informational},
      {"warn", GatingMode::informational},
      {"\u00A0ADVISORY\u3000", GatingMode::informational},  // Unicode white space
      {"off", GatingMode::off},
      {"None", GatingMode::off},
      {"DISABLED\n", GatingMode::off},
      {"strict", std::nullopt},
      {"", std::nullopt},
      {"of f", std::nullopt},
      {"hardx", std::nullopt},
      // Full lower-casing: U+0130 becomes "i" and a combining dot, which names no mode.
      {"D\u0130SABLED", std::nullopt},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failure with the input text, so the failing row of the table can be
    // found.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_gating_mode(c.text), c.expected);
  }
  // to_string gives the canonical spelling of a mode, which is also one of the words the parser
  // accepts.
  EXPECT_EQ(to_string(GatingMode::informational), "informational");
  EXPECT_EQ(to_string(GatingMode::off), "off");
}

// The same text is expected for "strict" and for " strict ", so the warning quotes the trimmed
// value and not the raw variable.
constexpr const char* kEnvWarningStrict =
    "⚠️ Ignoring invalid QUARVEL_GATING_MODE \"strict\" (expected hard, informational or off); "
    "falling back to the next source (config file or default: hard).";

// One row of the resolution table. option is the value passed as the option argument and
// informational is the flag. Each file is written only when its optional holds text, so an empty
// string still creates an empty file. warnings must match exactly and in order.
struct ResolveCase {
  const char* name;
  std::optional<GatingMode> option;
  bool informational;
  std::optional<std::string> env;             // QUARVEL_GATING_MODE; nothing: unset
  std::optional<std::string> config_json;     // quarvel.config.json
  std::optional<std::string> fallback_json;   // quarvel.json
  GatingMode expected;
  std::vector<std::string> warnings;
};

// The rows show the order: flag, option, environment, quarvel.config.json, quarvel.json, then
// hard. An invalid environment word warns and moves on, while a blank or non-UTF-8 value is
// skipped silently. In a file, gating.mode is used when gating is an object holding mode;
// otherwise gatingMode is read. Once a file is present, a bad value there (a number, null, an
// unknown word or invalid JSON) gives hard with a warning, and the next file is not read. A
// document that is not an object gives hard with no warning.
TEST(ResolveGatingMode, TakesTheFirstSourceThatGivesAMode) {
  const ResolveCase cases[] = {
      {"flag beats option", GatingMode::off, true, "hard", R"({"gatingMode":"off"})", {},
       GatingMode::informational, {}},
      {"option beats environment", GatingMode::off, false, "hard", {}, {}, GatingMode::off, {}},
      {"environment trimmed", {}, false, "  ADVISORY ", R"({"gatingMode":"off"})", {},
       GatingMode::informational, {}},
      {"invalid environment falls to the file", {}, false, "strict", R"({"gatingMode":"off"})",
       {}, GatingMode::off, {kEnvWarningStrict}},
      {"invalid environment, no file", {}, false, " strict ", {}, {}, GatingMode::hard,
       {kEnvWarningStrict}},
      {"blank environment passed over", {}, false, " \t ", R"({"gating":{"mode":"Soft"}})", {},
       GatingMode::informational, {}},
      {"environment not UTF-8 passed over", {}, false, "\xff", R"({"gatingMode":"none"})", {},
       GatingMode::off, {}},
      {"nothing anywhere", {}, false, {}, {}, {}, GatingMode::hard, {}},
      {"gating not an object", {}, false, {}, R"({"gating":"off","gatingMode":"disabled"})", {},
       GatingMode::off, {}},
      {"gating without mode", {}, false, {}, R"({"gating":{},"gatingMode":"warn"})", {},
       GatingMode::informational, {}},
      {"number", {}, false, {}, R"({"gatingMode":1})", {}, GatingMode::hard,
       {"⚠️ Ignoring gating mode from quarvel.config.json: invalid gating mode 1 (expected hard, "
        "informational or off). Defaulting to hard."}},
      {"bad nested word, other key not consulted", {}, false, {},
       R"({"gating":{"mode":"strict"},"gatingMode":"off"})", {}, GatingMode::hard,
       {"⚠️ Ignoring gating mode from quarvel.config.json: invalid gating mode \"strict\" "
        "(expected hard, informational or off). Defaulting to hard."}},
      {"null value", {}, false, {}, R"({"gatingMode":null})", {}, GatingMode::hard,
       {"⚠️ Ignoring gating mode from quarvel.config.json: invalid gating mode null (expected "
        "hard, informational or off). Defaulting to hard."}},
      {"document not an object", {}, false, {}, R"(["off"])", {}, GatingMode::hard, {}},
      {"empty config file hides quarvel.json", {}, false, {}, "", R"({"gatingMode":"off"})",
       GatingMode::hard,
       {"⚠️ Ignoring gating mode from quarvel.config.json: invalid JSON (EOF while parsing a "
        "value at line 1 column 1). Defaulting to hard."}},
      {"quarvel.json alone", {}, false, {}, {}, R"({"gatingMode":"off"})", GatingMode::off, {}},
      {"broken quarvel.json", {}, false, {}, {}, "{\"gatingMode\":", GatingMode::hard,
       {"⚠️ Ignoring gating mode from quarvel.json: invalid JSON (EOF while parsing an object "
        "at line 1 column 15). Defaulting to hard."}},
      {"byte-order mark", {}, false, {}, "\xEF\xBB\xBF{\"gatingMode\":\"soft\"}", {},
       GatingMode::informational, {}},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets a fresh directory, working directory and variable, all restored at the end of
    // the iteration, so no row sees another's files.
    TempDir dir;
    if (c.config_json) dir.write("quarvel.config.json", *c.config_json);
    if (c.fallback_json) dir.write("quarvel.json", *c.fallback_json);
    // resolve_gating_mode finds both files relative to the working directory, so the change must
    // happen before the call.
    ScopedWorkingDirectory cwd(dir.path());
    ScopedEnv env("QUARVEL_GATING_MODE", c.env);
    const GatingModeResolution r = resolve_gating_mode(c.option, c.informational);
    EXPECT_EQ(r.mode, c.expected);
    EXPECT_EQ(r.warnings, c.warnings);
  }
}

// The directory is present but cannot be read, yet it still hides quarvel.json and its "off". The
// warning carries the operating system's error text.
TEST(ResolveGatingMode, AnUnreadableConfigFileGivesHardWithTheSystemsReason) {
  TempDir dir;
  dir.mkdir("quarvel.config.json");  // an entry of that name that cannot be read as a file
  dir.write("quarvel.json", R"({"gatingMode":"off"})");
  ScopedWorkingDirectory cwd(dir.path());
  // nullopt unsets the variable, so a value in the environment of the test run cannot decide the
  // result.
  ScopedEnv env("QUARVEL_GATING_MODE", std::nullopt);
  const GatingModeResolution r = resolve_gating_mode(std::nullopt, false);
  EXPECT_EQ(r.mode, GatingMode::hard);
  EXPECT_EQ(r.warnings, std::vector<std::string>{"⚠️ Ignoring gating mode from "
                                                 "quarvel.config.json: Is a directory. "
                                                 "Defaulting to hard."});
}

}  // namespace
}  // namespace quarvel
