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

using detail::FileFailure;
using detail::BoundaryRule;
using detail::NativeTextReaders;
using detail::StretchBytes;
using detail::StretchPlan;
using FileResult = Result<void, FileFailure>;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

FileFailure os_failure(int error_number) {
  return {LoadStage::read, os_error_text(error_number), error_number};
}

FileResult as_parse_result(const Result<void>& parsed) {
  if (parsed.ok()) return FileResult::success();
  return FileFailure{LoadStage::parse, parsed.error().message, 0};
}

std::string_view without_byte_order_mark(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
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
                               SpanRateSource span_rates, std::vector<EvalTrial>& out) {
  std::string_view view = std::string_view(text).substr(offset);
  std::optional<JsonValue> document;
  if (format == InputFormat::auto_detect) {
    FormatDetection detection = detect_input_format(view);
    if (detection.failure) return std::move(*detection.failure);
    format = detection.format;
    document = std::move(detection.document);
  } else if (format != InputFormat::csv) {
    Result<JsonValue> parsed = parse_json_text(view);
    if (!parsed.ok()) return parsed.error();
    document.emplace(std::move(parsed).value());
  }
  if (!document) return append_eval_text(view, format, std::nullopt, span_rates, out);
  std::string().swap(text);
  return append_eval_text(std::string_view(), format, std::move(document), span_rates, out);
}

// A whole file's raw bytes by the full reader: decoded (lossy or strict), the byte-order mark
// dropped, parsed whole.
FileResult read_text_fully(std::string&& text, const TrialLoadOptions& options,
                           std::vector<EvalTrial>& out) {
  if (options.utf8 == Utf8Decoding::lossy) {
    text = decode_utf8_lossy(std::move(text));
  } else if (!is_valid_utf8(text)) {
    return detail::invalid_utf8_failure();
  }
  const std::size_t offset =
      std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  const std::size_t before = out.size();
  FileResult done = as_parse_result(
      append_whole_text(std::move(text), offset, options.format, options.span_rates, out));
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

// The line feeds among the first `end` bytes of a regular file.
Result<std::uint64_t, FileFailure> line_feeds_before(const InputFile& file, std::uint64_t end) {
  std::uint64_t count = 0;
  std::string block(1u << 20, '\0');
  for (std::uint64_t offset = 0; offset < end;) {
    const auto wanted =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), end - offset));
    const std::ptrdiff_t got = file.read_at(offset, std::span<char>(block.data(), wanted));
    if (got < 0) return os_failure(errno);
    if (got == 0) break;
    count += static_cast<std::uint64_t>(std::count(block.data(), block.data() + got, '\n'));
    offset += static_cast<std::uint64_t>(got);
  }
  return count;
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

// A JSON Lines file from its current position, a block of whole lines at a time, each block's
// piece handed on as soon as it is read.
FileResult read_json_lines_in_blocks(InputFile& file, NativeTextReaders& readers,
                                     const TrialDigest& digest, const TrialPieceSink& take) {
  const TrialLoadOptions& options = readers.options();
  std::size_t block_bytes = std::max<std::size_t>(options.parallel.stretch_bytes, 1);
  // A small file needs no more than its size (and one byte to see its end).
  if (file.is_regular()) {
    block_bytes = static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes, file.size() + 1));
  }
  std::string block(block_bytes, '\0');
  std::string carry;  // the start of a line that the last block cut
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
    FileResult read = detail::read_json_lines(lines, line_number, bytes, readers, batch);
    if (!read.ok()) return strict_failure(read.error(), lines, carry);
    if (FileResult handed = hand_on(std::move(batch), digest, take); !handed.ok()) return handed;
  }
  return FileResult::success();
}

// A whole document by the calling thread: a native array through the fields-only reader, else
// (or when that is unsure) the full reader.
FileResult read_document(InputFile& file, NativeTextReaders& readers, const TrialDigest& digest,
                         const TrialPieceSink& take) {
  const TrialLoadOptions& options = readers.options();
  auto text = std::make_shared<std::string>();
  if (FileResult read = read_rest(file, *text); !read.ok()) return read;
  std::vector<EvalTrial> batch;
  if (detail::reads_native_text(options.format)) {
    const std::shared_ptr<const std::string> bytes = text;
    if (detail::read_array_stretch(without_byte_order_mark(*bytes), {.first = true, .last = true},
                                   bytes, readers, batch)
            .outcome == detail::ArrayStretchReading::Outcome::read) {
      return hand_on(std::move(batch), digest, take);
    }
    batch.clear();
  }
  FileResult done = read_text_fully(std::move(*text), options, batch);
  if (!done.ok()) return done;
  return hand_on(std::move(batch), digest, take);
}

// ---- The threads' road: a large regular native file in stretches ----
//
// The stretches (stretch_boundaries.h) are read on several threads and taken in file order by
// the calling thread. An array's stretch starts at a guess, which only counts once the reading
// of the stretch before it, itself from a start that counts, ends just there, after a comma of
// the array: that reading is the exact grammar, so text that looks like a boundary inside a
// string or a nested object is never taken for one. A reading that finds the end of its stretch
// inside an element (a guess that fell on a nested object) reads on to a later stretch's start,
// and the stretches it covers are dropped; anything else the stretches cannot read leaves the
// document to the calling thread.

// What became of one stretch.
struct StretchResult {
  enum class Outcome : std::uint8_t {
    read,    // read (its piece made, unless it held no trial)
    failed,  // a failure of the file: a read error, or a JSON Lines line that fails
    unsure,  // an array stretch that the fields-only reading is unsure of
  };
  Outcome outcome = Outcome::read;
  bool empty = false;  // no boundary in its share
  std::unique_ptr<TrialPiece> piece;
  std::optional<FileFailure> failure;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// The lines of a JSON Lines stretch (read_json_lines). A line that fails tells its number in
// the file: the line feeds before the stretch are counted then, and the stretch read again.
FileResult read_json_lines_stretch(const InputFile& file, std::uint64_t start,
                                   std::string_view text,
                                   const std::shared_ptr<const std::string>& bytes,
                                   NativeTextReaders& readers, std::vector<EvalTrial>& batch) {
  std::uint64_t line_number = 1;
  FileResult read = detail::read_json_lines(text, line_number, bytes, readers, batch);
  if (read.ok() || start == 0 || read.error().stage != LoadStage::parse) return read;
  Result<std::uint64_t, FileFailure> before = line_feeds_before(file, start);
  if (!before.ok()) return before.error();
  batch.clear();
  line_number = 1 + *before;
  return detail::read_json_lines(text, line_number, bytes, readers, batch);
}

// What a thread keeps from one stretch to the next: the read buffer (unless the trials keep
// their bytes) and the batch list, whose room a digest that leaves the list alone gives back.
struct ThreadScratch {
  std::string buffer;
  std::vector<EvalTrial> batch;
};

// Reads and digests one stretch on the thread that runs it.
StretchResult read_one_stretch(const InputFile& file, std::size_t index, const StretchPlan& plan,
                               const BoundaryRule& rule, NativeTextReaders& readers,
                               ThreadScratch& scratch, const TrialDigest& digest) {
  const TrialLoadOptions& options = readers.options();
  StretchResult result;
  // Trials that keep their source hold the bytes they were read from: those need a buffer of
  // their own, which the others reuse.
  std::shared_ptr<std::string> owned;
  std::string& buffer =
      options.keep_sources ? *(owned = std::make_shared<std::string>()) : scratch.buffer;
  StretchBytes stretch(file, plan, rule, buffer);
  std::vector<EvalTrial>& batch = scratch.batch;
  auto read_failure = [&] {
    result.outcome = StretchResult::Outcome::failed;
    result.failure = os_failure(errno);  // before the trials go, whose freeing may change it
    batch.clear();
    return std::move(result);
  };
  if (!stretch.read(index)) return read_failure();
  result.empty = stretch.empty();
  if (result.empty) return result;
  result.start = stretch.start();
  const std::shared_ptr<const std::string> bytes = std::move(owned);
  for (;;) {
    batch.clear();
    std::string_view text = stretch.text();
    if (stretch.start() == 0) text = without_byte_order_mark(text);
    if (rule.json_lines) {
      FileResult read = read_json_lines_stretch(file, stretch.start(), text, bytes, readers, batch);
      if (!read.ok()) {
        result.outcome = StretchResult::Outcome::failed;
        result.failure = read.error();
        batch.clear();
        return result;
      }
      break;
    }
    using Outcome = detail::ArrayStretchReading::Outcome;
    const detail::ArrayStretch where{.first = stretch.start() == 0, .last = stretch.last()};
    const detail::ArrayStretchReading reading =
        detail::read_array_stretch(text, where, bytes, readers, batch);
    if (reading.outcome == Outcome::read) break;
    if (reading.outcome == Outcome::unsure) {
      result.outcome = StretchResult::Outcome::unsure;
      batch.clear();
      return result;
    }
    // The end lies inside an element: the stretch runs on to a later stretch's start, at least
    // as far again as the element reached, and is read again (the trials read so far view
    // the buffer, which moves as it grows).
    const std::uint64_t element = stretch.end() - (text.size() - reading.cut_at);
    const std::uint64_t beyond = stretch.end() + (stretch.end() - element);
    if (!stretch.end_at_or_after(plan.offset(plan.index_at_or_after(beyond)))) {
      return read_failure();
    }
  }
  result.end = stretch.end();
  if (!batch.empty()) result.piece = digest(std::move(batch));
  batch.clear();  // what the digest left behind goes here, on this thread
  return result;
}

// A large regular file on several threads. The stretches are taken in file order, each where
// the ones taken before it end; those that lie within a taken one are dropped. A JSON Lines
// stretch's piece is handed on as soon as those before it are; an array's too when the caller
// can take pieces back (`retract`), else only once every stretch has been taken (an array that
// does not parse may be CSV to the full reader). Nothing when the calling thread is to read the
// file instead, an array the stretches could not read: the pieces handed on have been taken
// back.
std::optional<FileResult> read_in_stretches(const InputFile& file, bool json_lines,
                                            const TrialLoadOptions& options,
                                            const TrialDigest& digest,
                                            const TrialPieceSink& take,
                                            const TrialPieceRetraction& retract) {
  BoundaryRule rule{.json_lines = json_lines};
  if (!json_lines) {
    std::string head(
        static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), detail::kStretchHeadBytes)),
        '\0');
    const std::ptrdiff_t got = file.read_at(0, head);
    if (got < 0) return FileResult(os_failure(errno));
    std::optional<BoundaryRule> array_rule = detail::array_boundary_rule(
        std::string_view(head).substr(0, static_cast<std::size_t>(got)));
    if (!array_rule) return std::nullopt;
    rule = std::move(*array_rule);
  }
  const bool early = json_lines || static_cast<bool>(retract);
  const std::size_t threads =
      options.parallel.threads != 0 ? options.parallel.threads : usable_processor_count();
  const StretchPlan plan(file.size(), options.parallel.stretch_bytes, threads);
  const std::size_t count = plan.count();
  const std::size_t workers = std::min(count, threads);
  std::vector<std::unique_ptr<NativeTextReaders>> readers(std::max<std::size_t>(workers, 1));
  std::vector<ThreadScratch> scratch(readers.size());
  std::vector<StretchResult> results(count);
  std::unique_ptr<std::atomic<bool>[]> finished(new std::atomic<bool>[count]());
  // The stretches before `next` are settled: taken, dropped, or empty; those taken run up to
  // `taken_to`. A stop, a failure or a stretch that cannot be taken ends the settling. Threads
  // other than the calling one, which settles the stretches, keep at most `window` stretches
  // ahead of it when pieces are handed on early, so that pieces waiting to be taken stay few.
  std::size_t next = 0;
  std::uint64_t taken_to = 0;
  bool halted = false;
  std::size_t handed = 0;  // pieces handed on
  std::vector<std::size_t> kept;  // stretches whose pieces wait for the end
  std::mutex next_lock;
  std::condition_variable next_moved;
  const std::size_t window = 2 * workers + 2;
  std::atomic<std::size_t> first_stop{count};  // stretches after it need no reading
  auto stop_at = [&](std::size_t index) {
    const std::lock_guard<std::mutex> hold(next_lock);
    if (index < first_stop.load()) first_stop.store(index);
    next_moved.notify_all();  // threads waiting for a stretch beyond it need wait no longer
  };
  bool stopped_here = false;
  auto settle_finished = [&](bool all_done) {
    while (!stopped_here && !halted && next < count && next <= first_stop.load() &&
           (all_done || finished[next].load(std::memory_order_acquire))) {
      StretchResult& result = results[next];
      if (result.outcome == StretchResult::Outcome::failed) {
        halted = true;  // its thread has stopped the others
        return;
      }
      // An array stretch that starts before the taken ones end lies within them: it is
      // dropped. (JSON Lines stretches always start there.)
      const bool dropped = result.empty || (!json_lines && result.start < taken_to);
      if (!dropped) {
        if (!json_lines &&
            (result.start != taken_to || result.outcome != StretchResult::Outcome::read)) {
          halted = true;  // the calling thread reads the document
          stop_at(next);
          return;
        }
        taken_to = result.end;
        if (!early) {
          kept.push_back(next);
        } else if (result.piece) {
          ++handed;
          if (!take(std::move(result.piece))) {
            stopped_here = true;
            stop_at(0);
          }
        }
      } else {
        result.piece.reset();
      }
      const std::lock_guard<std::mutex> hold(next_lock);
      ++next;
      next_moved.notify_all();
    }
  };
  // A task or the settling that throws (out of memory) first lets every waiting thread go.
  auto releasing_on_throw = [&](auto&& body) {
    try {
      body();
    } catch (...) {
      stop_at(0);
      throw;
    }
  };
  run_tasks(
      count, workers,
      [&](std::size_t index, std::size_t worker) {
        releasing_on_throw([&] {
          if (early && worker != 0) {
            std::unique_lock<std::mutex> hold(next_lock);
            next_moved.wait(hold, [&] {
              return index < next + window || index > first_stop.load();
            });
          }
          if (index <= first_stop.load(std::memory_order_relaxed)) {
            if (!readers[worker]) readers[worker] = std::make_unique<NativeTextReaders>(options);
            results[index] =
                read_one_stretch(file, index, plan, rule, *readers[worker], scratch[worker], digest);
            if (results[index].outcome == StretchResult::Outcome::failed) stop_at(index);
          }
          finished[index].store(true, std::memory_order_release);
          // A thread's last stretch: it gives its room back itself, so that the calling thread
          // is not left to free every thread's at the end.
          if (index + workers >= count) {
            scratch[worker] = ThreadScratch();
            readers[worker].reset();
          }
        });
      },
      [&] { releasing_on_throw([&] { settle_finished(false); }); });
  if (stopped_here) return FileResult(stopped());
  settle_finished(true);
  if (stopped_here) return FileResult(stopped());
  if (next < count && results[next].outcome == StretchResult::Outcome::failed) {
    FileFailure failure = std::move(*results[next].failure);
    // A file that is no UTF-8 fails as such, wherever the first parse failure lies; the
    // stretches before this one read as sound text.
    if (options.utf8 == Utf8Decoding::strict && failure.stage == LoadStage::parse) {
      Result<bool, FileFailure> valid = valid_utf8_from(file, results[next].start);
      if (!valid.ok()) return FileResult(valid.error());
      if (!*valid) return FileResult(detail::invalid_utf8_failure());
    }
    return FileResult(std::move(failure));
  }
  // An array is read when the stretches taken run to its end.
  if (next < count || (!json_lines && taken_to != file.size())) {
    if (handed > 0 && !retract(handed)) return FileResult(stopped());
    return std::nullopt;
  }
  for (std::size_t index : kept) {
    std::unique_ptr<TrialPiece>& piece = results[index].piece;
    if (piece && !take(std::move(piece))) return FileResult(stopped());
  }
  return FileResult::success();
}

// One file's trials, digested into pieces that are handed to `take` in order.
FileResult read_file_pieces(const std::string& path, const TrialLoadOptions& options,
                            const TrialDigest& digest, const TrialPieceSink& take,
                            const TrialPieceRetraction& retract) {
  const bool json_lines = lowercase_extension(path) == "jsonl";
  int error_number = 0;
  Result<InputFile> opened = InputFile::open(path, error_number);
  if (!opened.ok()) return FileFailure{LoadStage::read, opened.error().message, error_number};
  InputFile& file = *opened;
  if (file.is_regular() && file.size() >= options.parallel.min_file_bytes &&
      (json_lines || detail::reads_native_text(options.format))) {
    if (std::optional<FileResult> done =
            read_in_stretches(file, json_lines, options, digest, take, retract)) {
      return std::move(*done);
    }
    // The calling thread reads the file again, from its start.
    Result<InputFile> again = InputFile::open(path, error_number);
    if (!again.ok()) return FileFailure{LoadStage::read, again.error().message, error_number};
    file = std::move(*again);
  }
  NativeTextReaders readers(options);
  if (json_lines) return read_json_lines_in_blocks(file, readers, digest, take);
  return read_document(file, readers, digest, take);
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
                                    std::vector<EvalTrial>& out) {
  std::string wrapped;
  for (std::uint64_t line_number = 1; !text.empty(); ++line_number) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    Result<void> done = detail::append_json_line(text.substr(0, end), line_number, format,
                                                 span_rates, wrapped, out);
    if (!done.ok()) return done;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return Result<void>::success();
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
