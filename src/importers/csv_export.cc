// The CSV importer: a header record, then one trial per data record. A record is one line, or
// several where a quoted field holds line feeds. Columns are found by name through a fixed list
// of aliases per field, so "Model", "model_name", "Cost (USD)" or "latency_ms" need no
// configuration.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/interrupt_poll.h"
#include "common/number_text.h"
#include "common/unicode_text.h"
#include "common/utf8.h"
#include "importers/internal/export_readers.h"
#include "importers/internal/import_helpers.h"

namespace quarvel {
namespace {

enum Column : std::size_t {
  kConfigId, kConfigName, kModel, kProvider, kPromptVersion, kPassed, kCost, kDuration,
  kPromptTokens, kCompletionTokens, kCachedTokens, kReasoningTokens, kTaskId, kColumnCount,
};

// Aliases in priority order; the lists of all columns, concatenated, with their lengths.
constexpr std::string_view kAliases[] = {
    "config_id", "configid", "config", "id",                                   // kConfigId
    "config_name", "configname", "name",                                       // kConfigName
    "model", "model_name", "modelname",                                        // kModel
    "provider", "vendor",                                                      // kProvider
    "prompt_version", "promptversion", "version", "prompt",                    // kPromptVersion
    "passed", "pass", "success", "is_passed", "is_success",                    // kPassed
    "cost_usd", "costusd", "cost", "spend", "total_cost",                      // kCost
    "duration_ms", "durationms", "duration", "latency_ms", "latency",          // kDuration
    "prompt_tokens", "prompttokens", "input_tokens",                           // kPromptTokens
    "completion_tokens", "completiontokens", "output_tokens",                  // kCompletionTokens
    "cached_tokens", "cachedtokens",                                           // kCachedTokens
    "reasoning_tokens", "reasoningtokens",                                     // kReasoningTokens
    "task_id", "taskid", "test_id", "testid", "case_id", "caseid", "example_id",
    "exampleid",                                                               // kTaskId
};
constexpr std::array<std::size_t, kColumnCount> kAliasCounts = {4, 3, 3, 2, 4, 5, 5, 5, 3, 3, 2, 2, 8};

constexpr std::string_view kPassingWords[] = {"1", "yes", "true", "pass", "passed"};

using ColumnIndexes = std::array<std::optional<std::size_t>, kColumnCount>;

constexpr bool is_ascii_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The most letters and digits an alias has: no longer normalised header can equal one.
constexpr std::size_t longest_alias() {
  std::size_t longest = 0;
  for (std::string_view alias : kAliases) {
    std::size_t length = 0;
    for (char c : alias) length += is_ascii_letter_or_digit(c) ? 1 : 0;
    longest = std::max(longest, length);
  }
  return longest;
}

// What a byte of a header record is to each_header_name.
enum class HeaderByte : unsigned char { kOther, kLetter, kWide, kQuote, kComma };
constexpr std::array<HeaderByte, 256> kHeaderBytes = [] {
  std::array<HeaderByte, 256> bytes{};
  for (int c = 0; c < 256; ++c) {
    if (c >= 0x80) {
      bytes[c] = HeaderByte::kWide;
    } else if (is_ascii_letter_or_digit(static_cast<char>(c))) {
      bytes[c] = HeaderByte::kLetter;
    }
  }
  bytes['"'] = HeaderByte::kQuote;
  bytes[','] = HeaderByte::kComma;
  return bytes;
}();
constexpr std::array<char, 256> kAsciiLower = [] {
  std::array<char, 256> lower{};
  for (int c = 0; c < 256; ++c) {
    lower[c] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return lower;
}();

// Hands `take` the normalised name and the raw text of each field of a header record, in order,
// until it returns false. The fields are those parse_csv_record finds, and the names those
// normalize_csv_header gives them; a field's quotes and the white space around it are no
// letters or digits, so its text is normalised as it stands, undecoded. A field with more ASCII
// letters and digits than any alias names no column: it gets the empty name. An ASCII field is
// lower-cased into a small buffer as it is read; only a field with other text goes through the
// Unicode mappings. So nothing is allocated for a record of ASCII fields, however long, and each
// byte is read once.
template <class Take>
void each_header_name(std::string_view record, Take&& take) {
  constexpr std::size_t kLongest = longest_alias();
  std::array<char, kLongest + 1> name{};  // the last place takes what is not kept
  std::size_t start = 0;
  std::size_t letters = 0;  // ASCII letters and digits of the field so far
  bool ascii = true;        // the field so far is ASCII
  bool in_quotes = false;   // a doubled quote inside quotes switches twice: no change
  for (std::size_t i = 0; i <= record.size(); ++i) {
    if (i < record.size()) {
      const unsigned char c = static_cast<unsigned char>(record[i]);
      const HeaderByte kind = kHeaderBytes[c];
      if (kind < HeaderByte::kQuote) {
        // Without a branch on the byte: a letter is written at the name's end and kept, any
        // other byte is written there too and overwritten by the next.
        name[std::min(letters, kLongest)] = kAsciiLower[c];
        letters += kind == HeaderByte::kLetter;
        ascii &= kind != HeaderByte::kWide;
        continue;
      }
      if (kind == HeaderByte::kQuote) {
        in_quotes = !in_quotes;
        continue;
      }
      if (in_quotes) continue;  // a comma inside quotes
    }
    const std::string_view field = record.substr(start, i - start);
    bool more = false;
    if (letters > kLongest) {
      more = take(std::string_view(), field);
    } else if (ascii) {
      more = take(std::string_view(name.data(), letters), field);
    } else {
      more = take(std::string_view(normalize_csv_header(field)), field);
    }
    if (!more) return;
    start = i + 1;
    letters = 0;
    ascii = true;
  }
}

// The columns that a header record names.
ColumnIndexes find_columns(std::string_view header) {
  std::vector<std::string> headers;
  each_header_name(header, [&](std::string_view name, std::string_view) {
    headers.emplace_back(name);
    return true;
  });
  ColumnIndexes columns;
  std::span<const std::string_view> aliases(kAliases);
  for (std::size_t column = 0; column < kColumnCount; ++column) {
    columns[column] = find_csv_column(aliases.first(kAliasCounts[column]), headers);
    aliases = aliases.subspan(kAliasCounts[column]);
  }
  return columns;
}

bool names_a_column(const ColumnIndexes& columns) {
  return std::any_of(columns.begin(), columns.end(),
                     [](const std::optional<std::size_t>& index) { return index.has_value(); });
}

// Whether a normalised header name is one of the aliases.
bool is_alias(std::string_view name) {
  // The normalised aliases by their length: a name is compared with those of its own length only.
  constexpr std::size_t kLongest = longest_alias();
  static const std::array<std::vector<std::string>, kLongest + 1> aliases = [] {
    std::array<std::vector<std::string>, kLongest + 1> by_length;
    for (std::string_view alias : kAliases) {
      std::string normalized = normalize_csv_header(alias);
      std::vector<std::string>& same = by_length[normalized.size()];
      if (std::find(same.begin(), same.end(), normalized) == same.end()) {
        same.push_back(std::move(normalized));
      }
    }
    return by_length;
  }();
  if (name.size() > kLongest) return false;  // only a field of other text can be longer
  const std::vector<std::string>& same = aliases[name.size()];
  return std::find(same.begin(), same.end(), name) != same.end();
}

// Whether a header field, trimmed, holds no double quote, or is quoted whole: it opens and ends
// with a quote, and every quote between them is doubled.
bool is_plainly_quoted(std::string_view field) {
  field = trim_white_space(field);
  if (field.find('"') == std::string_view::npos) return true;
  if (field.size() < 2 || field.front() != '"' || field.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < field.size(); ++i) {
    if (field[i] != '"') continue;
    if (i + 2 >= field.size() || field[i + 1] != '"') return false;
    ++i;
  }
  return true;
}

// Whether a header line that opens with "[" or "{" is a table's header rather than broken JSON,
// by its shape: the opening bracket closes within the first field ("[model]", "{model} name",
// "[openai:gpt-4o] Say hi"), no field holds another bracket, a single quote (a Python literal),
// "//" or "/*" (a comment), a double quote quotes a whole field only, and a field names a known
// column. JSON, JSON5 and a Python literal of rows fail one of these on their first line.
bool is_bracketed_header(std::string_view line) {
  if (line.empty() || (line.front() != '[' && line.front() != '{')) return false;
  const char close = line.front() == '[' ? ']' : '}';
  constexpr std::string_view kBrackets = "[]{}";
  bool first = true;
  bool shaped = true;
  bool named = false;
  each_header_name(line, [&](std::string_view name, std::string_view field) {
    std::string_view rest = field;
    if (first) {
      // The first field opens at the line's start: its bracket, up to the first closing one.
      const std::size_t closed = field.find(close);
      shaped = closed != std::string_view::npos &&
               field.substr(1, closed - 1).find_first_of(kBrackets) == std::string_view::npos;
      rest = shaped ? field.substr(closed + 1) : std::string_view();
      first = false;
    }
    shaped = shaped && rest.find_first_of(kBrackets) == std::string_view::npos &&
             field.find('\'') == std::string_view::npos &&
             field.find("//") == std::string_view::npos &&
             field.find("/*") == std::string_view::npos && is_plainly_quoted(field);
    named = named || is_alias(name);
    return shaped;
  });
  return shaped && named;
}

// Where the record starting at `start` ends: the first line feed outside double quotes, or the
// end of the text. Quotes are read as parse_csv_record reads them (a doubled quote inside quotes
// is one quote character), so a quoted field may hold line feeds. Nothing when a quote is still
// open at the end of the text.
std::optional<std::size_t> record_end(std::string_view text, std::size_t start) {
  bool in_quotes = false;
  for (std::size_t line = start;;) {
    const std::size_t line_feed = text.find('\n', line);
    const std::size_t line_end = line_feed == std::string_view::npos ? text.size() : line_feed;
    const std::string_view rest = text.substr(0, line_end);
    for (std::size_t quote = rest.find('"', line); quote != std::string_view::npos;
         quote = rest.find('"', quote)) {
      if (in_quotes && quote + 1 < rest.size() && rest[quote + 1] == '"') {
        quote += 2;
      } else {
        in_quotes = !in_quotes;
        quote += 1;
      }
    }
    if (!in_quotes) return line_end;
    if (line_feed == std::string_view::npos) return std::nullopt;
    line = line_feed + 1;
  }
}

// The records of the text: split at line feeds outside quotes, one trailing carriage return
// dropped, trimmed, blank ones left out. Should a quote never close, the text from that record
// on is split at every line feed, so a stray quote does not swallow the rest of the file.
// Nothing once `poll` sees an interrupt.
std::optional<std::vector<std::string_view>> non_blank_records(std::string_view text,
                                                               InterruptPoll& poll) {
  std::vector<std::string_view> records;
  bool quotes_close = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    if (poll.interrupted()) return std::nullopt;
    std::optional<std::size_t> end;
    if (quotes_close) {
      end = record_end(text, start);
      quotes_close = end.has_value();
    }
    if (!end) end = std::min(text.find('\n', start), text.size());
    std::string_view record = text.substr(start, *end - start);
    if (record.ends_with('\r')) record.remove_suffix(1);
    record = trim_white_space(record);
    if (!record.empty()) records.push_back(record);
    start = *end + 1;
  }
  return records;
}

// The fields of one record, decoded into storage reused from record to record.
class CsvFields {
 public:
  // Reads `record` as parse_csv_record does; the views last until the next read.
  void read(std::string_view record) {
    decoded_.clear();
    bounds_.clear();
    decoded_.reserve(record.size());
    std::size_t field_start = 0;
    bool in_quotes = false;
    std::size_t i = 0;
    while (i < record.size()) {
      // Plain bytes go over in one run up to the next quote (or, outside quotes, comma).
      std::size_t run_end = i;
      if (in_quotes) {
        run_end = std::min(record.find('"', i), record.size());
      } else {
        while (run_end < record.size() && record[run_end] != '"' && record[run_end] != ',') ++run_end;
      }
      decoded_.append(record.data() + i, run_end - i);
      i = run_end;
      if (i == record.size()) break;
      if (record[i] == '"') {
        if (in_quotes && i + 1 < record.size() && record[i + 1] == '"') {
          decoded_ += '"';
          ++i;
        } else {
          in_quotes = !in_quotes;
        }
      } else {  // a comma outside quotes
        bounds_.push_back({field_start, decoded_.size()});
        field_start = decoded_.size();
      }
      ++i;
    }
    bounds_.push_back({field_start, decoded_.size()});
  }

  std::size_t size() const { return bounds_.size(); }
  // Whether every field, trimmed, is empty.
  bool all_empty() const {
    for (std::size_t i = 0; i < size(); ++i) {
      if (!(*this)[i].empty()) return false;
    }
    return true;
  }
  // The field, trimmed of white space.
  std::string_view operator[](std::size_t index) const {
    const auto [begin, end] = bounds_[index];
    return trim_white_space(std::string_view(decoded_).substr(begin, end - begin));
  }

 private:
  std::string decoded_;                                   // every field, untrimmed, in a row
  std::vector<std::pair<std::size_t, std::size_t>> bounds_;  // each field's part of it
};

// Whether `record` is a row of empty fields (",,", "\"\", \" \""), such as a spreadsheet leaves
// above or below its table: skipped wherever a record is looked for. `fields` holds its fields
// afterwards.
bool is_empty_row(std::string_view record, CsvFields& fields) {
  fields.read(record);
  return fields.all_empty();
}

bool is_passing_word(std::string_view value) {
  // Only ASCII letters lower-case to the ASCII of the passing words, so an ASCII value is
  // compared as it is, without the full lower-casing.
  constexpr std::size_t kLongestWord = 6;
  if (value.size() <= kLongestWord &&
      std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    char lowered[kLongestWord];
    std::transform(value.begin(), value.end(), lowered,
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const std::string_view ascii(lowered, value.size());
    return std::find(std::begin(kPassingWords), std::end(kPassingWords), ascii) != std::end(kPassingWords);
  }
  const std::string lowered = to_lower_unicode(value);
  for (std::string_view word : kPassingWords) {
    if (lowered == word) return true;
  }
  return false;
}
// A count or duration: absent when missing, when it reads as 0 and when it does not read.
std::optional<double> nonzero(std::optional<std::string_view> value,
                              double (*read)(std::string_view)) {
  if (!value) return std::nullopt;
  double number = read(*value);
  if (std::isnan(number) || number == 0) return std::nullopt;
  return number;
}

// The value when present and not empty.
std::optional<std::string_view> filled(std::optional<std::string_view> value) {
  return value && !value->empty() ? value : std::nullopt;
}

// Fills `trial`, a default-constructed record.
void read_record_trial(const CsvFields& fields, const ColumnIndexes& columns,
                       std::size_t record_number, TextInterner& texts, EvalTrial& trial) {
  auto value = [&](Column column) -> std::optional<std::string_view> {
    const std::optional<std::size_t>& index = columns[column];
    if (!index || *index >= fields.size()) return std::nullopt;
    return fields[*index];
  };
  const std::optional<std::string_view> model = filled(value(kModel));
  trial.model = model ? texts.get(*model) : SharedText("model");
  const std::optional<std::string_view> config_id = filled(value(kConfigId));
  trial.config_id = config_id ? texts.get(*config_id) : trial.model;
  const std::optional<std::string_view> config_name = filled(value(kConfigName));
  trial.config_name = config_name ? texts.get(*config_name) : trial.config_id;
  const std::optional<std::string_view> provider = filled(value(kProvider));
  trial.provider = provider ? texts.get(*provider) : SharedText("custom");
  if (const std::optional<std::string_view> version = value(kPromptVersion)) {
    trial.prompt_version = texts.get(*version);
  }

  const std::optional<std::string_view> passed = value(kPassed);
  trial.passed = passed && is_passing_word(*passed);
  if (const std::optional<std::string_view> cost = value(kCost)) {
    double number = parse_float_prefix(*cost);
    trial.cost_usd = std::isnan(number) ? 0.0 : number;
  }
  trial.duration_ms = nonzero(value(kDuration), &parse_float_prefix);
  trial.prompt_tokens = nonzero(value(kPromptTokens), &parse_int_prefix);
  trial.completion_tokens = nonzero(value(kCompletionTokens), &parse_int_prefix);
  trial.cached_tokens = nonzero(value(kCachedTokens), &parse_int_prefix);
  trial.reasoning_tokens = nonzero(value(kReasoningTokens), &parse_int_prefix);

  if (const std::optional<std::string_view> task = filled(value(kTaskId))) trial.task_id = *task;
  trial.trial_id = detail::numbered_id("csv-row-", record_number);
}

}  // namespace

std::vector<std::string> parse_csv_record(std::string_view record) {
  CsvFields fields;
  fields.read(record);
  std::vector<std::string> out;
  out.reserve(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) out.emplace_back(fields[i]);
  return out;
}

std::string normalize_csv_header(std::string_view name) {
  std::string normalized = to_lower_unicode(name);
  std::erase_if(normalized, [](char c) { return !((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')); });
  return normalized;
}

std::optional<std::size_t> find_csv_column(std::span<const std::string_view> aliases,
                                           std::span<const std::string> normalized_headers) {
  for (std::string_view alias : aliases) {
    const std::string key = normalize_csv_header(alias);
    for (std::size_t i = 0; i < normalized_headers.size(); ++i) {
      if (normalized_headers[i] == key) return i;
    }
  }
  return std::nullopt;
}

bool opens_with_bracketed_csv_header(std::string_view text) {
  text = without_byte_order_mark(text);
  CsvFields fields;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trim_white_space(text.substr(start, end - start));
    start = end + 1;
    // A line that opens with a bracket is never an empty row, so broken JSON is judged by its
    // first line.
    if (line.empty() || is_empty_row(line, fields)) continue;
    return is_bracketed_header(line);
  }
  return false;
}

Result<std::vector<EvalTrial>> parse_csv_export(std::string_view text) {
  if (std::optional<Error> refusal = nul_byte_refusal(text)) return std::move(*refusal);
  std::vector<EvalTrial> trials;
  InterruptPoll poll;
  // A byte-order mark is no part of the header, even on a line of its own.
  const std::optional<std::vector<std::string_view>> split =
      non_blank_records(without_byte_order_mark(text), poll);
  if (!split) return interrupted_error();
  const std::vector<std::string_view>& records = *split;
  // Empty rows above the header are left out as blank lines are, uncounted: the header is
  // record 0 of the table.
  CsvFields fields;
  std::size_t header = 0;
  while (header < records.size() && is_empty_row(records[header], fields)) ++header;
  if (records.size() - header < 2) return trials;

  const ColumnIndexes columns = find_columns(records[header]);
  const bool named = names_a_column(columns);

  trials.reserve(records.size() - header - 1);
  TextInterner texts;
  for (std::size_t n = header + 1; n < records.size(); ++n) {
    if (poll.interrupted()) return interrupted_error();
    // An empty row below the header is skipped too, its number used up.
    if (is_empty_row(records[n], fields)) continue;
    // Every record would be a trial of defaults alone, made up: no table of trials.
    if (!named) return Error{std::string(kUnknownColumnsRefusal)};
    read_record_trial(fields, columns, n - header, texts, trials.emplace_back());
  }
  return trials;
}

}  // namespace quarvel
