// Reading the growing results file of a watched run, and writing its status file.
#include "analysis/watch_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/time_text.h"
#include "common/utf8.h"
#include "importers/eval_text.h"
#include "importers/trial_loading.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;

// The refusal of a results file by its first line that is not blank, line `number`, which holds
// no trial object (a CSV table, a pretty-printed JSON document, a log). A format named with
// --format is named as what the line was read in.
Error not_json_lines(std::uint64_t number, InputFormat format) {
  const std::string what =
      format == InputFormat::auto_detect
          ? "is not a trial object in JSON"
          : "gives no trial read with --format " + std::string(to_string(format));
  return Error{"line " + std::to_string(number) + " " + what +
               "; watch reads JSON Lines (one trial object a line)"};
}

// What one line holds.
enum class LineKind : std::uint8_t {
  trials,    // trials, read
  no_trial,  // no trial: a log object, a heartbeat, {}, a JSON text, number or array
  unparsed,  // no JSON (NaN, a line cut short, plain text), or trial objects that cannot be read
  deferred,  // LangSmith child runs, steps of a parent run that a later line holds; spans of
             // traces whose root span is still to come
};

// Whether every element is a LangSmith child run: an object with a truthy "parent_run_id".
bool only_child_runs(const JsonValue& runs) {
  return std::all_of(runs.elements().begin(), runs.elements().end(), [](const JsonValue& run) {
    return run.is_object() && is_truthy(run.find("parent_run_id"));
  });
}

// Reads the trials of one line, given as "[" + line + "]", into `trials`, when the line holds
// trials: JSON objects (one, or several with commas between them), each holding a trial in the
// format (detected from the line for auto; names_trial_field), unlike a log line
// ({"level": "info"}), a heartbeat, {} or a JSON text, number or array (of records that are
// not all trials: read_trial_line reads a line holding one array as that array), which the
// lenient reading of a whole file would make trials of defaults alone. A line of LangSmith child
// runs is deferred: a run that comes before its parent is no trial, but no stray line either. A line of
// OpenTelemetry spans or batches hands them to `traces`: its trials are those of the traces
// whose root span has come, and it is deferred when it completes none. A line that is no JSON, or
// whose trial objects the format's reader refuses, is unparsed; the reader's refusal is put in
// `failure`.
LineKind read_wrapped_line(std::string_view wrapped, InputFormat format, PendingTraces& traces,
                           std::vector<EvalTrial>& trials, std::optional<Error>& failure) {
  std::optional<JsonValue> document;
  if (format == InputFormat::auto_detect) {
    FormatDetection detection = detect_input_format(wrapped);
    if (detection.failure) {
      failure = std::move(detection.failure);
      return LineKind::unparsed;
    }
    format = detection.format;
    document = std::move(detection.document);
  }
  if (format == InputFormat::csv) return LineKind::no_trial;  // a line alone is a table's header
  if (!document) {
    Result<JsonValue> parsed = parse_json_text(wrapped);
    if (!parsed.ok()) {
      failure = parsed.error();
      return LineKind::unparsed;
    }
    document.emplace(std::move(parsed).value());
  }
  if (!document->is_array() || document->empty() ||
      !std::all_of(document->elements().begin(), document->elements().end(),
                   [format](const JsonValue& element) {
                     return names_trial_field(element, format);
                   })) {
    return LineKind::no_trial;
  }
  if (format == InputFormat::langsmith && only_child_runs(*document)) return LineKind::deferred;
  if (format == InputFormat::opentelemetry) {
    // A trace counts once its root span has come: the root ends last.
    traces.take(*document);
    Result<std::vector<EvalTrial>> done = traces.take_complete(&embedded_catalog_rates);
    if (!done.ok() || done->empty()) return LineKind::deferred;
    trials = std::move(done).value();
    return LineKind::trials;
  }
  Result<void> read =
      append_eval_text(wrapped, format, std::move(document), &embedded_catalog_rates, trials);
  if (!read.ok()) {
    failure = read.error();
    return LineKind::unparsed;
  }
  return trials.empty() ? LineKind::no_trial : LineKind::trials;
}

// A line that holds one array (a batch written with one json.dumps a line) holds its elements,
// as an array in a file does: it is read as that array, wrapped no further. When it is no such
// line after all ("[1], [2]") it is read wrapped, as any other line.
LineKind read_trial_line(std::string_view wrapped, InputFormat format, PendingTraces& traces,
                         std::vector<EvalTrial>& trials, std::optional<Error>& failure) {
  const std::string_view inner = trim_white_space(wrapped.substr(1, wrapped.size() - 2));
  if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']') {
    std::optional<Error> inner_failure;
    const LineKind kind = read_wrapped_line(inner, format, traces, trials, inner_failure);
    if (kind != LineKind::unparsed) return kind;
    trials.clear();
  }
  return read_wrapped_line(wrapped, format, traces, trials, failure);
}

// Why line `number` of a file, given as `wrapped`, could not be read: the JSON reader's fault or
// a NUL byte at its place in the file, else the reader's `failure` after the line's number.
Error unparsed_line_reason(std::string_view wrapped, InputFormat format, std::uint64_t number,
                           const Error& failure) {
  if (std::optional<Error> fault = json_line_fault(wrapped, format, number)) return *fault;
  return Error{"line " + std::to_string(number) + ": " + failure.message};
}

// Splits the bytes read of a text into lines and feeds each line's trials to the monitor.
class LineFeeder {
 public:
  LineFeeder(ResultsFileCursor& cursor, EarlyStopMonitor& monitor)
      : cursor_(cursor), monitor_(monitor) {}

  // Takes the complete lines of the text's pending bytes + `data`; what follows the last line
  // feed stays pending.
  void consume(ResultsText& text, std::string_view data) {
    if (cursor_.refusal) return;
    if (!text.pending.empty()) {
      const std::size_t end = data.find('\n');
      if (end == std::string_view::npos) {
        text.pending.append(data);
        return;
      }
      text.pending.append(data.substr(0, end));
      feed_line(text, text.pending);
      text.pending.clear();
      data.remove_prefix(end + 1);
    }
    while (true) {
      const void* found = std::memchr(data.data(), '\n', data.size());
      if (found == nullptr) break;
      const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
      feed_line(text, data.substr(0, end));
      data.remove_prefix(end + 1);
    }
    text.pending.append(data);
  }

  // The text's unterminated last line, on the final read.
  void finish(ResultsText& text) {
    std::string last = std::move(text.pending);
    text.pending.clear();
    feed_line(text, last);
  }

  // On the final read, after every text's last line: the spans of traces whose root never came
  // count as the whole file's reading counts them.
  void count_open_traces() {
    if (cursor_.refusal) return;
    if (Result<std::vector<EvalTrial>> rest = cursor_.traces.take_all(&embedded_catalog_rates);
        rest.ok() && !rest->empty()) {
      trials_ = std::move(rest).value();
      feed_trials();
    }
  }

  bool fed() const { return fed_; }

 private:
  void feed_line(ResultsText& text, std::string_view line) {
    if (cursor_.refusal) return;
    const std::uint64_t number = ++text.lines;
    if (number == 1) {
      // Text in UTF-16 or UTF-32 tells by its byte-order mark, which its first line holds whole
      // (no line feed comes before the mark's end).
      cursor_.refusal = wide_unicode_refusal(line);
      if (cursor_.refusal) return;
    }
    // A UTF-8 mark is no part of a trial: it opens a file, and every line that opened one of
    // the files joined into this one.
    line = without_byte_order_mark(line);
    wrapped_.clear();
    wrapped_ += '[';
    if (is_valid_utf8(line)) {
      wrapped_ += line;
    } else {
      wrapped_ += decode_utf8_lossy(std::string(line));
    }
    if (trim_white_space(std::string_view(wrapped_).substr(1)).empty()) return;
    wrapped_ += ']';
    trials_.clear();
    std::optional<Error> failure;
    const LineKind kind = read_trial_line(wrapped_, cursor_.format, cursor_.traces, trials_, failure);
    if (kind == LineKind::deferred) return;
    const bool trial_line = kind == LineKind::trials;
    // The first line tells whether the file is JSON Lines at all; a later line that holds no
    // trial is a stray log object or a heartbeat, and one that does not parse is told.
    if (!cursor_.json_lines) {
      if (!trial_line) {
        cursor_.refusal = not_json_lines(number, cursor_.format);
        return;
      }
      cursor_.json_lines = true;
    }
    if (kind == LineKind::unparsed) {
      ++cursor_.unparsed_lines;
      cursor_.unparsed_reasons.push_back(
          unparsed_line_reason(wrapped_, cursor_.format, number, failure.value()));
      return;
    }
    if (!trial_line) return;
    feed_trials();
  }

  void feed_trials() {
    for (const EvalTrial& trial : trials_) {
      feed_monitor_trial(monitor_, trial);
      note_if_uncounted(trial.config_id);
    }
    fed_ = true;
  }

  // The monitor counts the candidate's trials only; the candidate is known once a trial was fed.
  void note_if_uncounted(std::string_view config) {
    const std::optional<std::string>& candidate = monitor_.options().candidate_config_id;
    if (candidate && config == *candidate) return;
    if (cursor_.uncounted_seen.emplace(config).second) {
      cursor_.uncounted_configs.emplace_back(config);
    }
  }

  ResultsFileCursor& cursor_;
  EarlyStopMonitor& monitor_;
  std::string wrapped_;
  std::vector<EvalTrial> trials_;
  bool fed_ = false;
};

// Hands `feeder` block after block of `text` that `read_block` gives (the count of bytes, 0 at
// the end, -1 on failure), moving the text's offset past each, until the end, a failure or a
// refusal. A failed read's bytes were not taken: a regular file's are read again by the next
// call; blocks before it are taken, as if an earlier call had read them.
template <class ReadBlock>
void feed_blocks(ResultsFileCursor& cursor, ResultsText& text, LineFeeder& feeder,
                 const ReadBlock& read_block) {
  std::unique_ptr<char[]> buffer(new char[kReadBlock]);
  const std::span<char> block(buffer.get(), kReadBlock);
  while (!cursor.refusal) {
    const std::ptrdiff_t got = read_block(block);
    if (got < 0) cursor.read_error = errno;
    if (got <= 0) return;
    text.offset += static_cast<std::uint64_t>(got);
    feeder.consume(text, std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
}

// Reads a held file from its text's offset to its end, when it has grown past the offset (a
// file rewritten shorter is not read again until it grows past it).
void read_held_file(ResultsFileCursor& cursor, InputFile& file, ResultsText& text,
                    LineFeeder& feeder) {
  if (!file.update_size()) {
    cursor.read_error = errno;
    return;
  }
  if (text.offset >= file.size()) return;
  feed_blocks(cursor, text, feeder,
              [&](std::span<char> block) { return file.read_at(text.offset, block); });
}

// What another file at the path is to the one it replaced.
enum class Succession : std::uint8_t {
  undecided,  // all it holds so far is the start of the bytes read of the old one
  rewrite,    // it begins with the bytes read of the old one: read on from there
  new_file,   // read from its start
};

constexpr std::size_t kCompareBlock = 1 << 16;

// Compares the successor with the bytes read of the file at the path before it, from where the
// last look left off, a block at a time through both descriptors. With `decide`, a successor
// that is not (yet) as long as those bytes is a new file.
Succession compare_successor(ResultsFileCursor& cursor, bool decide) {
  InputFile& next = *cursor.successor;
  const std::uint64_t read = cursor.text.offset;
  if (read == 0) return Succession::new_file;  // nothing read of the old one to keep
  if (next.update_size()) {
    const std::uint64_t comparable = std::min(next.size(), read);
    std::unique_ptr<char[]> buffers(new char[2 * kCompareBlock]);
    while (cursor.successor_matched < comparable) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(kCompareBlock, comparable - cursor.successor_matched));
      const std::span<char> ours(buffers.get(), want);
      const std::span<char> theirs(buffers.get() + kCompareBlock, want);
      const std::ptrdiff_t got_next = next.read_at(cursor.successor_matched, theirs);
      const std::ptrdiff_t got_old = cursor.file->read_at(cursor.successor_matched, ours);
      if (got_next < 0 || got_old < 0) break;  // looked at again by the next read
      const auto same = static_cast<std::size_t>(std::min(got_next, got_old));
      if (std::memcmp(ours.data(), theirs.data(), same) != 0) return Succession::new_file;
      cursor.successor_matched += same;
      if (same < want) break;  // one of them is shorter than it was
    }
  }
  if (cursor.successor_matched == read) return Succession::rewrite;
  return decide ? Succession::new_file : Succession::undecided;
}

// Whether the path names one of the files held: the one at the path, the successor or one
// that was there before.
bool path_names_a_held_file(const ResultsFileCursor& cursor) {
  int look_error = 0;
  if (cursor.file->is_at(cursor.path, look_error)) return true;
  if (cursor.successor && cursor.successor->is_at(cursor.path, look_error)) return true;
  return std::any_of(cursor.earlier_files.begin(), cursor.earlier_files.end(),
                     [&](const HeldResultsFile& earlier) {
                       return earlier.file.is_at(cursor.path, look_error);
                     });
}

// Takes a regular file at the path that is none of the files held as the successor.
void look_for_successor(ResultsFileCursor& cursor) {
  if (path_names_a_held_file(cursor)) return;
  int open_error = 0;
  Result<InputFile> next =
      InputFile::open(cursor.path, open_error, InputFile::WriterWait::kNoWait);
  if (!next.ok()) {
    // Nothing there (moved away, and no new file yet) leaves the held ones to read; a file there
    // that cannot be opened (no descriptor left, each earlier file holding one) would go unread.
    if (open_error != ENOENT) cursor.read_error = open_error;
    return;
  }
  if (!next->is_regular()) return;  // nothing read so
  cursor.successor = std::move(*next);
  cursor.successor_matched = 0;
}

// Decides what the successor is, once it can be told (`decide`: now, whatever it holds), and
// makes it the file at the path: a rewrite takes the old one's place and text; a new file is
// read from its start, the old one held and read on before it (its unterminated last line
// taken first on the final read). Whether it was decided.
bool take_successor(ResultsFileCursor& cursor, LineFeeder& feeder, bool decide, bool final) {
  const Succession succession = compare_successor(cursor, decide);
  if (succession == Succession::undecided) return false;
  if (succession == Succession::new_file) {
    cursor.earlier_files.push_back({std::move(*cursor.file), std::exchange(cursor.text, {})});
    if (final) feeder.finish(cursor.earlier_files.back().text);
  }
  cursor.file = std::move(cursor.successor);
  cursor.successor.reset();
  cursor.successor_matched = 0;
  return true;
}

// The regular results file is held open from its first open: what the evaluation writes to it
// counts wherever the file is by the next read, moved (an archive folder) or removed. The files
// that were at the path before are read to their ends first, then the one there; then another
// file that has taken the path is looked at. A successor that is no longer at the path was
// there, and is decided by what it holds.
void read_regular_files(ResultsFileCursor& cursor, LineFeeder& feeder, bool final) {
  cursor.read_error = 0;
  for (HeldResultsFile& earlier : cursor.earlier_files) {
    read_held_file(cursor, earlier.file, earlier.text, feeder);
    if (final) feeder.finish(earlier.text);
  }
  read_held_file(cursor, *cursor.file, cursor.text, feeder);
  for (int look = 0; look < 2 && !cursor.refusal && cursor.read_error == 0; ++look) {
    if (!cursor.successor) look_for_successor(cursor);
    if (!cursor.successor) return;
    int look_error = 0;
    const bool still_there = cursor.successor->is_at(cursor.path, look_error);
    if (!take_successor(cursor, feeder, final || !still_there, final)) return;
    read_held_file(cursor, *cursor.file, cursor.text, feeder);
  }
}

// Reads a regular file from where its reading reached to its end, a FIFO or a pipe to its end
// when waits are allowed, or the FIFO held open as far as it has been written.
void read_appended(ResultsFileCursor& cursor, LineFeeder& feeder, bool final) {
  if (cursor.file) return read_regular_files(cursor, feeder, final);
  if (!cursor.fifo) {
    // Waiting for a FIFO's writer, or for the end of a pipe, ends with an interrupt of the
    // command.
    int error_number = 0;
    Result<InputFile> file = InputFile::open(
        cursor.path, error_number,
        cursor.never_wait ? InputFile::WriterWait::kNoWait : InputFile::WriterWait::kWait);
    cursor.read_error = error_number;
    if (!file.ok()) return;
    cursor.opened = true;
    if (!file->is_regular() && !file->is_pipe()) {
      // A folder opens, but holds no lines; a device is never read.
      struct stat info {};
      if (::stat(cursor.path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        cursor.read_error = EISDIR;
      }
      return;
    }
    if (!file->is_pipe()) {
      cursor.file = std::move(*file);
      return read_regular_files(cursor, feeder, final);
    }
    if (!cursor.never_wait) {
      // All of it, as a regular file is read whole: its writer never finds it without a reader.
      return feed_blocks(cursor, cursor.text, feeder,
                         [&](std::span<char> block) { return file->read_next(block); });
    }
    cursor.fifo = std::move(*file);
  }
  // The FIFO is read in one place: what the drains took out, and what came since, in order.
  drain_results_fifo(cursor);
  const std::string backlog = std::exchange(cursor.fifo_backlog, {});
  cursor.text.offset += backlog.size();
  feeder.consume(cursor.text, backlog);
}

// A first line still unfinished tells its encoding as soon as it holds a mark's bytes.
void look_at_unfinished_first_line(ResultsFileCursor& cursor, const ResultsText& text) {
  if (cursor.refusal || text.lines != 0 ||
      text.pending.size() < wide_unicode_start_bytes(text.pending)) {
    return;
  }
  cursor.refusal = wide_unicode_refusal(text.pending);
}

}  // namespace

void read_new_result_lines(ResultsFileCursor& cursor, EarlyStopMonitor& monitor,
                           EarlyStopDecision& decision, bool final) {
  if (cursor.refusal) return;
  LineFeeder feeder(cursor, monitor);
  read_appended(cursor, feeder, final);
  for (const HeldResultsFile& earlier : cursor.earlier_files) {
    look_at_unfinished_first_line(cursor, earlier.text);
  }
  look_at_unfinished_first_line(cursor, cursor.text);
  if (final) {
    feeder.finish(cursor.text);  // nothing after a refusal
    feeder.count_open_traces();
  }
  if (feeder.fed()) decision = current_early_stop_decision(monitor);
}

std::optional<Error> results_read_failure(const ResultsFileCursor& cursor) {
  if (cursor.read_error == 0) return std::nullopt;
  // Opened before, but not held open: what was written to it since is out of reach.
  if (cursor.read_error == ENOENT && cursor.opened) {
    return Error{std::string(kResultsFileGone)};
  }
  return Error{os_error_text(cursor.read_error)};
}

void drain_results_fifo(ResultsFileCursor& cursor) {
  if (!cursor.never_wait || cursor.refusal) return;
  if (!cursor.fifo) {
    // Looked at often: a stat is cheaper than an open, and opens nothing but a FIFO.
    struct stat info {};
    if (::stat(cursor.path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) return;
    int error_number = 0;
    Result<InputFile> file =
        InputFile::open(cursor.path, error_number, InputFile::WriterWait::kNoWait);
    if (!file.ok() || !file->is_pipe()) return;
    cursor.fifo = std::move(*file);
  }
  char block[65536];
  while (true) {
    const std::ptrdiff_t got = cursor.fifo->read_next(block);
    if (got <= 0) return;
    cursor.fifo_backlog.append(block, static_cast<std::size_t>(got));
  }
}

JsonValue watch_status_json(std::uint64_t candidate_trials, EarlyStopAction action,
                            bool exited_by_itself, int exit_code, std::string finished_at) {
  JsonValue o = JsonValue::object();
  o.reserve(4);
  o.set("complete", JsonValue::boolean(action == EarlyStopAction::CONTINUE && exited_by_itself &&
                                       exit_code == 0));
  o.set("action", to_string(action));
  o.set("candidateTrials", JsonValue::unsigned_integer(candidate_trials));
  o.set("finishedAt", std::move(finished_at));
  return o;
}

Result<void> write_watch_status_file(const std::optional<std::string>& path,
                                     std::uint64_t candidate_trials, EarlyStopAction action,
                                     bool exited_by_itself, int exit_code,
                                     const WriteOptions& options) {
  if (!path) return Result<void>::success();
  std::string text = to_json_text(
      watch_status_json(candidate_trials, action, exited_by_itself, exit_code,
                        format_now_rfc3339()),
      /*pretty=*/true);
  text += '\n';
  Result<void> written = write_file_atomic(*path, text, options);
  if (!written.ok()) {
    return Error{"Could not write status file " + *path + ": " + written.error().message};
  }
  return written;
}

}  // namespace quarvel
