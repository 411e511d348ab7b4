// Loading trial files: read, decode, parse, join.
#include "importers/trial_loading.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "common/file_io.h"
#include "common/number_text.h"
#include "common/style.h"
#include "common/utf8.h"
#include "importers/eval_text.h"
#include "importers/internal/export_readers.h"
#include "importers/path_expansion.h"

namespace quarvel {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// One JSON Lines line (a byte-order mark already removed): blank lines are skipped, any other is
// parsed as "[" + line + "]".
Result<void> append_json_line(std::string_view line, InputFormat format, std::string& wrapped,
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
  return append_eval_text(wrapped, format, std::nullopt, out);
}

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

constexpr std::size_t kReadBlock = 1 << 20;

// Reads `file` in blocks through `block` (kReadBlock bytes), handing `on_line` every line
// without its line feed, the last one also when no line feed ends it. Stops at the first line
// that fails.
template <class OnLine>
Result<void> for_each_line(std::FILE* file, char* block, OnLine on_line) {
  std::string pending;
  while (true) {
    std::size_t got = std::fread(block, 1, kReadBlock, file);
    if (got < kReadBlock && std::ferror(file)) return Error{os_error_text(errno)};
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
      if (!done.ok()) return done;
      start = end + 1;
    }
    pending.append(data.substr(start));
  }
  return on_line(std::string_view(pending));
}

// A JSON Lines file, read as it goes rather than whole: only one block and one line are held
// at a time besides the trials. Lines split at line feeds, which never fall inside a UTF-8
// sequence, so decoding each line alone gives the text that decoding the whole file would.
Result<void> append_json_lines_file(const std::string& path, InputFormat format,
                                    std::vector<EvalTrial>& out) {
  FileHandle file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) return Error{os_error_text(errno)};
  auto block = std::make_unique_for_overwrite<char[]>(kReadBlock);
  // A first pass counts the lines, so the list is reserved once rather than grown. Only a
  // regular file can be read twice; a pipe is read once.
  struct stat status {};
  if (fstat(fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode)) {
    std::size_t lines = 0;
    Result<void> counted = for_each_line(file.get(), block.get(), [&](std::string_view) {
      ++lines;
      return Result<void>::success();
    });
    if (!counted.ok()) return counted;
    detail::reserve_more(out, lines);
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return Error{os_error_text(errno)};
  }

  std::string wrapped;
  bool first = true;
  return for_each_line(file.get(), block.get(), [&](std::string_view line) {
    if (first && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
    first = false;
    return append_json_line(line, format, wrapped, out);
  });
}

// append_eval_text of a whole file's text, which it owns: once the JSON document is parsed the
// text is released, so the text and the finished trials are never held together.
Result<void> append_whole_text(std::string&& text, std::size_t offset, InputFormat format,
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
  if (!document) return append_eval_text(view, format, std::nullopt, out);
  std::string().swap(text);
  return append_eval_text(std::string_view(), format, std::move(document), out);
}

Result<void> append_file(const std::string& path, InputFormat format,
                         std::vector<EvalTrial>& out) {
  if (lowercase_extension(path) == "jsonl") return append_json_lines_file(path, format, out);
  Result<std::string> bytes = read_file(path);
  if (!bytes.ok()) return bytes.error();
  std::string text = decode_utf8_lossy(std::move(bytes).value());
  std::size_t offset =
      std::string_view(text).starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  return append_whole_text(std::move(text), offset, format, out);
}

}  // namespace

Result<void> append_json_lines_text(std::string_view text, InputFormat format,
                                    std::vector<EvalTrial>& out) {
  std::string wrapped;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    Result<void> done = append_json_line(text.substr(0, end), format, wrapped, out);
    if (!done.ok()) return done;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return Result<void>::success();
}

TrialLoadResult load_trial_files(std::span<const std::string> inputs, InputFormat format) {
  Result<std::vector<std::string>> paths = expand_input_paths(inputs);
  if (!paths.ok()) {
    std::string line = paint_text(kRed, "Error: " + paths.error().message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return TrialLoadFailure{.kind = TrialLoadFailure::Kind::kReported, .message = {},
                            .exit_code = 1};
  }
  std::vector<EvalTrial> trials;
  for (const std::string& path : *paths) {
    Result<void> loaded = append_file(path, format, trials);
    if (!loaded.ok()) {
      std::string message = paths->size() == 1 ? loaded.error().message
                                               : loaded.error().with_context(path).message;
      return TrialLoadFailure{.kind = TrialLoadFailure::Kind::kMessage,
                              .message = std::move(message), .exit_code = 1};
    }
  }
  return trials;
}

TrialLoadResult load_trial_file(const std::string& input, InputFormat format) {
  return load_trial_files(std::span<const std::string>(&input, 1), format);
}

}  // namespace quarvel
