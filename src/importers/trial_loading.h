// Loading trials from input files: expand the inputs, read each file, parse it, join the trials.
//
//   TrialLoadResult r = load_trial_files(args.inputs, args.format);
//   if (!r.ok()) {
//     if (r.failure().kind == TrialLoadFailure::Kind::kMessage)
//       print_error("Failed to analyze", r.failure().message);
//     return r.failure().exit_code;
//   }
//   use(r.value());
#pragma once

#include <cassert>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "importers/input_format.h"
#include "trials/trial.h"

namespace quarvel {

struct TrialLoadFailure {
  enum class Kind : unsigned char {
    kMessage,   // `message` has not been shown yet; the caller prints it with its context
    kReported,  // already printed on standard error; the caller only returns `exit_code`
  };
  Kind kind = Kind::kMessage;
  std::string message;  // kMessage only
  int exit_code = 1;
};

class [[nodiscard]] TrialLoadResult {
 public:
  TrialLoadResult(std::vector<EvalTrial>&& trials)
      : state_(std::in_place_index<0>, std::move(trials)) {}
  TrialLoadResult(TrialLoadFailure failure)
      : state_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  std::vector<EvalTrial>& value() & { assert(ok()); return std::get<0>(state_); }
  const std::vector<EvalTrial>& value() const& { assert(ok()); return std::get<0>(state_); }
  std::vector<EvalTrial>&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  const TrialLoadFailure& failure() const { assert(!ok()); return std::get<1>(state_); }

 private:
  std::variant<std::vector<EvalTrial>, TrialLoadFailure> state_;
};

// Expands `inputs` and loads every file in order, in `format`. A file is decoded as UTF-8 with
// invalid sequences replaced and a leading byte-order mark dropped, then parsed whole, or line
// by line ("[" + line + "]", blank lines skipped) when its extension is ".jsonl" in any case.
// An expansion failure is printed in red on standard error as "Error: {text}" and comes back as
// kReported (exit code 1). A file that cannot be read or parsed ends the load with kMessage:
// the bare text when the expansion gave one file, "{path}: {text}" when it gave several.
TrialLoadResult load_trial_files(std::span<const std::string> inputs, InputFormat format);
// load_trial_files of the one input (a file, a directory or a pattern).
TrialLoadResult load_trial_file(const std::string& input, InputFormat format);

// The trials of JSON Lines `text` (a byte-order mark already removed), appended to `out`: the
// text splits at line feeds; a line that is blank once trimmed is skipped, any other has invalid
// UTF-8 replaced (decode_utf8_lossy) and is parsed alone as "[" + line + "]" by append_eval_text.
// Stops at the first line that fails, with its error; load_trial_files reads .jsonl files by the
// same rules.
Result<void> append_json_lines_text(std::string_view text, InputFormat format,
                                    std::vector<EvalTrial>& out);

}  // namespace quarvel
