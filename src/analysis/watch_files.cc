// Reading the growing results file of a watched run, and writing its status file.
#include "analysis/watch_files.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/time_text.h"
#include "common/utf8.h"
#include "importers/eval_text.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {
namespace {

constexpr std::size_t kReadBlock = 1 << 20;

// Splits the bytes read into lines and feeds each line's trials to the monitor.
class LineFeeder {
 public:
  LineFeeder(ResultsFileCursor& cursor, EarlyStopMonitor& monitor)
      : cursor_(cursor), monitor_(monitor) {}

  // Takes the complete lines of `pending` + `data`; what follows the last line feed stays
  // pending.
  void consume(std::string_view data) {
    if (cursor_.refusal) return;
    if (!cursor_.pending.empty()) {
      const std::size_t end = data.find('\n');
      if (end == std::string_view::npos) {
        cursor_.pending.append(data);
        return;
      }
      cursor_.pending.append(data.substr(0, end));
      feed_line(cursor_.pending);
      cursor_.pending.clear();
      data.remove_prefix(end + 1);
    }
    while (true) {
      const void* found = std::memchr(data.data(), '\n', data.size());
      if (found == nullptr) break;
      const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
      feed_line(data.substr(0, end));
      data.remove_prefix(end + 1);
    }
    cursor_.pending.append(data);
  }

  // The unterminated last line, on the final read.
  void finish() {
    std::string last = std::move(cursor_.pending);
    cursor_.pending.clear();
    feed_line(last);
  }

  bool fed() const { return fed_; }

 private:
  void feed_line(std::string_view line) {
    if (cursor_.refusal) return;
    if (!cursor_.first_line_taken) {
      cursor_.first_line_taken = true;
      // Text in UTF-16 or UTF-32 tells by its byte-order mark, which its first line holds whole
      // (no line feed comes before the mark's end).
      cursor_.refusal = wide_unicode_refusal(line);
      if (cursor_.refusal) return;
      line = without_byte_order_mark(line);  // a UTF-8 mark is no part of the first trial
    }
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
    if (!append_eval_text(wrapped_, cursor_.format, std::nullopt, &embedded_catalog_rates, trials_).ok()) return;
    for (const EvalTrial& trial : trials_) feed_monitor_trial(monitor_, trial);
    if (!trials_.empty()) fed_ = true;
  }

  ResultsFileCursor& cursor_;
  EarlyStopMonitor& monitor_;
  std::string wrapped_;
  std::vector<EvalTrial> trials_;
  bool fed_ = false;
};

// Hands `feeder` block after block of the regular file from the cursor's offset to its end,
// moving the offset past each. A failed read ends the reading: its bytes were not taken, so the
// next call reads them again; blocks before it are taken, as if an earlier call had read them.
void feed_blocks(ResultsFileCursor& cursor, LineFeeder& feeder, const InputFile& file) {
  std::unique_ptr<char[]> buffer(new char[kReadBlock]);
  const std::span<char> block(buffer.get(), kReadBlock);
  while (true) {
    const std::ptrdiff_t got = file.read_at(cursor.offset, block);
    if (got <= 0) return;
    cursor.offset += static_cast<std::uint64_t>(got);
    feeder.consume(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
}

// Reads a regular file from the cursor's offset to its end, or the FIFO held open as far as it
// has been written.
void read_appended(ResultsFileCursor& cursor, LineFeeder& feeder) {
  if (!cursor.fifo) {
    // Waiting for a FIFO's writer ends with an interrupt of the command.
    int error_number = 0;
    Result<InputFile> file = InputFile::open(
        cursor.path, error_number,
        cursor.never_wait ? InputFile::WriterWait::kNoWait : InputFile::WriterWait::kWait);
    if (!file.ok()) return;
    if (!cursor.never_wait || !file->is_pipe()) {
      if (cursor.offset >= file->size()) return;  // also anything but a regular file
      return feed_blocks(cursor, feeder, *file);
    }
    cursor.fifo = std::move(*file);
  }
  // The FIFO is read in one place: what the drains took out, and what came since, in order.
  drain_results_fifo(cursor);
  const std::string backlog = std::exchange(cursor.fifo_backlog, {});
  cursor.offset += backlog.size();
  feeder.consume(backlog);
}

}  // namespace

void read_new_result_lines(ResultsFileCursor& cursor, EarlyStopMonitor& monitor,
                           EarlyStopDecision& decision, bool final) {
  if (cursor.refusal) return;
  LineFeeder feeder(cursor, monitor);
  read_appended(cursor, feeder);
  // A first line still unfinished tells its encoding as soon as it holds a mark's bytes.
  if (!cursor.first_line_taken && cursor.pending.size() >= kWideByteOrderMarkBytes) {
    cursor.refusal = wide_unicode_refusal(cursor.pending);
    if (cursor.refusal) return;
  }
  if (final) feeder.finish();
  if (feeder.fed()) decision = current_early_stop_decision(monitor);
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
