// Loading trials from input files: expand the inputs, read each file, parse it, join the trials.
// The command line and Python's load_trials both load through here; the options say how text
// is decoded, how failures name their file and what the trials keep.
//
//   TrialLoadOptions options{.format = format, .span_rates = &embedded_catalog_rates};
//   Result<std::vector<EvalTrial>, TrialLoadError> loaded = load_trial_files(inputs, options);
//   if (!loaded.ok()) return report(loaded.error().stage, loaded.error().message);
//   use(*loaded);
//
// Native trial files (an array, or JSON Lines) are read with the fields-only JSON reader, which
// leaves whatever it is unsure of to the full reader, so the trials and failures are the same.
// Large regular files are read in stretches on several threads (common/parallel.h), joined
// before the call returns; pipes and other files are read by the calling thread. Reads files
// and directory listings; prints nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "importers/eval_text.h"
#include "importers/input_format.h"
#include "trials/trial.h"

namespace quarvel {

enum class Utf8Decoding : std::uint8_t {
  lossy,   // every maximal subpart of an ill-formed sequence becomes U+FFFD
  strict,  // a file that is not well-formed UTF-8 fails to read
};

// Which failures name their file, and how.
enum class ErrorPaths : std::uint8_t {
  // Read and parse failures alike: the bare text when the inputs gave one file, "{path}: {text}"
  // when they gave several.
  when_several_files,
  // Read failures always, as "{path}: {text}", the operating system's reason followed by
  // " (os error {errno})"; parse failures never.
  on_read_failures,
};

// How large files are read on several threads.
struct ParallelReading {
  std::size_t threads = 0;                // 0: the processors this process may use
  std::size_t stretch_bytes = 4u << 20;   // a thread's share at a time (in the last round, a quarter)
  std::uint64_t min_file_bytes = 8u << 20;  // smaller files are read by the calling thread
  // When given, count the bytes that the reading of stretches goes through, each as often as it
  // is gone through (tests hold them against the file's size): those that the passes finding an
  // array's stretches scan, and those read as stretches of elements or lines.
  std::atomic<std::uint64_t>* bytes_scanned = nullptr;
  std::atomic<std::uint64_t>* bytes_read = nullptr;
};

struct TrialLoadOptions {
  InputFormat format = InputFormat::auto_detect;
  // The rates that price OpenTelemetry spans with token counts but no cost.
  SpanRateSource span_rates = nullptr;
  Utf8Decoding utf8 = Utf8Decoding::lossy;
  ErrorPaths error_paths = ErrorPaths::when_several_files;
  // What the trials keep besides the fields the analyses read. A caller that never writes a
  // trial back over its source drops the source objects; one that never reads metadata (or
  // reprices) drops that too.
  bool keep_sources = true;
  bool keep_metadata = true;
  ParallelReading parallel = {};
  // When given, the count of native records that hold no trial (a heartbeat, a log line, {}),
  // skipped beside trials, is added to it, for the caller's warning (skipped_records_warning).
  // A file in which no record holds a trial fails to parse instead (no_trial_refusal).
  std::uint64_t* skipped_records = nullptr;
};

// Where a load failed.
enum class LoadStage : std::uint8_t {
  expand,   // the inputs gave no files to read (expand_input_paths' failure)
  read,     // a file could not be read, is UTF-16 or UTF-32 text, or (strict) is not well-formed
            // UTF-8
  parse,    // a file's text is not an export of the format
  stopped,  // the caller's sink asked to stop; the message is empty
};

struct TrialLoadError {
  LoadStage stage = LoadStage::parse;
  std::string message;  // with the file's path as the options ask
};

// Expands `inputs` and loads every file in order, in `options.format`. A file's text has a leading
// byte-order mark dropped and is parsed whole, or line by line ("[" + line + "]", blank lines
// skipped) when its extension is ".jsonl" in any case; the records of other tools that the lines
// hold are read together once the file is read, each tool's as its one document of them
// (append_json_line_records), their trials after the file's native ones. A file that opens with the
// mark of UTF-16 or UTF-32, after a UTF-8 mark or not, fails to read (wide_unicode_refusal,
// common/utf8.h), whatever its format; a text, or a JSON Lines line, that holds a NUL byte fails to
// parse with nul_byte_refusal's text (eval_text.h), placed in the file, on every thread's road
// alike.
// The first failure ends the load.
Result<std::vector<EvalTrial>, TrialLoadError> load_trial_files(
    std::span<const std::string> inputs, const TrialLoadOptions& options);
// load_trial_files of the one input (a file, a directory or a pattern).
Result<std::vector<EvalTrial>, TrialLoadError> load_trial_file(const std::string& input,
                                                                const TrialLoadOptions& options);

// Receives one file's trials (it may move them away); false stops the load.
using TrialBatchSink = std::function<bool(std::vector<EvalTrial>&& trials)>;

// load_trial_files handing each file's trials to `take` as soon as the file is read, so that a
// caller can turn them into something else before the next file is read.
Result<void, TrialLoadError> load_trial_files(std::span<const std::string> inputs,
                                              const TrialLoadOptions& options,
                                              const TrialBatchSink& take);

// ---- Loading in pieces ----
//
// For callers that turn trials into something smaller or other (per-configuration tallies,
// Python values) and need not hold every record: each batch of trials (a stretch of one file,
// in file order) is digested into a piece on the thread that read it, and the pieces are taken
// on the calling thread, in trial order. A JSON Lines file's pieces are handed on as its lines
// are read, so a file that fails may have handed over the pieces of the lines before the
// failing one; any other file's pieces are handed on only once the whole file has read, unless
// the caller can take pieces back. Then a native array's pieces too are handed on as its
// stretches are read; should the array hold what only the full reader reads, the calling
// thread reads the file again from its start, and `retract` is first told how many of the
// pieces taken last were that file's (a file that fails may have handed over pieces too).
//
//   load_trials_in_pieces<Tallies>(inputs, options,
//       [](std::vector<EvalTrial>&& batch) { return tally(batch); },      // any thread
//       [&](Tallies&& piece) { total.append(std::move(piece)); return true; });

struct TrialPiece {
  virtual ~TrialPiece() = default;
};
// Runs on several threads at once: it must only read what it shares.
using TrialDigest = std::function<std::unique_ptr<TrialPiece>(std::vector<EvalTrial>&& batch)>;
// False stops the load (its error stage is `stopped`).
using TrialPieceSink = std::function<bool(std::unique_ptr<TrialPiece>&& piece)>;
// Drops the last `pieces` pieces taken; false stops the load.
using TrialPieceRetraction = std::function<bool(std::size_t pieces)>;

Result<void, TrialLoadError> load_trial_pieces(std::span<const std::string> inputs,
                                               const TrialLoadOptions& options,
                                               const TrialDigest& digest,
                                               const TrialPieceSink& take,
                                               const TrialPieceRetraction& retract = {});

template <class Piece, class Digest, class Take>
Result<void, TrialLoadError> load_trials_in_pieces(std::span<const std::string> inputs,
                                                   const TrialLoadOptions& options,
                                                   const Digest& digest, const Take& take,
                                                   const TrialPieceRetraction& retract = {}) {
  struct Held final : TrialPiece {
    explicit Held(Piece&& value) : piece(std::move(value)) {}
    Piece piece;
  };
  return load_trial_pieces(
      inputs, options,
      [&digest](std::vector<EvalTrial>&& batch) -> std::unique_ptr<TrialPiece> {
        return std::make_unique<Held>(digest(std::move(batch)));
      },
      [&take](std::unique_ptr<TrialPiece>&& piece) {
        return take(std::move(static_cast<Held&>(*piece).piece));
      },
      retract);
}

// The trials of JSON Lines `text` (a byte-order mark already removed), appended to `out`: the text
// splits at line feeds; a line that is blank once trimmed is skipped, any other has invalid UTF-8
// replaced (decode_utf8_lossy) and is parsed alone as "[" + line + "]" by append_json_line_records
// (the full reader only), the records of other tools held and read together at the end
// (append_held_records). Stops at the first line that fails, with its error: a line that is no JSON
// fails at its place in the text, its line's number and the column within the line (for a fault at
// the added "]": at a stray "]" or "," that ended the line's values early, else just past the
// line's end, a CR before the line feed not counted); a line that holds a NUL byte is refused at
// the place of its first, in the text too. Gives up with interrupted_error() once the command of
// the calling thread is interrupted. Native records that hold no trial are skipped and counted into
// `skipped` (when given); a text whose records all are fails with no_trial_refusal.
// load_trial_files reads .jsonl files by the same rules.
Result<void> append_json_lines_text(std::string_view text, InputFormat format,
                                    SpanRateSource span_rates,
                                    std::vector<EvalTrial>& out,
                                    std::uint64_t* skipped = nullptr);

// Why line `line_number` of a JSON Lines file, given as "[" + line + "]" (invalid UTF-8 already
// replaced), cannot be read in `format`, told as append_json_lines_text tells it: a NUL byte, in
// every format, or the JSON reader's fault, in every format but CSV, at its place in the file
// ("Invalid JSON: expected value at line 2 column 46"). Nothing when it is JSON text.
std::optional<Error> json_line_fault(std::string_view wrapped, InputFormat format,
                                     std::uint64_t line_number);

}  // namespace quarvel
