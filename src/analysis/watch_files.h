// The files of a watched run: the JSON Lines results file that the evaluation appends to, read
// on from where the last read ended, and the status file recording how the run ended.
//
//   ResultsFileCursor cursor{.path = "results.jsonl"};
//   EarlyStopDecision decision = decide_early_stop(monitor);
//   read_new_result_lines(cursor, monitor, decision, /*final=*/false);   // while it runs
//   read_new_result_lines(cursor, monitor, decision, /*final=*/true);    // after it ended
//   Result<void> written = write_watch_status_file(path, decision.candidate_trials,
//                                                  decision.action, exited_by_itself, code);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analysis/early_stop_monitor.h"
#include "common/file_io.h"
#include "common/json_value.h"
#include "common/result.h"
#include "importers/input_format.h"
#include "importers/pending_traces.h"

namespace quarvel {

// How far one text of results has been read: a regular file that is or was at the path, or the
// FIFO.
struct ResultsText {
  std::string pending{};     // bytes read but not yet taken as lines: an unfinished last line
  std::uint64_t offset = 0;  // bytes of the text consumed so far
  std::uint64_t lines = 0;   // lines taken so far (fed or skipped): the number of the last one
};

// A regular file that was at the path before the one there now, held open and read on through
// its descriptor: the evaluation may still write to it.
struct HeldResultsFile {
  InputFile file;
  ResultsText text{};
};

// The reading state of one results file, owned by the caller.
struct ResultsFileCursor {
  std::string path{};
  ResultsText text{};  // of the regular file at the path (`file`), or of the FIFO
  InputFormat format = InputFormat::auto_detect;  // of each line
  bool json_lines = false;  // the first line that is not blank gave trials
  // Set when a file's first line, finished or not, opens with the byte-order mark of UTF-16 or
  // UTF-32 (wide_unicode_refusal), or when the first line that is not blank holds no trial (a
  // CSV header, the "[" of a pretty-printed array, a log line, {}): nothing more is fed.
  std::optional<Error> refusal{};
  // The configurations of the trials read that the monitor did not count, as it counts the
  // candidate's only: in the order first seen.
  std::vector<std::string> uncounted_configs{};
  std::unordered_set<std::string> uncounted_seen{};
  // Complete lines, after the first that gave trials, that do not parse (Python's NaN, a line
  // cut short, plain text) or whose trial objects cannot be read: how many so far, and why each
  // of those read since the caller last emptied the list, at its place in its file ("Invalid
  // JSON: expected value at line 2 column 46").
  std::uint64_t unparsed_lines = 0;
  std::vector<Error> unparsed_reasons{};
  PendingTraces traces{};  // OpenTelemetry spans of traces whose root span is still to come
  // Set while a command is followed: a read must never wait, for the command's end and the
  // signals are looked at between reads. The file is opened without waiting for a writer, and a
  // FIFO is read as far as it has been written, then held open until the cursor goes (or the
  // command's writes into it would fail without a reader). Unset, opening a FIFO waits for its
  // writer, and the read waits for the end of what its writers send (an interrupt of the
  // command ends either wait).
  bool never_wait = false;
  // The regular file at the path when it was last looked at, held open from its first open and
  // read through this descriptor, wherever the file is moved meanwhile.
  std::optional<InputFile> file{};
  // The files that were at the path before `file`, read to their ends before it, in the order
  // they came: one that was moved away, removed, or had another file renamed over it.
  std::vector<HeldResultsFile> earlier_files{};
  // Another regular file at the path, while it is not known whether it begins with the bytes
  // read of `file` (a rewrite that kept them, read on from there) or not (a new file, read from
  // its start): its first `successor_matched` bytes are those of `file`, and it is no longer.
  std::optional<InputFile> successor{};
  std::uint64_t successor_matched = 0;
  std::optional<InputFile> fifo{};  // the FIFO held open while never_wait
  std::string fifo_backlog{};       // taken out of the FIFO by drain_results_fifo, not yet read
  // The errno value of the last read's failure to open or read the file (EISDIR for a folder),
  // or to open another file that took its path, 0 when it read; and whether any read opened it.
  int read_error = 0;
  bool opened = false;
};

// Reads what was appended since the last call and feeds every trial of every complete line to the
// monitor, in order; `decision` becomes the decision after the last trial fed (it is left alone
// when no trial was fed). With `final`, an unterminated last line counts as well. A line has a
// UTF-8 byte-order mark at its start dropped (files that each open with one may have been
// joined), is decoded as UTF-8 with invalid sequences replaced, skipped when blank, and otherwise
// parsed alone as "[" + line + "]" in the cursor's format; it holds trials only when it holds
// JSON objects (one, several with commas between them, or an array of them) that each hold a
// trial in that format (names_trial_field: a native one names its configuration or its outcome).
// Once a first line
// gave trials, a line that parses but holds none (a log object, a heartbeat, {}) is skipped, and
// a line that does not parse, or whose trial objects cannot be read, is skipped and counted with
// its reason (cursor.unparsed_lines, unparsed_reasons). A line of LangSmith child runs (each with
// a "parent_run_id") is skipped wherever it stands: it is neither a trial nor the first line that
// tells whether the file holds trials. OpenTelemetry spans (one a line, or collector batches)
// count by trace, once the trace's root span has come; until then their line is skipped as a
// LangSmith child run's is, and the final read counts the traces whose root never came as the
// whole file's reading counts them. A missing or unreadable file reads as nothing new
// (read_error says why); a device is never read. A regular file is held open from its first read
// and read on through its descriptor, also once it has been moved or removed; a file shorter
// than its offset (rewritten in place) is not read again until it grows past it. Another regular
// file at the path is read once the ones before it are read to their ends: from the offset
// reached when it begins with the bytes read of the one it replaced (a rewrite that kept them),
// which is then let go; else from its start, while the one it replaced stays held and is read to
// its end at every read (an evaluation that moved its file away and goes on writing it). While
// the new file holds only bytes equal to the start of the old one, it is not read until it tells
// which it is, or until the final read. A FIFO or a pipe is read as far as written with
// never_wait, else to its end (its writers gone). A file in UTF-16 or UTF-32 is refused
// (cursor.refusal) once its first line is taken or holds the bytes that tell
// (wide_unicode_start_bytes), and so is a results file whose first line that is not blank holds
// no trial, once that line is taken; after a refusal nothing more is read.
void read_new_result_lines(ResultsFileCursor& cursor, EarlyStopMonitor& monitor,
                           EarlyStopDecision& decision, bool final);

// While a command is followed (never_wait): when the results file is a FIFO, holds it open
// (opened without waiting for a writer) and takes out what has been written into it since, for
// the next read_new_result_lines to read as lines. The writer's open of the FIFO then never waits
// for a read, nor do its writes once the pipe's buffer is full, whatever the interval between two
// reads. Anything but a FIFO is left to the reads.
void drain_results_fifo(ResultsFileCursor& cursor);

// After the last read: why the results file is left unread, when it could not be opened or read
// then (a folder, a file the user may not read, a name that was never there), the OS's text, or
// kResultsFileGone for one that was opened before and is not held open (a folder, a device);
// nothing when it was read, the regular file held open also when it has been moved or removed
// since.
inline constexpr std::string_view kResultsFileGone =
    "it was moved or removed before the final read";
std::optional<Error> results_read_failure(const ResultsFileCursor& cursor);

// {"complete", "action", "candidateTrials", "finishedAt"}: complete only when the action is
// CONTINUE, the wrapped command ended by itself and its exit code was 0.
JsonValue watch_status_json(std::uint64_t candidate_trials, EarlyStopAction action,
                            bool exited_by_itself, int exit_code, std::string finished_at);

// Writes watch_status_json, stamped now, as pretty JSON text and a line feed to `path`
// (replacing the file, or written as `options` say; folders are not created). Nothing without a
// path. Failure: "Could not write status file {path}: {reason}", which the caller reports; the
// run's outcome stands.
Result<void> write_watch_status_file(const std::optional<std::string>& path,
                                     std::uint64_t candidate_trials, EarlyStopAction action,
                                     bool exited_by_itself, int exit_code,
                                     const WriteOptions& options = {});

}  // namespace quarvel
