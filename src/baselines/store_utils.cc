/*
 * Shared helpers for the baseline commands: reading the commit a CI run names from the
 * environment, shortening commit ids by character, filtering optional texts, and building the grey
 * note and red failure lines. Each printed text goes through terminal_safe before paint_text
 * colours it. The two format_failure overloads share one private builder and differ only in
 * whether line feeds are kept.
 */
#include "baselines/store_utils.h"

#include <cstdlib>

#include "baselines/baseline_record.h"
#include "common/style.h"
#include "common/utf8.h"

namespace quarvel {

std::optional<std::string> detect_commit_sha() {
  // The variables are tried in this order and the first that read_nonempty_env accepts wins, so a
  // variable set to an empty string falls through to the next one.
  for (const char* name : {"GITHUB_SHA", "CI_COMMIT_SHA", "BUILDKITE_COMMIT", "GIT_COMMIT"}) {
    if (std::optional<std::string> value = read_nonempty_env(name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> read_nonempty_env(const char* name) {
  const char* value = std::getenv(name);
  // An unset, empty or invalid UTF-8 value all give nothing, and the UTF-8 check runs before the
  // value becomes a std::string.
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string_view default_head_ref() { return "HEAD"; }

std::string short_sha(std::string_view text) {
  std::size_t end = 0;
  // Counts code points, not bytes, so a cut never splits a multi-byte character. Each step moves
  // past one lead byte and any 10xxxxxx bytes after it. For "abc" the loop stops at end 3; for 40
  // ASCII characters it stops at 12.
  for (int characters = 0; end < text.size() && characters < 12; ++characters) {
    ++end;  // past the lead byte, then past its continuation bytes
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(text.substr(0, end));
}

std::vector<std::string> collect_short_shas(const std::vector<BaselineRecord>& records) {
  std::vector<std::string> out;
  out.reserve(records.size());
  for (const BaselineRecord& record : records) out.push_back(short_sha(record.sha));
  return out;
}

std::vector<std::string> collect_present_texts(
    const std::vector<std::optional<std::string>>& texts) {
  std::vector<std::string> out;
  for (const std::optional<std::string>& text : texts) {
    // An absent entry and an empty string are both dropped.
    if (text && !text->empty()) out.push_back(*text);
  }
  return out;
}

std::string format_grey_note(std::string_view text) {
  std::string note = " (";
  note += terminal_safe(text);
  note += ')';
  return paint_text(kGrey, note);
}

namespace {

std::string failure_line(std::string_view title, std::string_view text,
                         TerminalLineFeeds line_feeds) {
  std::string line(title);
  line += ": ";
  line += terminal_safe(text, line_feeds);
  return paint_text(kRed, line);
}

}  // namespace

std::string format_failure(std::string_view title, std::string_view text) {
  // Plain text has its line feeds escaped, so the failure prints as one line.
  return failure_line(title, text, TerminalLineFeeds::kEscape);
}

std::string format_failure(std::string_view title, const Error& error) {
  // Only an error flagged multi_line keeps its line feeds; any other message is escaped like plain
  // text.
  return failure_line(title, error.message,
                      error.multi_line ? TerminalLineFeeds::kKeep : TerminalLineFeeds::kEscape);
}

}  // namespace quarvel
