// The sticky pull-request comment: one gate-report comment per pull request, found again by the
// marker at the start of its body and replaced on every run, created when there is none.
//
//   Result<CommentUpsert> r = upsert_pr_comment(token, "octo/repo", 42, markdown);
//   // "updated" or "created"; failure: "GitHub API returned HTTP 403 (Forbidden)", a transport
//   // failure's text, or the JSON reader's message for a comment list that is not JSON
//
// The requests go to GITHUB_API_URL (set, valid UTF-8, not empty) as it stands, else to the
// public API. The token goes only to an https address, or over http to a loopback address, and
// never into a message: where a server or the transport repeats it (a reason text such as "Bad
// credentials for Bearer ghs_..."), it is shown as "***" (a token of fewer than 8 characters,
// which no blanking keeps secret, is left as it is). No redirected request carries it. A
// password in GITHUB_API_URL is hidden as well, and so is any piece of it that a transport's
// text shows on its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/http.h"
#include "common/result.h"

namespace quarvel {

inline constexpr std::string_view kGateReportMarker = "<!-- quarvel-gate-report -->";
inline constexpr std::string_view kPublicGithubApiUrl = "https://api.github.com";
// The longest comment body the API accepts, in characters (counted here in UTF-16 code units,
// which is never fewer than the characters).
inline constexpr std::size_t kMaxCommentLength = 65536;
// The sticky comment is looked for on at most this many pages of 100 comments.
inline constexpr int kMaxCommentPages = 50;

// Each request's limits: 20 seconds for the whole request, 30 to connect, 5 redirects.
inline constexpr HttpLimits kCommentHttpLimits{.total_timeout = std::chrono::seconds(20),
                                               .connect_timeout = std::chrono::seconds(30),
                                               .max_redirects = 5};

enum class CommentUpsert { updated, created };

// "updated" or "created".
std::string_view to_string(CommentUpsert outcome);

// The marker, a line feed and the report. A body longer than kMaxCommentLength is cut at the
// end of a line (before a code block it would leave open) and closed with a line saying that
// the report was shortened and where the full report is.
std::string pr_comment_body(std::string_view markdown);

// GITHUB_API_URL when it is set, valid UTF-8 and not empty; else kPublicGithubApiUrl.
std::string github_api_base_url();

// Looks for the sticky comment on the pull request's conversation (pages of 100, at most
// kMaxCommentPages), then replaces its body (PATCH) or, when there is none, or the comment found
// has no usable id, posts a new one. The first failure ends the call; nothing is retried.
Result<CommentUpsert> upsert_pr_comment(std::string_view token, std::string_view repository,
                                        std::uint64_t pull_request, std::string_view markdown,
                                        const HttpLimits& limits = kCommentHttpLimits);

}  // namespace quarvel
