// What the `ci` command hands the CI runner besides its exit code: GitHub Actions workflow
// outputs and the step summary (files named by environment variables, appended to), and error
// and warning annotations (workflow commands under GitHub Actions, coloured terminal text
// elsewhere).
//
//   set_github_output("gate-status", "PASSED");       // gate-status<<quarvel_4242 ... quarvel_4242
//   append_step_summary(markdown);
//   print_console_message(error_annotation("Baseline fetch failed: ..."));   // cli/annotations.h
//
// Writing an output or the summary never fails a run: an unset variable and a failed write are
// both passed over.
#pragma once

#include <string>
#include <string_view>

#include "ci/console_message.h"
#include "common/result.h"

namespace quarvel {

// Whether the run is a GitHub Actions step: GITHUB_ACTIONS is exactly "true".
bool github_actions();

// Appends `text` unchanged to the file named by the environment variable `variable` (created
// when missing): true when written, false when the variable is unset or empty (nothing is
// touched), or the operating system's error text. The value is used as a path even when it is
// not valid UTF-8.
Result<bool> append_to_env_file(const char* variable, std::string_view text);

// The entry set_github_output appends: "{name}<<{delimiter}\n{value}\n{delimiter}\n". The
// delimiter is "quarvel_" and the process id, the same for every output of a run; for an entry
// whose name or value holds a line equal to that (so that the value would end early and the
// rest be read as further outputs) it is "quarvel_{pid}_" and 16 random hexadecimal digits,
// chosen so that no line of the entry equals it.
std::string github_output_entry(std::string_view name, std::string_view value);

// Appends github_output_entry(name, value) to the file named by GITHUB_OUTPUT.
void set_github_output(std::string_view name, std::string_view value);

// Appends the text and one line feed to the file named by GITHUB_STEP_SUMMARY.
void append_step_summary(std::string_view markdown);

// "%" to "%25", then carriage return to "%0D", then line feed to "%0A".
std::string escape_workflow_value(std::string_view text);

// Under GitHub Actions (GITHUB_ACTIONS exactly "true"): "::error::" and the escaped message on
// standard output. Elsewhere: the message (through terminal_safe; its own line feeds stay) in red
// on standard error.
ConsoleMessage error_annotation(std::string_view message);
// Under GitHub Actions: "::warning::" and the escaped message on standard output. Elsewhere:
// "⚠️ " and the message (as for errors), in yellow, on standard error.
ConsoleMessage warning_annotation(std::string_view message);

// The text with every carriage return and line feed turned into a space: for configuration
// names and other outside texts placed inside one line of workflow-visible output (the terminal
// summary under GitHub Actions, inline Markdown), where a line break could start a workflow
// command or a heading of its own.
std::string single_line_text(std::string_view text);

}  // namespace quarvel
