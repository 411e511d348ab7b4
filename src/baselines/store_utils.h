// Small helpers the baseline commands share: the commit a CI run announces, non-empty
// environment variables, short commit ids and the note and failure lines of store printouts.
//
//   detect_commit_sha().value_or(std::string(default_head_ref()))   // then resolve_commit_sha
//   short_sha("0123456789abcdef...")                                // "0123456789ab"
//   format_failure("Baseline save failed", error.message)           // red "title: text"
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quarvel {

struct BaselineRecord;

// The value of the first of GITHUB_SHA, CI_COMMIT_SHA, BUILDKITE_COMMIT and GIT_COMMIT that
// read_nonempty_env gives; nothing when none does.
std::optional<std::string> detect_commit_sha();

// The variable's value when it is set, valid UTF-8 and not empty (not trimmed); else nothing.
std::optional<std::string> read_nonempty_env(const char* name);

// The commit text to fall back to when no CI variable names one: "HEAD".
std::string_view default_head_ref();

// The first 12 characters (not bytes) of the text, or the whole text when shorter.
std::string short_sha(std::string_view text);
// short_sha of each record's sha, in order.
std::vector<std::string> collect_short_shas(const std::vector<BaselineRecord>& records);

// The present, non-empty texts, in order.
std::vector<std::string> collect_present_texts(const std::vector<std::optional<std::string>>& texts);

// " ({text})" in grey (paint_text), the text through terminal_safe.
std::string format_grey_note(std::string_view text);
// "{title}: {text}" in red (paint_text), the text through terminal_safe, without a line feed:
// the line the command line prints on standard error for a failed store operation.
std::string format_failure(std::string_view title, std::string_view text);
// The same for an error's message; a multi-line error (git's output) keeps its line feeds.
std::string format_failure(std::string_view title, const Error& error);

}  // namespace quarvel
