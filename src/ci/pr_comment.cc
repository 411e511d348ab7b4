#include "ci/pr_comment.h"

#include <optional>
#include <vector>

#include "baselines/store_utils.h"
#include "common/enum_text.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/unicode_text.h"

#ifndef QUARVEL_VERSION_TEXT
#error "QUARVEL_VERSION_TEXT must be defined by the build"
#endif

namespace quarvel {
namespace {

constexpr EnumName<CommentUpsert> kOutcomeNames[] = {
    {CommentUpsert::updated, "updated"},
    {CommentUpsert::created, "created"},
};

constexpr std::string_view kShortenedNotice =
    "\n> ⚠️ This report was shortened to fit in a pull-request comment. The full report is in "
    "the workflow's step summary (or the `--report` file).\n";

constexpr std::size_t kCommentsPerPage = 100;

// The report cut after its last whole line that fits in `budget` UTF-16 code units, without
// leaving a fenced code block open.
std::string_view cut_at_line_end(std::string_view markdown, std::size_t budget) {
  std::size_t kept = 0;
  std::size_t length = 0;
  std::optional<std::size_t> open_fence;  // where the code block still open began
  while (kept < markdown.size()) {
    const std::size_t end = markdown.find('\n', kept);
    if (end == std::string_view::npos) break;  // an unfinished last line is never kept
    const std::string_view line = markdown.substr(kept, end + 1 - kept);
    const std::size_t line_length = utf16_length(line);
    if (length + line_length > budget) break;
    if (line.starts_with("```")) {
      open_fence = open_fence ? std::nullopt : std::optional<std::size_t>(kept);
    }
    length += line_length;
    kept = end + 1;
  }
  return markdown.substr(0, open_fence.value_or(kept));
}

std::vector<HttpHeader> request_headers(std::string_view token) {
  return {
      {"Authorization", "Bearer " + std::string(token)},
      {"Accept", "application/vnd.github+json"},
      {"X-GitHub-Api-Version", "2022-11-28"},
      {"User-Agent", "quarvel/" QUARVEL_VERSION_TEXT},
  };
}

// The response of a request, or the call's error text: the client's own for a transport
// failure, the status and its reason for a status of 400 or more.
Result<HttpResponse> checked_send(HttpClient& client, const HttpRequest& request) {
  Result<HttpResponse> response = client.send(request);
  if (!response.ok()) return response.error();
  if (response->status >= 400) {
    return Error{"GitHub API returned HTTP " + std::to_string(response->status) + " (" +
                 std::string(trim_white_space(response->reason)) + ")"};
  }
  return response;
}

// The id of the comment to update: nothing when there is no sticky comment, or when the first
// comment holding the marker has no usable id.
Result<std::optional<std::uint64_t>> find_sticky_comment(HttpClient& client,
                                                          const std::string& comments_url,
                                                          const std::vector<HttpHeader>& headers,
                                                          const HttpLimits& limits) {
  for (int page = 1; page <= kMaxCommentPages; ++page) {
    Result<HttpResponse> listed = checked_send(
        client, {.url = comments_url + "?per_page=100&page=" + std::to_string(page),
                 .headers = headers,
                 .limits = limits});
    if (!listed.ok()) return listed.error();
    Result<JsonValue> comments = parse_json(listed->body);
    if (!comments.ok()) return comments.error();
    if (!comments->is_array()) break;
    for (const JsonValue& comment : comments->elements()) {
      const JsonValue* body = comment.is_object() ? comment.find("body") : nullptr;
      if (body == nullptr || !body->is_string() ||
          body->as_string().find(kGateReportMarker) == std::string_view::npos) {
        continue;
      }
      const JsonValue* id = comment.find("id");
      if (id != nullptr && id->type() == JsonType::kUnsigned) {
        return std::optional<std::uint64_t>(id->as_unsigned());
      }
      return std::optional<std::uint64_t>();
    }
    if (comments->size() < kCommentsPerPage) break;
  }
  return std::optional<std::uint64_t>();
}

// A shorter token is left in texts: blanking it would garble ordinary words without keeping
// anything secret (GitLab, likewise, masks variables from this length on only).
constexpr std::size_t kShortestHiddenToken = 8;

// The error with every occurrence of the token replaced by "***": a status line's reason text,
// a server's body quoted in a message or a transport text may repeat what the server was sent.
Error without_token(Error error, std::string_view token) {
  if (token.size() < kShortestHiddenToken) return error;
  std::string& text = error.message;
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + 3)) {
    text.replace(at, token.size(), "***");
  }
  return error;
}

}  // namespace

std::string_view to_string(CommentUpsert outcome) {
  return enum_text<CommentUpsert>(kOutcomeNames, outcome);
}

std::string pr_comment_body(std::string_view markdown) {
  std::string body(kGateReportMarker);
  body += '\n';
  const std::size_t head_length = utf16_length(body);
  if (head_length + utf16_length(markdown) <= kMaxCommentLength) {
    body.append(markdown);
    return body;
  }
  const std::size_t budget = kMaxCommentLength - head_length - utf16_length(kShortenedNotice);
  body.append(cut_at_line_end(markdown, budget));
  body.append(kShortenedNotice);
  return body;
}

std::string github_api_base_url() {
  return read_nonempty_env("GITHUB_API_URL").value_or(std::string(kPublicGithubApiUrl));
}

namespace {

Result<CommentUpsert> send_pr_comment(std::string_view token, std::string_view repository,
                                      std::uint64_t pull_request, std::string_view markdown,
                                      const HttpLimits& limits) {
  const std::string base = github_api_base_url();
  if (!is_secure_or_loopback_url(base)) {
    return Error{
        "Refusing to send the GitHub token to GITHUB_API_URL: it must be an https address (or "
        "http to a loopback address)."};
  }
  const std::vector<HttpHeader> headers = request_headers(token);
  std::vector<HttpHeader> json_headers = headers;
  json_headers.push_back({"Content-Type", "application/json"});
  JsonValue payload = JsonValue::object();
  payload.set("body", JsonValue(pr_comment_body(markdown)));
  const std::string body = to_json_text(payload, /*pretty=*/false);

  const std::string repo_url = base + "/repos/" + std::string(repository);
  const std::string comments_url =
      repo_url + "/issues/" + std::to_string(pull_request) + "/comments";
  HttpClient client;
  Result<std::optional<std::uint64_t>> sticky =
      find_sticky_comment(client, comments_url, headers, limits);
  if (!sticky.ok()) return sticky.error();

  if (*sticky) {
    Result<HttpResponse> updated = checked_send(
        client, {.method = HttpMethod::PATCH,
                 .url = repo_url + "/issues/comments/" + std::to_string(**sticky),
                 .headers = json_headers,
                 .body = body,
                 .limits = limits});
    if (!updated.ok()) return updated.error();
    return CommentUpsert::updated;
  }
  Result<HttpResponse> created = checked_send(client, {.method = HttpMethod::POST,
                                                       .url = comments_url,
                                                       .headers = json_headers,
                                                       .body = body,
                                                       .limits = limits});
  if (!created.ok()) return created.error();
  return CommentUpsert::created;
}

}  // namespace

Result<CommentUpsert> upsert_pr_comment(std::string_view token, std::string_view repository,
                                        std::uint64_t pull_request, std::string_view markdown,
                                        const HttpLimits& limits) {
  Result<CommentUpsert> outcome =
      send_pr_comment(token, repository, pull_request, markdown, limits);
  if (!outcome.ok()) {
    // A transport failure names the host, which is a piece of GITHUB_API_URL's user part when a
    // password in it holds a "/".
    const std::string known[] = {github_api_base_url()};
    Error error = without_token(outcome.error(), token);
    return Error{redact_known_credentials(error.message, known), error.multi_line};
  }
  return outcome;
}

}  // namespace quarvel
