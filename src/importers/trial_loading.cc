// Loading trial files: read, decode, parse, join.
#include "importers/trial_loading.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "common/file_io.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "importers/eval_text.h"
#include "importers/internal/export_readers.h"
#include "importers/path_expansion.h"

namespace quarvel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A failure inside one file, before its path is put to it.
struct FileFailure {
  LoadStage stage = LoadStage::parse;
  std::string message;
  int os_error = 0;  // the errno value of a failure of the operating system
};
using FileResult = Result<void, FileFailure>;

FileFailure os_failure(int error_number) {
  return {LoadStage::read, os_error_text(error_number), error_number};
}

FileResult as_parse_result(const Result<void>& parsed) {
  if (parsed.ok()) return FileResult::success();
  return FileFailure{LoadStage::parse, parsed.error().message, 0};
}

// One JSON Lines line (a byte-order mark already removed): blank lines are skipped, any other is
// parsed as "[" + line + "]".
Result<void> append_json_line(std::string_view line, InputFormat format,
                              SpanRateSource span_rates, std::string& wrapped,
                              std::vector<EvalTrial>& out) {
  wrapped.clear();
  wrapped += '[';
  if (is_valid_utf8(line)) {
    wrapped += line;
  } else {
    wrapped += decode_utf8_lossy(std::string(line));
  }
  if (trim_white_space(std::string_view(wrapped).substr(1)).empty()) {
    return Result<void>::success();
  }
  wrapped += ']';
  return append_eval_text(wrapped, format, std::nullopt, span_rates, out);
}

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

constexpr std::size_t kReadBlock = 1 << 20;

// Reads `file` in blocks through `block` (kReadBlock bytes), handing `on_line` every line
// without its line feed, the last one also when no line feed ends it. Stops at the first line
// that fails.
template <class OnLine>
FileResult for_each_line(std::FILE* file, char* block, OnLine on_line) {
  std::string pending;
  while (true) {
    std::size_t got = std::fread(block, 1, kReadBlock, file);
    if (got < kReadBlock && std::ferror(file)) return os_failure(errno);
    if (got == 0) break;
    std::string_view data(block, got);
    std::size_t start = 0;
    while (true) {
      const void* found = std::memchr(data.data() + start, '\n', data.size() - start);
      if (found == nullptr) break;
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
      Result<void> done = Error{""};
      if (pending.empty()) {
        done = on_line(data.substr(start, end - start));
      } else {
        pending.append(data.substr(start, end - start));
        done = on_line(std::string_view(pending));
        pending.clear();
      }
      if (!done.ok()) return as_parse_result(done);
      start = end + 1;
    }
    pending.append(data.substr(start));
  }
  return as_parse_result(on_line(std::string_view(pending)));
}

// A JSON Lines file, read as it goes rather than whole: only one block and one line are held
// at a time besides the trials. Lines split at line feeds, which never fall inside a UTF-8
// sequence, so decoding each line alone gives the text that decoding the whole file would.
FileResult append_json_lines_file(const std::string& path, const TrialLoadOptions& options,
                                  std::vector<EvalTrial>& out) {
  FileHandle file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return os_failure(errno);
  auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  // A first pass counts the lines, so the list is reserved once rather than grown. Only a
  // regular file can be read twice; a pipe is read once.
  struct stat status {};
  if (fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode)) {
    std::size_t lines = 0;
    FileResult counted = for_each_line(file.get(), block.get(), [&](std::string_view) {
      ++lines;
      return Result<void>::success();
    });
    if (!counted.ok()) return counted;
    detail::reserve_more(out, lines);
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return os_failure(errno);
  }

  std::string wrapped;
  bool first = true;
  return for_each_line(file.get(), block.get(), [&](std::string_view line) {
    if (first && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    first = false;
    return append_json_line(line, options.format, options.span_rates, wrapped, out);
  });
}

// append_eval_text of a whole file's text, which it owns: once the JSON document is parsed the
// text is released, so the text and the finished trials are never held together.
Result<void> append_whole_text(std::string&& text, std::size_t offset, InputFormat format,
                               SpanRateSource span_rates,
                               std::vector<EvalTrial>& out) {
  std::string_view view = std::string_view(text).substr(offset);
  std::optional<JsonValue> document;
  if (format == InputFormat::auto_detect) {
    FormatDetection detection = detect_input_format(view);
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

// One file's trials appended to `out`. Lossy JSON Lines files are read as they go; any other
// file is read whole (a strict one checked before anything is parsed).
FileResult append_file(const std::string& path, const TrialLoadOptions& options,
                       std::vector<EvalTrial>& out) {
  const bool json_lines = lowercase_extension(path) == "jsonl";
  if (json_lines && options.utf8 == Utf8Decoding::lossy) {
    return append_json_lines_file(path, options, out);
  }
  int error_number = 0;
  Result<std::string> bytes = read_file(path, error_number);
  if (!bytes.ok()) return FileFailure{LoadStage::read, bytes.error().message, error_number};
  std::string text = std::move(bytes).value();
  if (options.utf8 == Utf8Decoding::lossy) {
    text = decode_utf8_lossy(std::move(text));
  } else if (!is_valid_utf8(text)) {
    return FileFailure{LoadStage::read, "stream did not contain valid UTF-8", 0};
  }
  const std::size_t offset =
      std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  if (json_lines) {
    return as_parse_result(append_json_lines_text(std::string_view(text).substr(offset),
                                                  options.format, options.span_rates, out));
  }
  return as_parse_result(
      append_whole_text(std::move(text), offset, options.format, options.span_rates, out));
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

// Expands the inputs and appends every file's trials to `out`; with a sink, `out` is handed to
// it after each file and emptied.
Result<void, TrialLoadError> load_files(std::span<const std::string> inputs,
                                        const TrialLoadOptions& options,
                                        std::vector<EvalTrial>& out, const TrialBatchSink* take) {
  Result<std::vector<std::string>> paths = expand_input_paths(inputs);
  if (!paths.ok()) return TrialLoadError{LoadStage::expand, paths.error().message};
  for (const std::string& path : *paths) {
    FileResult loaded = append_file(path, options, out);
    if (!loaded.ok()) return file_error(loaded.error(), path, paths->size(), options.error_paths);
    if (take == nullptr) continue;
    const bool go_on = (*take)(std::move(out));
    std::vector<EvalTrial>().swap(out);  // whatever the sink left behind, memory included
    if (!go_on) return TrialLoadError{LoadStage::stopped, {}};
  }
  return Result<void, TrialLoadError>::success();
}

}  // namespace

Result<void> append_json_lines_text(std::string_view text, InputFormat format,
                                    SpanRateSource span_rates,
                                    std::vector<EvalTrial>& out) {
  std::string wrapped;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    Result<void> done = append_json_line(text.substr(0, end), format, span_rates, wrapped, out);
    if (!done.ok()) return done;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return Result<void>::success();
}

Result<std::vector<EvalTrial>, TrialLoadError> load_trial_files(
    std::span<const std::string> inputs, const TrialLoadOptions& options) {
  std::vector<EvalTrial> trials;
  Result<void, TrialLoadError> loaded = load_files(inputs, options, trials, nullptr);
  if (!loaded.ok()) return loaded.error();
  return trials;
}

Result<std::vector<EvalTrial>, TrialLoadError> load_trial_file(const std::string& input,
                                                                const TrialLoadOptions& options) {
  return load_trial_files(std::span<const std::string>(&input, 1), options);
}

Result<void, TrialLoadError> load_trial_files(std::span<const std::string> inputs,
                                              const TrialLoadOptions& options,
                                              const TrialBatchSink& take) {
  std::vector<EvalTrial> batch;
  return load_files(inputs, options, batch, &take);
}

}  // namespace quarvel
