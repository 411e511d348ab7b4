// Native trial text, a stretch at a time, through the fields-only reader.
#include "importers/internal/native_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "common/json_reader.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "importers/eval_text.h"

namespace quarvel::detail {
namespace {

TrialTextOptions text_options(const TrialLoadOptions& options, bool detected) {
  TrialTextOptions text;
  text.keep_source = options.keep_sources;
  text.keep_metadata = options.keep_metadata;
  text.refuse_no_trial = true;  // skipped and counted, as the full reader does
  if (options.format == InputFormat::auto_detect) {
    // An object that holds no trial may be another tool's record: the full reader tells.
    text.other_record_keys = element_detection_keys();
    if (detected) text.refused_keys = element_detection_keys();
  }
  return text;
}

// One line by the full reader (append_json_line), strict decoding failing the file.
Result<void, FileFailure> read_line_fully(std::string_view line, std::uint64_t line_number,
                                          const TrialLoadOptions& options, std::string& wrapped,
                                          std::vector<EvalTrial>& out, SkippedRecords& skipped) {
  if (options.utf8 == Utf8Decoding::strict && !is_valid_utf8(line)) {
    return invalid_utf8_failure();
  }
  const std::size_t before = out.size();
  Result<void> done = append_json_line(line, line_number, options.format, wrapped, out, skipped);
  if (!done.ok()) return FileFailure{LoadStage::parse, done.error().message, 0};
  drop_unkept_parts(options, std::span<EvalTrial>(out).subspan(before));
  return Result<void, FileFailure>::success();
}

// Room for the trials of `text`, about one a line, estimated from the lines of its start.
void reserve_for_lines(std::string_view text, std::vector<EvalTrial>& out) {
  constexpr std::size_t kSample = 1u << 16;
  const std::string_view sample = text.substr(0, kSample);
  std::size_t lines = 1;
  for (const char* p = sample.data(), *end = p + sample.size();;) {
    p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (p == nullptr) break;
    ++lines;
    ++p;
  }
  const double per_byte = static_cast<double>(lines) / static_cast<double>(sample.size() + 1);
  const auto estimate = static_cast<std::size_t>(per_byte * static_cast<double>(text.size()) * 1.05);
  // A record is far larger than a line: never more than one per 32 bytes.
  const std::size_t wanted = out.size() + std::min(estimate + 1, text.size() / 32 + 1);
  // A list that is reused for stretch after stretch grows with some room to spare, so that it
  // is not moved to fresh memory for each stretch a little longer than the last.
  if (wanted > out.capacity()) out.reserve(out.empty() && out.capacity() != 0 ? wanted + wanted / 4 : wanted);
}

// Counts `record`, the text of one sound JSON value that holds no trial, into `skipped` as the
// full reader would (SkippedRecords::note): only the first is parsed, to be described.
void count_skipped(std::string_view record, SkippedRecords& skipped) {
  if (skipped.count == 0) {
    Result<JsonValue> value = parse_json(record);
    skipped.note(value.ok() ? *value : JsonValue());
  } else {
    ++skipped.count;
  }
}

// Where in `line` (wrapped as `wrapped`) a stray "]" or "," stands that the reader's fault at
// `at`, past it, comes from: a "]" that closed the wrapping array early, so that what follows it
// was blamed, the added "]" or a second stray character ({"trialId":"x"}] or {"trialId":"x"}]]);
// or, when the added "]" was blamed, a "," after the line's last value ({"trialId":"x"},). It is
// the line's last character before `at` that is not white space, when "[" and the line up to it
// (without the ",") read as a whole array. Nothing when the line was cut short instead
// ({"a":[1] or {"a":[1,).
std::optional<std::size_t> stray_closing_character(std::string_view line,
                                                   std::string_view wrapped, std::size_t at) {
  if (at == 0 || at > line.size()) return std::nullopt;
  const std::size_t last = line.find_last_not_of(" \t\n\r", at - 1);
  if (last == std::string_view::npos ||
      (line[last] != ']' && (line[last] != ',' || at != line.size()))) {
    return std::nullopt;
  }
  // The wrapped text with the character dropped: "[" and the line up to it, then a "]".
  std::string without(wrapped.substr(0, 1 + last));
  without += ']';
  if (find_json_fault(without)) return std::nullopt;
  return last;
}

// The failure of a wrapped line that is no JSON, at its place in the file: the column within
// the line. A fault at or after a stray character that closed the array early, or at the added
// "]" after a stray comma, is placed at that character (stray_closing_character); any other
// fault at the added "]", or past it, just past the line's end.
Error line_failure(std::string_view wrapped, const JsonFault& fault, std::uint64_t line_number) {
  std::string_view line = wrapped.substr(1, wrapped.size() - 2);
  std::size_t at = fault.offset == 0 ? 0 : fault.offset - 1;
  if (std::optional<std::size_t> stray = stray_closing_character(line, wrapped, at)) at = *stray;
  if (line.ends_with('\r')) line.remove_suffix(1);  // the line feed's partner, not the line's
  at = std::min(at, line.size());
  const JsonTextPlace place{.line = static_cast<std::size_t>(line_number),
                            .column = json_text_place(line, at).column};
  return Error{std::string(kInvalidJson) + json_failure_text(fault.description, place)};
}

}  // namespace

Result<void> append_json_line(std::string_view line, std::uint64_t line_number,
                              InputFormat format, std::string& wrapped,
                              std::vector<EvalTrial>& out, SkippedRecords& skipped) {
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
  Result<void> done = append_json_line_records(wrapped, format, out, skipped);
  if (done.ok()) return done;
  if (std::optional<Error> fault = json_line_fault(wrapped, format, line_number)) {
    return std::move(*fault);
  }
  return done;
}

FileFailure invalid_utf8_failure() {
  return {LoadStage::read, "stream did not contain valid UTF-8", 0};
}

Result<void, FileFailure> check_text_start(InputFile& file, std::string& head) {
  char start[kWideUnicodeStartBytes];
  std::size_t got = 0;
  while (got < sizeof start) {
    const std::span<char> rest = std::span<char>(start).subspan(got);
    const std::ptrdiff_t read = file.is_regular() ? file.read_at(got, rest) : file.read_next(rest);
    if (read < 0) {
      const int error_number = errno;
      return FileFailure{LoadStage::read, os_error_text(error_number), error_number};
    }
    if (read == 0) break;
    got += static_cast<std::size_t>(read);
  }
  if (!file.is_regular()) head.append(start, got);
  if (std::optional<Error> refused = wide_unicode_refusal(std::string_view(start, got))) {
    return FileFailure{LoadStage::read, std::move(refused->message), 0};
  }
  return Result<void, FileFailure>::success();
}

bool reads_native_text(InputFormat format) {
  return format == InputFormat::auto_detect || format == InputFormat::quarvel;
}

NativeTextReaders::NativeTextReaders(const TrialLoadOptions& options)
    : options_(options),
      trials_(text_options(options, false)),
      detected_(text_options(options, true)) {}

void drop_unkept_parts(const TrialLoadOptions& options, std::span<EvalTrial> trials) {
  if (options.keep_sources && options.keep_metadata) return;
  for (EvalTrial& trial : trials) {
    if (!options.keep_sources) trial.source_object.reset();
    if (!options.keep_metadata) trial.metadata.reset();
  }
}

Result<void, FileFailure> read_json_lines(std::string_view text, std::uint64_t& line_number,
                                          const std::shared_ptr<const std::string>& bytes,
                                          NativeTextReaders& readers, std::vector<EvalTrial>& out,
                                          SkippedRecords& skipped) {
  const TrialLoadOptions& options = readers.options();
  const bool fast = reads_native_text(options.format);
  // In `auto` each line is detected on its own: every line's object is a first element.
  TrialTextReader& reader =
      options.format == InputFormat::auto_detect ? readers.detected() : readers.trials();
  std::string wrapped;
  reserve_for_lines(text, out);
  for (; !text.empty(); ++line_number) {
    const void* feed = std::memchr(text.data(), '\n', text.size());
    const std::size_t end =
        feed == nullptr ? text.size() : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(feed == nullptr ? text.size() : end + 1);

    std::size_t pos = skip_json_white_space(line, 0);
    if (pos == line.size()) continue;  // blank
    if (fast && line[pos] == '{') {
      EvalTrial& trial = out.emplace_back();
      if (reader.read(line, pos, 1, bytes, trial) &&
          skip_json_white_space(line, pos) == line.size()) {
        continue;
      }
      out.pop_back();
    }
    Result<void, FileFailure> done =
        read_line_fully(line, line_number, options, wrapped, out, skipped);
    if (!done.ok()) return done;
  }
  return Result<void, FileFailure>::success();
}

bool read_array_stretch(std::string_view text, ArrayStretch where,
                        const std::shared_ptr<const std::string>& bytes,
                        NativeTextReaders& readers, std::vector<EvalTrial>& out,
                        SkippedRecords& skipped) {
  reserve_for_lines(text, out);
  std::size_t pos = 0;
  bool detect = false;          // the next element is the document's first
  bool after_comma = !where.first;  // the stretch may end here
  if (where.first) {
    pos = skip_json_white_space(text, 0);
    if (pos == text.size() || text[pos] != '[') return false;
    pos = skip_json_white_space(text, pos + 1);
    if (pos < text.size() && text[pos] == ']') {
      // An empty array: no trials, whatever the format.
      return where.last && skip_json_white_space(text, pos + 1) == text.size();
    }
    detect = readers.options().format == InputFormat::auto_detect;
  }
  for (;;) {
    // At an element, or at the end of a stretch that ends after a comma.
    if (pos == text.size()) return after_comma && !where.last;
    const std::size_t start = pos;
    if (text[pos] == '{') {
      TrialTextReader& reader = detect ? readers.detected() : readers.trials();
      if (!reader.read(text, pos, 1, bytes, out.emplace_back())) {
        out.pop_back();
        // An object that holds no trial (and no key of another tool's records) is skipped; any
        // other refusal is the full reader's.
        if (!reader.held_no_trial()) return false;
        count_skipped(text.substr(start, pos - start), skipped);
      }
    } else {
      // A value that is no object holds no trial either; what a list among the records holds is
      // left to the full reader.
      if (text[pos] == '[' || skip_json_white_space(text, pos) != pos ||
          !skip_json_value(text, pos, 1)) {
        return false;
      }
      count_skipped(text.substr(start, pos - start), skipped);
    }
    detect = false;
    pos = skip_json_white_space(text, pos);
    if (pos == text.size()) return false;
    if (text[pos] == ']') break;
    if (text[pos] != ',') return false;
    pos = skip_json_white_space(text, pos + 1);
    after_comma = true;
  }
  return where.last && skip_json_white_space(text, pos + 1) == text.size();
}

}  // namespace quarvel::detail

namespace quarvel {

std::optional<Error> json_line_fault(std::string_view wrapped, InputFormat format,
                                     std::uint64_t line_number) {
  // Told again at its place in the file: a NUL byte, as in a whole text, and a fault of JSON.
  const std::string_view decoded = wrapped.substr(1);
  if (std::optional<Error> nul = nul_byte_refusal(decoded, line_number)) return nul;
  if (format == InputFormat::csv) return std::nullopt;
  if (std::optional<JsonFault> fault = find_json_fault(wrapped)) {
    return detail::line_failure(wrapped, *fault, line_number);
  }
  return std::nullopt;
}

}  // namespace quarvel
