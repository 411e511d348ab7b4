// Loading trial files: read, decode, parse, join; large native files in stretches on several
// threads.
#include "importers/trial_loading.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "common/file_io.h"
#include "common/interrupt_poll.h"
#include "common/json_reader.h"
#include "common/number_text.h"
#include "common/parallel.h"
#include "common/utf8.h"
#include "importers/eval_text.h"
#include "importers/internal/export_readers.h"
#include "importers/internal/native_text.h"
#include "importers/internal/stretch_boundaries.h"
#include "importers/path_expansion.h"

namespace quarvel {
namespace {

using detail::ArrayStretchBounds;
using detail::FileFailure;
using detail::NativeTextReaders;
using detail::StretchBytes;
using detail::StretchPlan;
using FileResult = Result<void, FileFailure>;

FileFailure os_failure(int error_number) {
  return {LoadStage::read, os_error_text(error_number), error_number};
}

FileResult as_parse_result(const Result<void>& parsed) {
  if (parsed.ok()) return FileResult::success();
  return FileFailure{LoadStage::parse, parsed.error().message, 0};
}

FileFailure stopped() { return {LoadStage::stopped, {}, 0}; }

// Digests a batch and hands its piece on.
FileResult hand_on(std::vector<EvalTrial>&& batch, const TrialDigest& digest,
                   const TrialPieceSink& take) {
  if (batch.empty()) return FileResult::success();
  if (!take(digest(std::move(batch)))) return stopped();
  return FileResult::success();
}

// ---- The full reader's road, for what the fields-only reading leaves to it ----

// append_eval_text of a whole file's text, which it owns: once the JSON document is parsed the
// text is released, so the text and the finished trials are never held together.
Result<void> append_whole_text(std::string&& text, std::size_t offset, InputFormat format,
                               SpanRateSource span_rates, std::vector<EvalTrial>& out,
                               SkippedRecords& skipped) {
  std::string_view view = std::string_view(text).substr(offset);
  FormatDetection detection;
  detection.format = format;
  if (format == InputFormat::auto_detect) {
    detection = detect_input_format(view);
    if (detection.failure) return std::move(*detection.failure);
  } else if (format != InputFormat::csv) {
    Result<JsonValue> parsed = parse_json_text(view);
    if (!parsed.ok()) return parsed.error();
    detection.document.emplace(std::move(parsed).value());
  }
  if (!detection.document) {
    return append_detected_text(view, std::move(detection), span_rates, out, &skipped);
  }
  std::string().swap(text);
  return append_detected_text(std::string_view(), std::move(detection), span_rates, out,
                              &skipped);
}

// A whole file's raw bytes by the full reader: decoded (lossy or strict), the byte-order mark
// dropped, parsed whole.
FileResult read_text_fully(std::string&& text, const TrialLoadOptions& options,
                           std::vector<EvalTrial>& out, SkippedRecords& skipped) {
  if (options.utf8 == Utf8Decoding::lossy) {
    text = decode_utf8_lossy(std::move(text));
  } else if (!is_valid_utf8(text)) {
    return detail::invalid_utf8_failure();
  }
  const std::size_t offset = text.size() - without_byte_order_mark(text).size();
  const std::size_t before = out.size();
  FileResult done = as_parse_result(append_whole_text(std::move(text), offset, options.format,
                                                      options.span_rates, out, skipped));
  if (done.ok()) detail::drop_unkept_parts(options, std::span<EvalTrial>(out).subspan(before));
  return done;
}

// ---- Checking UTF-8 a block at a time ----

// Whether the blocks fed to it, joined, are well-formed UTF-8.
class Utf8Check {
 public:
  bool feed(std::string_view block) {
    if (!pending_.empty()) {
      pending_.append(block);
      block = pending_;
    }
    const std::size_t bad = first_invalid_utf8(block);
    bool ok = true;
    std::string rest;
    if (bad < block.size()) {
      // Only a sequence cut short by the end of the block may continue in the next one.
      std::size_t subpart = 0;
      utf8_sequence_length(block, bad, subpart);
      const bool cut = bad + subpart == block.size() &&
                       utf8_lead_length(static_cast<unsigned char>(block[bad])) > subpart;
      if (cut) {
        rest.assign(block.substr(bad));
      } else {
        ok = false;
      }
    }
    pending_ = std::move(rest);
    return ok;
  }
  bool finish() const { return pending_.empty(); }

 private:
  std::string pending_;
};

// Whether a regular file is well-formed UTF-8 from `offset` on, its earlier bytes being so and
// ending with a whole character.
Result<bool, FileFailure> valid_utf8_from(const InputFile& file, std::uint64_t offset) {
  Utf8Check check;
  std::string block(1u << 20, '\0');
  while (offset < file.size()) {
    const std::ptrdiff_t got = file.read_at(offset, block);
    if (got < 0) return os_failure(errno);
    if (got == 0) break;
    if (!check.feed(std::string_view(block.data(), static_cast<std::size_t>(got)))) return false;
    offset += static_cast<std::uint64_t>(got);
  }
  return check.finish();
}

// ---- The calling thread's road: pipes, small files, and what the threads could not do ----

// Reads the rest of a file (of any kind) into `text`.
FileResult read_rest(InputFile& file, std::string& text) {
  if (file.is_regular()) text.reserve(static_cast<std::size_t>(file.size()));
  std::string block(1u << 16, '\0');
  for (;;) {
    const std::ptrdiff_t got = file.read_next(block);
    if (got < 0) return os_failure(errno);
    if (got == 0) return FileResult::success();
    text.append(block.data(), static_cast<std::size_t>(got));
  }
}

// A JSON Lines file from its current position, after the bytes of `head` already read, a block of
// whole lines at a time, each block's piece handed on as soon as it is read.
FileResult read_json_lines_in_blocks(InputFile& file, std::string&& head,
                                     NativeTextReaders& readers, const TrialDigest& digest,
                                     const TrialPieceSink& take, SkippedRecords& skipped) {
  const TrialLoadOptions& options = readers.options();
  std::size_t block_bytes = std::max<std::size_t>(options.parallel.stretch_bytes, 1);
  // A small file needs no more than its size (and one byte to see its end).
  if (file.is_regular()) {
    block_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, file.size() + 1));
  }
  std::string block(block_bytes, '\0');
  std::string carry = std::move(head);  // the start of a line that the last block cut
  bool first = true;
  std::uint64_t line_number = 1;  // the file's number of the next block's first line
  // A file that is no UTF-8 fails as such in strict decoding, wherever its first parse failure
  // lies: the failing block and the rest of the file are checked (the blocks before it read as
  // sound text).
  auto strict_failure = [&](FileFailure failure, std::string_view lines,
                            std::string_view unread) -> FileResult {
    if (options.utf8 != Utf8Decoding::strict || failure.stage != LoadStage::parse) return failure;
    Utf8Check utf8;
    bool valid = utf8.feed(lines) && utf8.feed(unread);
    while (valid) {
      const std::ptrdiff_t got = file.read_next(block);
      if (got < 0) return os_failure(errno);
      if (got == 0) break;
      valid = utf8.feed(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
    if (!valid || !utf8.finish()) return detail::invalid_utf8_failure();
    return failure;
  };
  for (bool done = false; !done;) {
    const std::ptrdiff_t got = file.read_next(block);
    if (got < 0) return os_failure(errno);
    done = got == 0;
    std::string_view fresh(block.data(), static_cast<std::size_t>(got));
    // The lines that end in this block (all that is left, at the end).
    std::size_t cut = fresh.size();
    if (!done) {
      const std::size_t feed = fresh.rfind('\n');
      if (feed == std::string_view::npos) {
        carry.append(fresh);
        continue;
      }
      cut = feed + 1;
    }
    auto text = std::make_shared<std::string>();
    text->reserve(carry.size() + cut);
    text->append(carry);
    text->append(fresh.substr(0, cut));
    carry.assign(fresh.substr(cut));
    std::string_view lines = *text;
    if (first) lines = without_byte_order_mark(lines);
    first = false;
    std::vector<EvalTrial> batch;
    const std::shared_ptr<const std::string> bytes = std::move(text);
    FileResult read = detail::read_json_lines(lines, line_number, bytes, readers, batch, skipped);
    if (!read.ok()) return strict_failure(read.error(), lines, carry);
    if (FileResult handed = hand_on(std::move(batch), digest, take); !handed.ok()) return handed;
  }
  return FileResult::success();
}

// A whole document by the calling thread, after the bytes of `head` already read: a native array
// through the fields-only reader, else (or when that is unsure) the full reader.
FileResult read_document(InputFile& file, std::string&& head, NativeTextReaders& readers,
                         const TrialDigest& digest, const TrialPieceSink& take,
                         SkippedRecords& skipped) {
  const TrialLoadOptions& options = readers.options();
  auto text = std::make_shared<std::string>(std::move(head));
  if (FileResult read = read_rest(file, *text); !read.ok()) return read;
  std::vector<EvalTrial> batch;
  if (detail::reads_native_text(options.format)) {
    const std::shared_ptr<const std::string> bytes = text;
    SkippedRecords fast_skipped;
    if (detail::read_array_stretch(without_byte_order_mark(*bytes), {.first = true, .last = true},
                                   bytes, readers, batch, fast_skipped)) {
      skipped.add(std::move(fast_skipped));
      return hand_on(std::move(batch), digest, take);
    }
    batch.clear();
  }
  FileResult done = read_text_fully(std::move(*text), options, batch, skipped);
  if (!done.ok()) return done;
  return hand_on(std::move(batch), digest, take);
}

// ---- The threads' road: a large regular native file in stretches ----
//
// The stretches (stretch_boundaries.h) are read on several threads and taken in file order by
// the calling thread. A JSON Lines stretch runs from line start to line start. An array's
// stretches are found first, by passes over the document's structure on every thread, each
// from just past a comma of the array to the next one's start: the stretches tile the file, and
// each element is read once, by the thread of the stretch it starts in. Should a stretch not read
// as a run of whole elements (text that is no JSON gives wrong bounds), or hold anything the
// fields-only reading is unsure of, the calling thread reads the document whole, so that the
// trials and the failure are those of the one-thread reading.

// What became of one stretch.
struct StretchResult {
  enum class Outcome : std::uint8_t {
    read,    // read to its end (its piece made, unless it held no trial)
    failed,  // a failure of the file: a read error, or a JSON Lines line that fails
    unsure,  // an array stretch that is no run of whole elements, or that the fields-only
             // reading is unsure of
  };
  Outcome outcome = Outcome::read;
  bool empty = false;  // no boundary in its share: the stretch before reads it
  std::unique_ptr<TrialPiece> piece;
  std::optional<FileFailure> failure;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  // JSON Lines: the lines read, those before a failing line; and the line that fails to parse,
  // which the thread could not number in the file (the lines before the stretch are counted
  // only as the stretches are taken).
  std::uint64_t lines = 0;
  std::shared_ptr<const std::string> failing_line;
  SkippedRecords skipped;  // the records of its lines or elements that hold no trial
};

// The line of `text` that follows its first `feeds` line feeds.
std::string_view line_after(std::string_view text, std::uint64_t feeds) {
  for (; feeds > 0; --feeds) text.remove_prefix(text.find('\n') + 1);
  return text.substr(0, text.find('\n'));
}

// What a thread keeps from one stretch to the next: the read buffer (unless the trials keep
// their bytes) and the batch list, whose room a digest that leaves the list alone gives back.
struct ThreadScratch {
  std::string buffer;
  std::vector<EvalTrial> batch;
};

// A buffer for bytes that trials may view: a fresh one of their own when they keep their
// sources (`owned` holds it then), else the scratch one.
std::string& buffer_for(const TrialLoadOptions& options, std::string& scratch,
                        std::shared_ptr<std::string>& owned) {
  return options.keep_sources ? *(owned = std::make_shared<std::string>()) : scratch;
}

// Reads and digests one stretch on the thread that runs it: JSON Lines stretch `index` of the
// plan, or the array stretch within `bounds` when given.
StretchResult read_one_stretch(const InputFile& file, std::size_t index, const StretchPlan& plan,
                               const ArrayStretchBounds* bounds, NativeTextReaders& readers,
                               ThreadScratch& scratch, const TrialDigest& digest) {
  using Outcome = StretchResult::Outcome;
  const TrialLoadOptions& options = readers.options();
  StretchResult result;
  std::shared_ptr<std::string> owned;
  if (bounds != nullptr && bounds->empty) {
    result.empty = true;
    return result;
  }
  StretchBytes stretch(file, buffer_for(options, scratch.buffer, owned));
  std::vector<EvalTrial>& batch = scratch.batch;
  batch.clear();
  if (bounds != nullptr ? !stretch.read_range(bounds->start, bounds->end)
                        : !stretch.read_lines(plan, index)) {
    result.outcome = Outcome::failed;
    result.failure = os_failure(errno);
    return result;
  }
  result.empty = stretch.empty();
  if (result.empty) return result;
  result.start = stretch.start();
  result.end = stretch.end();
  const std::shared_ptr<const std::string> bytes = std::move(owned);
  std::string_view text = stretch.text();
  if (stretch.start() == 0) text = without_byte_order_mark(text);
  if (options.parallel.bytes_read != nullptr) {
    options.parallel.bytes_read->fetch_add(stretch.end() - stretch.start(),
                                           std::memory_order_relaxed);
  }
  if (bounds == nullptr) {
    std::uint64_t line_number = 1;
    FileResult read =
        detail::read_json_lines(text, line_number, bytes, readers, batch, result.skipped);
    result.lines = line_number - 1;
    if (!read.ok()) {
      result.outcome = Outcome::failed;
      result.failure = read.error();
      if (read.error().stage == LoadStage::parse) {
        result.failing_line = std::make_shared<const std::string>(line_after(text, result.lines));
      }
      batch.clear();
      return result;
    }
  } else {
    // A stretch starts just past a comma: the element after it may follow white space.
    if (stretch.start() > 0) text.remove_prefix(skip_json_white_space(text, 0));
    if (!detail::read_array_stretch(text, {.first = stretch.start() == 0, .last = stretch.last()},
                                    bytes, readers, batch, result.skipped)) {
      result.outcome = Outcome::unsure;
      result.skipped = SkippedRecords();
      batch.clear();
      return result;
    }
  }
  if (!batch.empty()) result.piece = digest(std::move(batch));
  batch.clear();  // what the digest left behind goes here, on this thread
  return result;
}

// A large regular file on several threads. A JSON Lines stretch's piece is handed on as soon
// as those before it are; an array's too when the caller can take pieces back (`retract`),
// else only once the whole array is read (an array that does not parse may be CSV to the full
// reader).
class StretchReading {
 public:
  StretchReading(const InputFile& file, bool json_lines, const TrialLoadOptions& options,
                 const TrialDigest& digest, const TrialPieceSink& take,
                 const TrialPieceRetraction& retract, SkippedRecords& skipped)
      : file_(file),
        json_lines_(json_lines),
        options_(options),
        digest_(digest),
        take_(take),
        retract_(retract),
        skipped_(skipped),
        threads_(options.parallel.threads != 0 ? options.parallel.threads
                                               : usable_processor_count()),
        plan_(file.size(), options.parallel.stretch_bytes, threads_),
        workers_(std::min(plan_.count(), threads_)),
        readers_(std::max<std::size_t>(workers_, 1)),
        scratch_(readers_.size()),
        results_(plan_.count()),
        finished_(new std::atomic<bool>[plan_.count()]()),
        first_stop_(plan_.count()) {}

  // The file's result; nothing when the calling thread is to read it whole instead (the pieces
  // handed on have been taken back then).
  std::optional<FileResult> run() {
    if (!json_lines_ && !detail::find_array_stretches(file_, plan_, threads_, bounds_,
                                                      options_.parallel.bytes_scanned)) {
      return FileResult(os_failure(errno));
    }
    run_tasks(
        plan_.count(), workers_,
        [this](std::size_t index, std::size_t worker) {
          releasing_on_throw([&] { read_stretch(index, worker); });
        },
        [this] { releasing_on_throw([&] { settle(false); }); });
    return finish();
  }

 private:
  // What the calling thread's settling has come to.
  enum class State : std::uint8_t {
    settling,  // taking stretches as they are read
    whole,     // the document is to be read whole
    failed,    // the file failed: `failure_`
    stopped,   // the sink asked to stop
  };

  // ---- On every thread ----

  // A task: reads stretch `index` unless it lies beyond a stop. Threads other than the calling
  // one, which settles the stretches, keep within two rounds of stretches (and two more) ahead of
  // it, so that the work that may be dropped, and the pieces that wait to be taken, stay few.
  void read_stretch(std::size_t index, std::size_t worker) {
    if (worker != 0) {
      const std::size_t window = 2 * workers_ + 2;
      std::unique_lock<std::mutex> hold(lock_);
      moved_.wait(hold, [&] { return index < next_ + window || index > first_stop_.load(); });
    }
    if (index <= first_stop_.load(std::memory_order_relaxed)) {
      if (!readers_[worker]) readers_[worker] = std::make_unique<NativeTextReaders>(options_);
      results_[index] =
          read_one_stretch(file_, index, plan_, json_lines_ ? nullptr : &bounds_[index],
                           *readers_[worker], scratch_[worker], digest_);
      if (results_[index].outcome == StretchResult::Outcome::failed) stop_from(index);
    }
    finished_[index].store(true, std::memory_order_release);
    // A thread's last stretch: it gives its room back itself, so that the calling thread is
    // not left to free every thread's at the end.
    if (index + workers_ >= plan_.count()) {
      scratch_[worker] = ThreadScratch();
      readers_[worker].reset();
    }
  }

  // The stretches after `index` need no reading.
  void stop_from(std::size_t index) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (index < first_stop_.load()) first_stop_.store(index);
    moved_.notify_all();  // threads waiting for a stretch beyond it need wait no longer
  }

  // A task or the settling that throws (out of memory) first lets every waiting thread go.
  template <class Body>
  void releasing_on_throw(Body&& body) {
    try {
      body();
    } catch (...) {
      stop_from(0);
      throw;
    }
  }

  // ---- On the calling thread ----

  // Settles the stretches that are read, in order (all of them once every task is done).
  void settle(bool all_done) {
    while (state_ == State::settling && next_ < plan_.count() && next_ <= first_stop_.load() &&
           (all_done || finished_[next_].load(std::memory_order_acquire))) {
      if (!settle_stretch(results_[next_])) return;
      const std::lock_guard<std::mutex> hold(lock_);
      ++next_;
      moved_.notify_all();
    }
  }

  // Takes one stretch where the taken ones end; false when the settling ends.
  bool settle_stretch(StretchResult& result) {
    if (result.outcome == StretchResult::Outcome::failed) {
      FileFailure failure = std::move(*result.failure);
      if (result.failing_line) {
        failure = numbered_line_failure(result.failing_line, lines_taken_ + result.lines + 1,
                                        std::move(failure));
      }
      fail(std::move(failure), result.start);
      return false;
    }
    if (result.empty) return true;
    // An array's stretches meet, unless the file has changed since they were found.
    if (!json_lines_ &&
        (result.outcome == StretchResult::Outcome::unsure || result.start != taken_to_)) {
      return read_whole();
    }
    taken_to_ = result.end;
    lines_taken_ += result.lines;
    skipped_.add(std::move(result.skipped));
    return hand_on(std::move(result.piece));
  }

  // The failure of a JSON Lines line that failed in its stretch, which is read again as line
  // `number` of the file, so that the failure tells its place in the file.
  FileFailure numbered_line_failure(const std::shared_ptr<const std::string>& line,
                                    std::uint64_t number, FileFailure&& failure) {
    NativeTextReaders readers(options_);
    std::vector<EvalTrial> trials;
    SkippedRecords skipped;
    const FileResult again =
        detail::read_json_lines(*line, number, line, readers, trials, skipped);
    return again.ok() ? std::move(failure) : again.error();
  }

  // Hands a piece on, or keeps it for the end; false when the sink says stop.
  bool hand_on(std::unique_ptr<TrialPiece>&& piece) {
    if (!piece) return true;
    if (!hands_on_early()) {
      kept_.push_back(std::move(piece));
      return true;
    }
    ++handed_;
    if (take_(std::move(piece))) return true;
    state_ = State::stopped;
    stop_from(0);
    return false;
  }

  // Whether pieces are handed on as the stretches are taken: a JSON Lines file's always, an
  // array's when the caller can take them back.
  bool hands_on_early() const { return json_lines_ || static_cast<bool>(retract_); }

  // The calling thread is to read the document whole.
  bool read_whole() {
    state_ = State::whole;
    stop_from(next_);
    return false;
  }

  void fail(FileFailure failure, std::uint64_t from) {
    state_ = State::failed;
    failure_ = std::move(failure);
    failure_from_ = from;
  }

  // Once every task is done: the file's result.
  std::optional<FileResult> finish() {
    settle(true);
    switch (state_) {
      case State::stopped:
        return FileResult(stopped());
      case State::failed:
        return FileResult(failure());
      case State::whole:
      case State::settling:
        break;
    }
    // A JSON Lines file is read when every stretch is taken, an array when the stretches taken
    // run to its end.
    const bool read = state_ == State::settling &&
                      (json_lines_ ? next_ == plan_.count() : taken_to_ == file_.size());
    if (!read) {
      if (handed_ > 0 && !retract_(handed_)) return FileResult(stopped());
      return std::nullopt;
    }
    for (std::unique_ptr<TrialPiece>& piece : kept_) {
      if (!take_(std::move(piece))) return FileResult(stopped());
    }
    return FileResult::success();
  }

  // The file's failure. A file that is no UTF-8 fails as such, wherever the first parse
  // failure lies: what lies before the failing stretch read as sound text.
  FileFailure failure() {
    if (options_.utf8 == Utf8Decoding::strict && failure_->stage == LoadStage::parse) {
      Result<bool, FileFailure> valid = valid_utf8_from(file_, failure_from_);
      if (!valid.ok()) return valid.error();
      if (!*valid) return detail::invalid_utf8_failure();
    }
    return std::move(*failure_);
  }

  const InputFile& file_;
  const bool json_lines_;
  const TrialLoadOptions& options_;
  const TrialDigest& digest_;
  const TrialPieceSink& take_;
  const TrialPieceRetraction& retract_;
  SkippedRecords& skipped_;  // of the stretches taken
  const std::size_t threads_;
  const StretchPlan plan_;
  const std::size_t workers_;
  std::vector<ArrayStretchBounds> bounds_;  // an array's: each stretch's, found first

  // Each thread's own.
  std::vector<std::unique_ptr<NativeTextReaders>> readers_;
  std::vector<ThreadScratch> scratch_;
  // Written by the thread that reads a stretch, read by the calling thread once it is finished.
  std::vector<StretchResult> results_;
  std::unique_ptr<std::atomic<bool>[]> finished_;

  // Shared, under lock_: the stretches before `next_` are settled; those after `first_stop_`
  // need no reading.
  std::mutex lock_;
  std::condition_variable moved_;
  std::size_t next_ = 0;
  std::atomic<std::size_t> first_stop_;

  // The calling thread's.
  State state_ = State::settling;
  std::uint64_t taken_to_ = 0;     // the stretches taken run up to here
  std::uint64_t lines_taken_ = 0;  // JSON Lines: the lines of the stretches taken
  std::size_t handed_ = 0;  // pieces handed on
  std::vector<std::unique_ptr<TrialPiece>> kept_;  // pieces that wait for the end
  std::optional<FileFailure> failure_;
  std::uint64_t failure_from_ = 0;  // where the failing stretch or run starts
};

// A large regular native file in stretches on several threads, when its head allows: its
// result, or nothing when the calling thread is to read it whole instead.
std::optional<FileResult> read_in_stretches(const InputFile& file, bool json_lines,
                                            const TrialLoadOptions& options,
                                            const TrialDigest& digest,
                                            const TrialPieceSink& take,
                                            const TrialPieceRetraction& retract,
                                            SkippedRecords& skipped) {
  if (!json_lines) {
    std::string head(
        static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), detail::kStretchHeadBytes)),
        '\0');
    const std::ptrdiff_t got = file.read_at(0, head);
    if (got < 0) return FileResult(os_failure(errno));
    if (!detail::opens_array_of_objects(
            std::string_view(head).substr(0, static_cast<std::size_t>(got)))) {
      return std::nullopt;
    }
  }
  return StretchReading(file, json_lines, options, digest, take, retract, skipped).run();
}

// One file's trials, digested into pieces that are handed to `take` in order, its records that
// hold no trial counted into `skipped`.
FileResult read_file_records(const std::string& path, const TrialLoadOptions& options,
                             const TrialDigest& digest, const TrialPieceSink& take,
                             const TrialPieceRetraction& retract, SkippedRecords& skipped) {
  const bool json_lines = lowercase_extension(path) == "jsonl";
  int error_number = 0;
  Result<InputFile> opened = InputFile::open(path, error_number);
  if (!opened.ok()) return FileFailure{LoadStage::read, opened.error().message, error_number};
  InputFile& file = *opened;
  std::string head;  // a pipe's first bytes, read ahead
  if (FileResult start = detail::check_text_start(file, head); !start.ok()) return start;
  if (file.is_regular() && file.size() >= options.parallel.min_file_bytes &&
      (json_lines || detail::reads_native_text(options.format))) {
    if (std::optional<FileResult> done =
            read_in_stretches(file, json_lines, options, digest, take, retract, skipped)) {
      return std::move(*done);
    }
    skipped = SkippedRecords();  // counted again by the whole reading
    // The calling thread reads the file again, from its start.
    Result<InputFile> again = InputFile::open(path, error_number);
    if (!again.ok()) return FileFailure{LoadStage::read, again.error().message, error_number};
    file = std::move(*again);
  }
  NativeTextReaders readers(options);
  if (json_lines) {
    return read_json_lines_in_blocks(file, std::move(head), readers, digest, take, skipped);
  }
  return read_document(file, std::move(head), readers, digest, take, skipped);
}

// read_file_records, refusing a file whose records all hold no trial (no_trial_refusal); the
// records skipped beside trials are added to the options' count.
FileResult read_file_pieces(const std::string& path, const TrialLoadOptions& options,
                            const TrialDigest& digest, const TrialPieceSink& take,
                            const TrialPieceRetraction& retract) {
  SkippedRecords skipped;
  bool trials = false;  // a piece holds at least one: empty batches make none
  const TrialPieceSink taking = [&](std::unique_ptr<TrialPiece>&& piece) {
    trials = true;
    return take(std::move(piece));
  };
  FileResult read = read_file_records(path, options, digest, taking, retract, skipped);
  if (!read.ok()) return read;
  if (!skipped.held.empty()) {
    // The records of other tools that the lines held, each tool's read together.
    std::vector<EvalTrial> batch;
    FileResult held =
        as_parse_result(append_held_records(std::move(skipped.held), options.span_rates, batch));
    if (!held.ok()) return held;
    detail::drop_unkept_parts(options, batch);
    if (FileResult handed = hand_on(std::move(batch), digest, taking); !handed.ok()) return handed;
  }
  return as_parse_result(skipped.settle(trials, options.skipped_records));
}

// A file's failure with its path put to it as the options ask.
TrialLoadError file_error(FileFailure failure, const std::string& path, std::size_t file_count,
                          ErrorPaths error_paths) {
  Error error{std::move(failure.message)};
  switch (error_paths) {
    case ErrorPaths::when_several_files:
      if (file_count > 1) error = error.with_context(path);
      break;
    case ErrorPaths::on_read_failures:
      if (failure.stage != LoadStage::read) break;
      if (failure.os_error != 0) {
        error.message += " (os error ";
        error.message += integer_text(failure.os_error);
        error.message += ')';
      }
      error = error.with_context(path);
      break;
  }
  return {failure.stage, std::move(error.message)};
}

// A batch as its own piece: the loads that keep every trial.
struct BatchPiece final : TrialPiece {
  explicit BatchPiece(std::vector<EvalTrial>&& trials) : trials(std::move(trials)) {}
  std::vector<EvalTrial> trials;
};

std::unique_ptr<TrialPiece> keep_batch(std::vector<EvalTrial>&& batch) {
  return std::make_unique<BatchPiece>(std::move(batch));
}

std::vector<EvalTrial>& trials_of(TrialPiece& piece) { return static_cast<BatchPiece&>(piece).trials; }

}  // namespace

Result<void, TrialLoadError> load_trial_pieces(std::span<const std::string> inputs,
                                               const TrialLoadOptions& options,
                                               const TrialDigest& digest,
                                               const TrialPieceSink& take,
                                               const TrialPieceRetraction& retract) {
  Result<std::vector<std::string>> paths = expand_input_paths(inputs);
  if (!paths.ok()) return TrialLoadError{LoadStage::expand, paths.error().message};
  for (const std::string& path : *paths) {
    FileResult loaded = read_file_pieces(path, options, digest, take, retract);
    if (!loaded.ok()) {
      if (loaded.error().stage == LoadStage::stopped) return TrialLoadError{LoadStage::stopped, {}};
      return file_error(loaded.error(), path, paths->size(), options.error_paths);
    }
  }
  return Result<void, TrialLoadError>::success();
}

Result<void> append_json_lines_text(std::string_view text, InputFormat format,
                                    SpanRateSource span_rates,
                                    std::vector<EvalTrial>& out, std::uint64_t* skipped) {
  std::string wrapped;
  const std::size_t before = out.size();
  SkippedRecords skipped_records;
  InterruptPoll poll;
  for (std::uint64_t line_number = 1; !text.empty(); ++line_number) {
    if (poll.interrupted()) return interrupted_error();
    const std::size_t end = std::min(text.find('\n'), text.size());
    Result<void> done = detail::append_json_line(text.substr(0, end), line_number, format,
                                                 wrapped, out, skipped_records);
    if (!done.ok()) return done;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  if (Result<void> held = append_held_records(std::move(skipped_records.held), span_rates, out);
      !held.ok()) {
    out.resize(before);
    return held;
  }
  return skipped_records.settle(out.size() > before, skipped);
}

Result<std::vector<EvalTrial>, TrialLoadError> load_trial_files(
    std::span<const std::string> inputs, const TrialLoadOptions& options) {
  // The pieces of all files, joined: the first batch's list grows to take the others.
  std::vector<EvalTrial> trials;
  std::vector<std::unique_ptr<TrialPiece>> held;
  std::size_t total = 0;
  Result<void, TrialLoadError> loaded =
      load_trial_pieces(inputs, options, &keep_batch, [&](std::unique_ptr<TrialPiece>&& piece) {
        total += trials_of(*piece).size();
        held.push_back(std::move(piece));
        return true;
      });
  if (!loaded.ok()) return loaded.error();
  if (held.empty()) return trials;
  trials = std::move(trials_of(*held.front()));
  trials.reserve(total);
  for (std::size_t i = 1; i < held.size(); ++i) {
    std::vector<EvalTrial>& more = trials_of(*held[i]);
    trials.insert(trials.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
    held[i].reset();
  }
  return trials;
}

Result<std::vector<EvalTrial>, TrialLoadError> load_trial_file(const std::string& input,
                                                                const TrialLoadOptions& options) {
  return load_trial_files(std::span<const std::string>(&input, 1), options);
}

Result<void, TrialLoadError> load_trial_files(std::span<const std::string> inputs,
                                              const TrialLoadOptions& options,
                                              const TrialBatchSink& take) {
  Result<std::vector<std::string>> paths = expand_input_paths(inputs);
  if (!paths.ok()) return TrialLoadError{LoadStage::expand, paths.error().message};
  for (const std::string& path : *paths) {
    // The file's pieces, joined, are handed over as its trials once it has loaded whole.
    std::vector<EvalTrial> trials;
    FileResult loaded =
        read_file_pieces(path, options, &keep_batch, [&](std::unique_ptr<TrialPiece>&& piece) {
          std::vector<EvalTrial>& batch = trials_of(*piece);
          if (trials.empty()) {
            trials = std::move(batch);
          } else {
            trials.insert(trials.end(), std::make_move_iterator(batch.begin()),
                          std::make_move_iterator(batch.end()));
          }
          return true;
        }, {});
    if (!loaded.ok()) return file_error(loaded.error(), path, paths->size(), options.error_paths);
    if (!take(std::move(trials))) return TrialLoadError{LoadStage::stopped, {}};
  }
  return Result<void, TrialLoadError>::success();
}

}  // namespace quarvel
