// The parser's result as the handlers receive it: values, defaults, absent options, positionals.
#include "cli/arg_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "cli/cli_args.h"
#include "cli/cli_command.h"

namespace quarvel {
namespace {

// The record of the chosen subcommand, or the rendered parser text on any other outcome.
std::variant<CliCommand, std::string> parse(std::vector<std::string> tokens) {
  // Each call builds its own command definition, so no parse shares a definition with another.
  // This keeps the threaded test below independent.
  const CommandSpec root = build_cli_command();
  // ParserColors{} asks for plain text. Any outcome other than kParsed, such as help, a version
  // request or a usage error, returns the rendered text, and the test sees that text in place of a
  // record.
  ParseOutcome outcome = parse_command_line(root, "quarvel", tokens, ParserColors{});
  if (outcome.kind != ParseOutcome::Kind::kParsed) return outcome.text;
  // The untyped parse result becomes the typed record of the chosen subcommand. A refusal comes
  // back as its message string, so a caller cannot tell a parser text from a reading error by
  // type.
  Result<CliCommand> command = read_subcommand_args(std::move(outcome.parsed));
  if (!command.ok()) return command.error().message;
  return std::move(*command);
}

// Records a non-fatal failure and returns a default-built Record when parsing fails or another
// subcommand was read. The test keeps running, and its later expectations then compare against
// default values.
template <class Record>
Record parse_as(std::vector<std::string> tokens) {
  std::variant<CliCommand, std::string> result = parse(std::move(tokens));
  if (auto* text = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << *text;
    return Record{};
  }
  CliCommand& command = std::get<CliCommand>(result);
  // Both the parse and the subcommand must match: a correct parse into the wrong record kind still
  // fails.
  if (auto* record = std::get_if<Record>(&command)) return std::move(*record);
  ADD_FAILURE() << "another subcommand was chosen";
  return Record{};
}

// With only the positional given, options without a default stay empty optionals and every flag is
// false. The format defaults to auto_detect.
TEST(ArgParser, AnalyzeDefaultsLeaveOptionsAbsent) {
  const AnalyzeArgs a = parse_as<AnalyzeArgs>({"analyze", "runs/"});
  EXPECT_EQ(a.files, std::vector<std::string>{"runs/"});
  EXPECT_EQ(a.format, InputFormat::auto_detect);
  EXPECT_FALSE(a.min_acc);
  EXPECT_FALSE(a.max_cost);
  EXPECT_FALSE(a.min_sample);
  EXPECT_FALSE(a.as_of);
  EXPECT_FALSE(a.pricing_file);
  EXPECT_FALSE(a.three_d || a.confidence || a.json || a.reprice || a.by_step);
}

// Mixes "--opt value" and "--opt=value" forms. Positionals given after options are still gathered
// in order. The test expects "otel" to read as opentelemetry, "0.2abc" as 0.2 (the leading number
// only) and "30.9" as the unsigned 30 (truncated).
TEST(ArgParser, AnalyzeReadsEveryOption) {
  const AnalyzeArgs a = parse_as<AnalyzeArgs>(
      {"analyze", "a.json", "--format", "otel", "--min-acc=0.85", "--max-cost", "0.2abc", "--3d",
       "--confidence", "--min-sample", "30.9", "--json", "--reprice", "--as-of", "2026-01-01",
       "--by-step", "--pricing-file=p.json", "b.jsonl", "runs/*.json"});
  EXPECT_EQ(a.files, (std::vector<std::string>{"a.json", "b.jsonl", "runs/*.json"}));
  EXPECT_EQ(a.format, InputFormat::opentelemetry);
  EXPECT_EQ(a.min_acc, 0.85);
  EXPECT_EQ(a.max_cost, 0.2);
  EXPECT_TRUE(a.three_d && a.confidence && a.json && a.reprice && a.by_step);
  EXPECT_EQ(a.min_sample, 30u);
  EXPECT_EQ(a.as_of, "2026-01-01");
  EXPECT_EQ(a.pricing_file, "p.json");
}

// Defaults come out as typed values, numbers and enums alike, just as if they had been given on
// the command line. "prune" here and "prune-suite" below both read into PruneSuiteArgs, and
// "pricing-set" and "pricing:set" both read into PricingSetArgs.
TEST(ArgParser, DefaultsGoThroughTheValueParsers) {
  const GateArgs g = parse_as<GateArgs>({"gate", "a.json", "--config", "c"});
  EXPECT_EQ(g.min_acc, 0.9);
  EXPECT_EQ(g.accuracy_margin, 0.02);
  EXPECT_EQ(g.cost_margin, 0.1);
  EXPECT_EQ(g.anchor_accuracy_margin, 0.03);
  EXPECT_EQ(g.anchor_cost_margin, 0.15);
  EXPECT_EQ(g.baseline_format, InputFormat::auto_detect);
  EXPECT_FALSE(g.gating_mode);

  const CiArgs c = parse_as<CiArgs>({"ci", "a.json"});
  EXPECT_EQ(c.min_acc, 0.85);
  EXPECT_EQ(c.pr_comment, PrCommentMode::auto_detect);
  EXPECT_EQ(c.baseline_suite, "default");
  EXPECT_EQ(c.min_trials, 1u);
  EXPECT_FALSE(c.baseline);
  EXPECT_FALSE(c.baseline_strategy);

  const PruneSuiteArgs p = parse_as<PruneSuiteArgs>({"prune", "a.json"});
  EXPECT_EQ(p.min_pass, 0.3);
  EXPECT_EQ(p.max_pass, 0.7);
  EXPECT_TRUE(p.by_entropy);
  EXPECT_EQ(p.min_trials, 1u);

  const PricingSetArgs s = parse_as<PricingSetArgs>(
      {"pricing-set", "--model", "m", "--provider", "p", "--prompt", "1", "--completion", "2"});
  EXPECT_EQ(s.context, 128000);
  EXPECT_EQ(s.file, "./quarvel.pricing.json");
  EXPECT_FALSE(s.cached);

  const WatchArgs w = parse_as<WatchArgs>({"watch", "r.jsonl"});
  EXPECT_EQ(w.alpha, 0.05);
  EXPECT_EQ(w.min_tasks, 20u);
  EXPECT_EQ(w.interval, 1000u);
  EXPECT_TRUE(w.command.empty());
}

// Each line checks one value parser. A trailing non-number is dropped ("0.3x" gives 0.3) and a
// fraction is truncated for an unsigned option ("2.7" gives 2). An explicit "false" turns off a
// flag whose default is true. "Infinity" is accepted as a float, and a negative integer is
// accepted through "=".
TEST(ArgParser, TypedValuesAsTyped) {
  EXPECT_EQ(parse_as<PruneSuiteArgs>({"prune-suite", "a", "--min-pass", "0.3x"}).min_pass, 0.3);
  EXPECT_EQ(parse_as<PruneSuiteArgs>({"prune-suite", "a", "--min-trials", "2.7"}).min_trials, 2u);
  EXPECT_FALSE(parse_as<PruneSuiteArgs>({"prune-suite", "a", "--by-entropy", "false"}).by_entropy);
  EXPECT_TRUE(std::isinf(*parse_as<AnalyzeArgs>({"analyze", "a", "--min-acc=Infinity"}).min_acc));
  EXPECT_EQ(parse_as<AnalyzeArgs>({"analyze", "a", "--format", "opentelemetry"}).format,
            InputFormat::opentelemetry);
  EXPECT_EQ(parse_as<PricingSetArgs>({"pricing:set", "--model", "m", "--provider", "p",
                                      "--prompt", "1", "--completion", "2", "--context=-5"})
                .context,
            -5);
  EXPECT_EQ(parse_as<GateArgs>({"gate", "a", "--config", "c", "--gating-mode", "informational"})
                .gating_mode,
            GatingMode::informational);
  const CiArgs c = parse_as<CiArgs>({"ci", "a", "--baseline", "auto", "--baseline-strategy",
                                     "promote-pr", "--pr-comment", "never"});
  EXPECT_EQ(c.baseline, BaselineSource::auto_detect);
  EXPECT_EQ(c.baseline_strategy, BaselineStrategy::promote_pr);
  EXPECT_EQ(c.pr_comment, PrCommentMode::never);
  // A text option takes any text, even an empty one given with "=".
  EXPECT_EQ(parse_as<GateArgs>({"gate", "a", "--config="}).config, "");
}

// keep accepts a value that begins with a hyphen, both as the next token and after "=".
TEST(ArgParser, HyphenValuesOnlyWhereAllowed) {
  // Puts "baseline prune" in front of the given tail. std::get throws if another baseline
  // subcommand was read, and the test then fails.
  auto prune = [](std::vector<std::string> tail) {
    std::vector<std::string> tokens = {"baseline", "prune"};
    tokens.insert(tokens.end(), tail.begin(), tail.end());
    const BaselineArgs b = parse_as<BaselineArgs>(tokens);
    return std::get<BaselinePruneArgs>(b.command);
  };
  EXPECT_EQ(prune({"--keep", "-5"}).keep, -5);
  EXPECT_EQ(prune({"--keep=-5", "--dry-run"}).keep, -5);
  // Giving suite and remote leaves branch at its default, "quarvel/baselines".
  const BaselinePruneArgs p = prune({"--keep", "3", "--suite", "evals", "--remote", "up"});
  EXPECT_EQ(p.keep, 3);
  EXPECT_EQ(p.store.suite, "evals");
  EXPECT_EQ(p.store.branch, "quarvel/baselines");
  EXPECT_EQ(p.store.remote, "up");
  // "-" alone is a value like any other text.
  EXPECT_EQ(parse_as<AnalyzeArgs>({"analyze", "-"}).files, std::vector<std::string>{"-"});
}

// After "--", every later token belongs to the child command. That includes "--json", "-n" and a
// second "--". The "--json" before the separator still sets watch's own flag.
TEST(ArgParser, WatchTakesEveryWordAfterTheCommandBegins) {
  const WatchArgs w = parse_as<WatchArgs>(
      {"watch", "r.jsonl", "--json", "--", "python", "eval.py", "--json", "-n", "3", "--"});
  EXPECT_EQ(w.results, "r.jsonl");
  EXPECT_TRUE(w.json);
  EXPECT_EQ(w.command,
            (std::vector<std::string>{"python", "eval.py", "--json", "-n", "3", "--"}));
  // Without "--", the first positional after the results file starts the command, and everything
  // after it is taken unread. Here "-c" is not treated as an option and json stays false.
  const WatchArgs bare = parse_as<WatchArgs>({"watch", "r.jsonl", "sh", "-c", "run --fast"});
  EXPECT_EQ(bare.command, (std::vector<std::string>{"sh", "-c", "run --fast"}));
  EXPECT_FALSE(bare.json);
}

// The short form with a separate value, glued to the flag, or after "=" all give the same result
// as the long form with "=".
TEST(ArgParser, ShortOutOfPruneSuite) {
  for (const std::vector<std::string>& tokens :
       {std::vector<std::string>{"prune-suite", "a", "-o", "out.json"},
        std::vector<std::string>{"prune-suite", "a", "-oout.json"},
        std::vector<std::string>{"prune-suite", "a", "-o=out.json"},
        std::vector<std::string>{"prune-suite", "a", "--out=out.json"}}) {
    EXPECT_EQ(parse_as<PruneSuiteArgs>(tokens).out, "out.json");
  }
}

// A save given only results, expected-tasks and a status file gets strategy "manual", min_trials 1
// and suite "default".
TEST(ArgParser, BaselineSubcommandRecords) {
  const BaselineArgs save = parse_as<BaselineArgs>(
      {"baseline", "save", "r.json", "--expected-tasks", "40", "--status-file", "s.json"});
  const auto& s = std::get<BaselineSaveArgs>(save.command);
  EXPECT_EQ(s.results, "r.json");
  EXPECT_EQ(s.strategy, "manual");
  EXPECT_EQ(s.min_trials, 1u);
  EXPECT_EQ(s.expected_tasks, 40u);
  EXPECT_EQ(s.status_file, "s.json");
  EXPECT_EQ(s.store.suite, "default");

  // fetch with no options gets its three defaults.
  const auto fetch = std::get<BaselineFetchArgs>(parse_as<BaselineArgs>({"baseline", "fetch"}).command);
  EXPECT_EQ(fetch.out, "quarvel-baseline.json");
  EXPECT_EQ(fetch.combine, 1u);
  EXPECT_EQ(fetch.max_depth, 500u);

  // diff takes its two positionals in order as sha_a and sha_b, and its accuracy margin defaults
  // to 0.02 as gate's does.
  const auto diff = std::get<BaselineDiffArgs>(
      parse_as<BaselineArgs>({"baseline", "diff", "pinned", "latest", "--config", "x"}).command);
  EXPECT_EQ(diff.sha_a, "pinned");
  EXPECT_EQ(diff.sha_b, "latest");
  EXPECT_EQ(diff.config, "x");
  EXPECT_EQ(diff.accuracy_margin, 0.02);

  // The first positional becomes from_sha and "--to" becomes to. from_suite stays empty when not
  // given.
  const auto promote = std::get<BaselinePromoteArgs>(
      parse_as<BaselineArgs>({"baseline", "promote", "abc", "--to", "def"}).command);
  EXPECT_EQ(promote.from_sha, "abc");
  EXPECT_EQ(promote.to, "def");
  EXPECT_FALSE(promote.from_suite);
}

// Eight threads run 200 parses each. Each parse uses a min-sample value that is unique across all
// runs: n = t*1000 + i, so thread 3 at iteration 5 sends 3005.
TEST(ArgParser, ParsesOnSeveralThreadsIndependently) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element, so the flags need no lock. They are read only after
  // every join.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &ok] {
      for (int i = 0; i < 200; ++i) {
        const int n = t * 1000 + i;
        std::variant<CliCommand, std::string> r =
            parse({"analyze", "a", "--min-sample", std::to_string(n)});
        const auto* command = std::get_if<CliCommand>(&r);
        // A failed parse or a wrong round trip returns early and leaves the flag at 0. The thread
        // index is then reported in the failure.
        if (command == nullptr) return;
        if (std::get<AnalyzeArgs>(*command).min_sample != static_cast<std::uint64_t>(n)) return;
      }
      ok[t] = 1;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 1) << t;
}

// The name is the part after the last '/'. The default, the second argument, is used for an empty
// path, a path ending in '/', and the last case.
TEST(ArgParser, ProgramNameIsTheFinalPathComponent) {
  EXPECT_EQ(program_name_of("/usr/local/bin/quarvel", "quarvel"), "quarvel");
  EXPECT_EQ(program_name_of("tools/qv", "quarvel"), "qv");
  EXPECT_EQ(program_name_of("", "quarvel"), "quarvel");
  EXPECT_EQ(program_name_of("dir/", "quarvel"), "quarvel");
  EXPECT_EQ(program_name_of("bad\xff", "quarvel"), "quarvel");
  // Help text shows the program name as given to parse_command_line, not the fixed "quarvel".
  const std::vector<std::string> tokens = {"-h"};
  ParseOutcome help = parse_command_line(build_cli_command(), "qv", tokens, ParserColors{});
  EXPECT_NE(help.text.find("Usage: qv <COMMAND>"), std::string::npos) << help.text;
}

// An unknown option makes the parser produce error text. The same tokens are rendered twice to
// compare the plain and coloured forms.
TEST(ArgParser, ParserTextsAreColouredOnlyWhenAsked) {
  const std::vector<std::string> tokens = {"analyze", "a", "--bogus"};
  const CommandSpec root = build_cli_command();
  ParseOutcome plain = parse_command_line(root, "quarvel", tokens, ParserColors{});
  ParseOutcome coloured = parse_command_line(root, "quarvel", tokens, ParserColors{true, true});
  // No escape byte at all appears in the plain form, and a CSI sequence appears in the coloured
  // form.
  EXPECT_EQ(plain.text.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.text.find("\x1b["), std::string::npos);
}


// ParsedCommand values are built by hand, so these cases reach read_subcommand_args directly. The
// token parser's own checks are not involved.
TEST(ReadSubcommandArgs, RefusesResultsThatDoNotFitTheRecords) {
  struct Case {
    std::string name;
    ParsedCommand parsed;
    std::string message;
  };
  // A gate result carrying files and format but no config value. The reader must report config as
  // missing.
  ParsedCommand gate_without_config{"quarvel", {}, {ParsedCommand{"gate", {}, {}}}};
  gate_without_config.subcommand[0].values.push_back({"files", std::vector<std::string>{"a"}});
  gate_without_config.subcommand[0].values.push_back({"format", InputFormat::auto_detect});
  const Case cases[] = {
      {"no subcommand", ParsedCommand{"quarvel", {}, {}},
       "a subcommand is required but one was not provided"},
      {"unknown subcommand", ParsedCommand{"quarvel", {}, {ParsedCommand{"nope", {}, {}}}},
       "the subcommand 'nope' wasn't recognized"},
      {"baseline without its subcommand",
       ParsedCommand{"quarvel", {}, {ParsedCommand{"baseline", {}, {}}}},
       "a subcommand is required but one was not provided"},
      {"missing required value", gate_without_config,
       "the following required argument was not provided: config"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Result<CliCommand> r = read_subcommand_args(row.parsed);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, row.message);
  }
  // The subcommand path selects which usage line is printed. For gate, the required --config and
  // the positional files appear in that line.
  const std::string_view path[] = {"gate"};
  EXPECT_EQ(render_usage_error(build_cli_command(), "quarvel", path,
                               "the following required argument was not provided: config", false),
            "error: the following required argument was not provided: config\n\n"
            "Usage: quarvel gate [OPTIONS] --config <id> <files>...\n\n"
            "For more information, try '--help'.\n");
}


// Every definition table agrees with its record: each subcommand, given its required arguments,
// reads into the record of its own kind.
TEST(ReadSubcommandArgs, EverySubcommandReadsIntoItsRecord) {
  struct Case {
    std::vector<std::string> tokens;
    std::size_t command_index;            // position in CliCommand
    std::size_t baseline_index = 0;       // position in BaselineCommand, for `baseline`
  };
  // command_index must follow the order of alternatives in CliCommand, and baseline_index the
  // order in BaselineCommand. Reordering either variant breaks these rows.
  const Case cases[] = {
      {{"analyze", "a"}, 0},
      {{"gate", "a", "--config", "c"}, 1},
      {{"ci", "a"}, 2},
      {{"pricing"}, 3},
      {{"pricing:gpu", "--cluster", "c", "--model", "m", "--hourly-cost", "2", "--tokens-per-sec", "9"}, 4},
      {{"pricing:set", "--model", "m", "--provider", "p", "--prompt", "1", "--completion", "2"}, 5},
      {{"watch", "r.jsonl"}, 6},
      {{"baseline", "save", "r.json"}, 7, 0},
      {{"baseline", "fetch"}, 7, 1},
      {{"baseline", "promote", "a", "--to", "b"}, 7, 2},
      {{"baseline", "pin", "abc"}, 7, 3},
      {{"baseline", "list"}, 7, 4},
      {{"baseline", "prune", "--keep", "2"}, 7, 5},
      {{"baseline", "show", "latest"}, 7, 6},
      {{"baseline", "diff", "a", "b"}, 7, 7},
      {{"prune-suite", "a"}, 8},
  };
  for (const Case& row : cases) {
    // The trace names the first one or two tokens, enough to tell the baseline subcommands apart.
    SCOPED_TRACE(row.tokens.front() + (row.tokens.size() > 1 ? " " + row.tokens[1] : ""));
    std::variant<CliCommand, std::string> r = parse(row.tokens);
    // On a string result, the rendered error or help text is printed with the failure.
    ASSERT_TRUE(std::holds_alternative<CliCommand>(r)) << std::get<std::string>(r);
    const CliCommand& command = std::get<CliCommand>(r);
    EXPECT_EQ(command.index(), row.command_index);
    // Only baseline rows check a nested index. Other rows leave baseline_index at 0 unused.
    if (const auto* baseline = std::get_if<BaselineArgs>(&command)) {
      EXPECT_EQ(baseline->command.index(), row.baseline_index);
    }
  }
  // The GPU row is parsed again to check the defaults it did not give.
  const auto gpu = std::get<PricingGpuArgs>(std::get<CliCommand>(parse(cases[4].tokens)));
  EXPECT_EQ(gpu.utilization, 80);
  EXPECT_EQ(gpu.provider, "self-hosted-vllm");
  EXPECT_EQ(gpu.file, "./quarvel.pricing.json");
}

}  // namespace
}  // namespace quarvel
