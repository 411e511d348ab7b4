#include "baselines/git_runner.h"

#include <algorithm>
#include <utility>

#include "common/http.h"
#include "common/number_text.h"
#include "common/utf8.h"

namespace quarvel {
namespace {

// The bytes as UTF-8 text, trimmed of white space at both ends, without copying a long output
// that needs neither.
std::string decode_and_trim(std::string&& bytes) {
  std::string text = decode_utf8_lossy(std::move(bytes));
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() == text.size()) return text;
  const std::size_t start = static_cast<std::size_t>(trimmed.data() - text.data());
  if (start == 0) {
    text.resize(trimmed.size());
    return text;
  }
  return std::string(trimmed);
}

// Whether the child was handed a line feed (in its working directory, an argument or an
// environment value), which git may echo in its error output.
bool hands_over_a_line_feed(const ChildOptions& options) {
  const auto holds = [](std::string_view text) {
    return text.find('\n') != std::string_view::npos;
  };
  if (holds(options.working_directory)) return true;
  for (const std::string& arg : options.argv) {
    if (holds(arg)) return true;
  }
  for (const EnvVar& pair : options.env) {
    if (holds(pair.value)) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string_view> git_output_lines(std::string_view output) {
  std::vector<std::string_view> lines;
  while (!output.empty()) {
    const std::size_t end = std::min(output.find('\n'), output.size());
    std::string_view line = output.substr(0, end);
    output.remove_prefix(std::min(end + 1, output.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  return lines;
}

Result<std::string> run_git(const std::string& working_directory,
                            const std::vector<std::string>& args,
                            std::optional<std::string_view> input, const std::vector<EnvVar>& env) {
  ChildOptions options;
  options.argv.reserve(args.size() + 1);
  options.argv.emplace_back("git");
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.working_directory = working_directory;
  options.env = env;
  options.stdin_mode = input ? StdioMode::kPipe : StdioMode::kNull;

  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child.ok()) return Error{"Failed to run git: " + child.error().message};
  Result<ChildOutput> output = child->communicate(input.value_or(std::string_view()));
  if (!output.ok()) return Error{redact_url_credentials(output.error().message)};

  if (succeeded(output->status)) return decode_and_trim(std::move(output->stdout_bytes));
  std::string message = decode_and_trim(std::move(output->stderr_bytes));
  // git's own lines, as it wrote them; unless a line feed it was handed could be echoed there.
  const bool multi_line = !message.empty() && !hands_over_a_line_feed(options);
  if (message.empty()) {
    message = "git";
    for (const std::string& arg : args) {
      message += ' ';
      message += arg;
    }
    message += " failed";
  }
  return Error{redact_url_credentials(message), multi_line};
}

std::optional<std::string> run_git_optional(const std::string& working_directory,
                                            const std::vector<std::string>& args) {
  Result<std::string> output = run_git(working_directory, args);
  if (!output.ok()) return std::nullopt;
  return std::move(output).value();
}

}  // namespace quarvel
