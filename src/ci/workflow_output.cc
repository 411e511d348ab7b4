/*
 * Writes what a CI run hands back to GitHub Actions. Workflow outputs and the step summary are
 * appended to the files that GITHUB_OUTPUT and GITHUB_STEP_SUMMARY name, and annotations become
 * "::error::" or "::warning::" commands under Actions, or coloured standard-error text elsewhere.
 * Each output entry is a heredoc block whose delimiter is checked against the entry's own lines
 * and redrawn on a clash, so a value cannot end its block early.
 */
#include "ci/workflow_output.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "common/file_io.h"
#include "common/style.h"

namespace quarvel {
namespace {

// Whether some line of `text` (split at line feeds) equals `delimiter`, also when the line ends
// in a carriage return or the runner trims trailing blanks from it.
bool has_line_equal_to(std::string_view text, std::string_view delimiter) {
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Trailing carriage returns, spaces and tabs are dropped before comparing, so a line
    // "quarvel_42\r" or "quarvel_42 " still counts as a clash.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (line == delimiter) return true;
    // A final line without a line feed is still compared before the search gives up.
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 1);
  }
}

std::string random_hex_digits() {
  std::random_device entropy;
  // Two draws are joined, the first shifted up 32 bits, to fill the 64 bits that become 16 digits.
  const std::uint64_t bits = (static_cast<std::uint64_t>(entropy()) << 32) ^ entropy();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Digit i takes bits 60-4i to 63-4i, most significant first, so bits beginning 0x1f give a
  // string beginning "1f".
  for (int i = 0; i < 16; ++i) out[static_cast<std::size_t>(i)] = kDigits[(bits >> (60 - 4 * i)) & 0xF];
  return out;
}

std::string output_delimiter(std::string_view name, std::string_view value) {
  const std::string run_delimiter = "quarvel_" + std::to_string(::getpid());
  std::string delimiter = run_delimiter;
  // Each retry appends fresh digits to the pid form, not to the last attempt, so the delimiter
  // does not grow across retries.
  while (has_line_equal_to(name, delimiter) || has_line_equal_to(value, delimiter)) {
    delimiter = run_delimiter + "_" + random_hex_digits();
  }
  return delimiter;
}

}  // namespace

bool github_actions() {
  const char* value = std::getenv("GITHUB_ACTIONS");
  return value != nullptr && std::string_view(value) == "true";
}

Result<bool> append_to_env_file(const char* variable, std::string_view text) {
  const char* path = std::getenv(variable);
  // Unset and empty are treated alike, and the file is left untouched.
  if (path == nullptr || *path == '\0') return false;
  if (Result<void> written = append_file(path, text); !written.ok()) return written.error();
  return true;
}

std::string github_output_entry(std::string_view name, std::string_view value) {
  const std::string delimiter = output_delimiter(name, value);
  std::string entry;
  // The 5 covers "<<" and the three line feeds.
  entry.reserve(name.size() + value.size() + 2 * delimiter.size() + 5);
  entry.append(name).append("<<").append(delimiter).append("\n");
  entry.append(value).append("\n");
  entry.append(delimiter).append("\n");
  return entry;
}

void set_github_output(std::string_view name, std::string_view value) {
  (void)append_to_env_file("GITHUB_OUTPUT", github_output_entry(name, value));
}

void append_step_summary(std::string_view markdown) {
  std::string text(markdown);
  // The added line feed keeps the next summary appended in the run from joining this one's last
  // line.
  text += '\n';
  (void)append_to_env_file("GITHUB_STEP_SUMMARY", text);
}

std::string escape_workflow_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Escaping "%" keeps a literal "%0A" in a message from being read back as a line break.
      case '%':
        out += "%25";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
    }
  }
  return out;
}

ConsoleMessage error_annotation(std::string_view message) {
  if (github_actions()) {
    return {ConsoleStream::standard_output, "::error::" + escape_workflow_value(message)};
  }
  return {ConsoleStream::standard_error,
          paint_text(kRed, terminal_safe(message, TerminalLineFeeds::kKeep))};
}

ConsoleMessage warning_annotation(std::string_view message) {
  if (github_actions()) {
    return {ConsoleStream::standard_output, "::warning::" + escape_workflow_value(message)};
  }
  return {ConsoleStream::standard_error,
          paint_text(kYellow, "⚠️ " + terminal_safe(message, TerminalLineFeeds::kKeep))};
}

std::string single_line_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only these two characters change, one space each, so "a\r\nb" becomes "a  b" with two
    // spaces.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

}  // namespace quarvel
