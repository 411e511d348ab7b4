// The sticky pull-request comment against a GitHub stand-in: a real HTTP server on 127.0.0.1,
// reached through GITHUB_API_URL, that records every request.
#include "ci/pr_comment.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "common/unicode_text.h"
#include "support/local_http_server.h"
#include "support/scoped_env.h"

namespace quarvel {
namespace {

using testing::HttpReply;
using testing::LocalHttpServer;
using testing::RecordedRequest;
using testing::ScopedEnv;

// This token is 20 characters long, well over the 8 needed to be blanked, and every failure check
// asserts that it never appears in an error message.
constexpr const char* kToken = "ghs_SECRET0123456789";
// Listing uses GET on this path with paging queries; creating a comment uses POST on the same bare
// path.
constexpr const char* kComments = "/repos/octo/repo/issues/7/comments";

// Routes are matched on the exact target, so the query must keep this order. For example,
// page_target(2) gives the comments path followed by "?per_page=100&page=2".
std::string page_target(int page) {
  return std::string(kComments) + "?per_page=100&page=" + std::to_string(page);
}

// A page of `count` comments with ids first_id, first_id + 1, ...; the one at `marker_at` holds
// the marker inside its body, with the id written as `marker_id` when given.
std::string comments_page(int count, int first_id, int marker_at = -1,
                          const std::string& marker_id = "") {
  std::string json = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) json += ",";
    const bool marked = i == marker_at;
    // marker_id is pasted into the JSON unquoted, so a caller can pass a quoted string, a
    // fraction, a negative number or null as the id.
    const std::string id = marked && !marker_id.empty() ? marker_id : std::to_string(first_id + i);
    // The \n sequences are JSON escapes, so the decoded body has the marker on a line of its own
    // between other text. This shows the marker is found anywhere in a body, not only at its
    // start.
    json += R"({"id":)" + id + R"(,"body":")" +
            (marked ? R"(old report\n<!-- quarvel-gate-report -->\nmore)" : "LGTM") + R"("})";
  }
  return json + "]";
}

HttpReply json_reply(std::string body) {
  return {.headers = "Content-Type: application/json\r\n", .body = std::move(body)};
}

// The comment body's text as the server received it.
std::string sent_comment(const RecordedRequest& request) {
  Result<JsonValue> json = parse_json(request.body);
  // A placeholder is returned instead of aborting, so a bad request body shows up as a readable
  // EXPECT_EQ mismatch.
  if (!json.ok() || !json->is_object() || json->find("body") == nullptr) return "(not a body)";
  return std::string(json->find("body")->as_string());
}

class PrComment : public ::testing::Test {
 protected:
  void serve(std::map<std::string, HttpReply> routes) {
    // emplace leaves an existing key alone, so a case that maps the comments path itself overrides
    // this default 201 reply.
    routes.emplace(kComments, HttpReply{.status = 201, .reason = "Created", .body = "{}"});
    api_url_.reset();  // restores the variable before the next one is set
    server_ = std::make_unique<LocalHttpServer>(std::move(routes));
    // server_ is replaced before this line, so the variable always points at the server that
    // records calls().
    api_url_ = std::make_unique<ScopedEnv>("GITHUB_API_URL", server_->base());
  }
  // Each entry is the method and target of one request, in arrival order. Comparing the whole
  // vector checks both which calls were made and that nothing else was sent.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : server_->requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  Result<CommentUpsert> upsert(std::string_view markdown = "# report",
                               const HttpLimits& limits = kCommentHttpLimits) {
    return upsert_pr_comment(kToken, "octo/repo", 7, markdown, limits);
  }

  testing::DeadProxies proxies_;  // a proxy from the environment must never be used
  std::unique_ptr<LocalHttpServer> server_;
  std::unique_ptr<ScopedEnv> api_url_;
};

// Page 1 holds two unmarked comments and is not full, so a single GET is followed by a POST.
TEST_F(PrComment, CreatesTheCommentWithTheMarkerAndTheApiHeaders) {
  serve({{page_target(1), json_reply(comments_page(2, 1))}});
  Result<CommentUpsert> r = upsert("## 📊 Report\n");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(to_string(*r), "created");
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET " + page_target(1), "POST " + std::string(kComments)}));

  const std::vector<RecordedRequest> seen = server_->requests();
  for (const RecordedRequest& request : seen) {
    SCOPED_TRACE(request.method);
    ASSERT_NE(request.header("Authorization"), nullptr);
    EXPECT_EQ(*request.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(*request.header("Accept"), "application/vnd.github+json");
    EXPECT_EQ(*request.header("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(*request.header("User-Agent"), "quarvel/1.2642.0");
  }
  // The GET carries no body and no Content-Type. The POST body is the marker line followed by the
  // markdown exactly as given.
  EXPECT_EQ(seen[0].header("Content-Type"), nullptr);
  EXPECT_EQ(seen[0].body, "");
  EXPECT_EQ(*seen[1].header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, R"({"body":"<!-- quarvel-gate-report -->\n## 📊 Report\n"})");
}

// Page 1 is full at 100 comments, so page 2 is fetched. Page 2 holds ids 101 to 140, with the
// marker at index 29, which is id 101 + 29 = 130, hence the PATCH to comments/130.
TEST_F(PrComment, FollowsFullPagesAndUpdatesTheFirstMarkedComment) {
  serve({{page_target(1), json_reply(comments_page(100, 1))},
         {page_target(2), json_reply(comments_page(40, 101, 29))},
         {"/repos/octo/repo/issues/comments/130", json_reply("{}")}});
  Result<CommentUpsert> r = upsert();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, CommentUpsert::updated);
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET " + page_target(1), "GET " + page_target(2),
                                               "PATCH /repos/octo/repo/issues/comments/130"}));
  EXPECT_EQ(sent_comment(server_->requests().back()), "<!-- quarvel-gate-report -->\n# report");
}

TEST_F(PrComment, StopsLookingAtAPageThatIsNotFullOrNotAList) {
  // Each of these pages ends the search: 99 entries (not full), an empty list, and an object
  // instead of a list.
  for (const std::string& page : {comments_page(99, 1), std::string("[]"),
                                  std::string(R"({"message":"Not Found"})")}) {
    SCOPED_TRACE(page.substr(0, 40));
    // Page 2 holds a marked comment with id 500. Because it is never fetched, calls() shows a POST
    // and no PATCH.
    serve({{page_target(1), json_reply(page)}, {page_target(2), json_reply(comments_page(1, 500, 0))}});
    Result<CommentUpsert> r = upsert();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, CommentUpsert::created);
    EXPECT_EQ(calls(), (std::vector<std::string>{"GET " + page_target(1), "POST " + std::string(kComments)}));
  }
}

// The first marked comment ends the search; without a usable id a new comment is made.
TEST_F(PrComment, AMarkedCommentWithoutAnIntegerIdGivesANewComment) {
  // A full page 1 has its marker at index 5 with each bad id. The search stops there without
  // reading page 2's marked id 500, and a comment is created instead.
  for (const char* id : {R"("abc")", "1.5", "-3", "null"}) {
    SCOPED_TRACE(id);
    serve({{page_target(1), json_reply(comments_page(100, 1, 5, id))},
           {page_target(2), json_reply(comments_page(1, 500, 0))}});
    Result<CommentUpsert> r = upsert();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(*r, CommentUpsert::created);
    EXPECT_EQ(calls(), (std::vector<std::string>{"GET " + page_target(1), "POST " + std::string(kComments)}));
  }
}

// 51 full, unmarked pages are served with ids starting at page * 100. Only 50 GETs are made, then
// the POST, for 51 requests in all; page 51 is never asked for.
TEST_F(PrComment, LooksAtFiftyPagesAtMost) {
  std::map<std::string, HttpReply> routes;
  for (int page = 1; page <= 51; ++page) {
    routes.emplace(page_target(page), json_reply(comments_page(100, page * 100)));
  }
  serve(std::move(routes));
  Result<CommentUpsert> r = upsert();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, CommentUpsert::created);
  const std::vector<std::string> seen = calls();
  ASSERT_EQ(seen.size(), 51u);
  EXPECT_EQ(seen[49], "GET " + page_target(50));
  EXPECT_EQ(seen[50], "POST " + std::string(kComments));
}

TEST_F(PrComment, TheFirstFailureEndsTheCallWithItsText) {
  struct Case {
    const char* name;
    std::map<std::string, HttpReply> routes;
    std::string message;  // a prefix
    std::size_t requests;
  };
  const std::string marked = comments_page(3, 1, 1);
  // requests counts every call made before the failure: 2 for a 403 on create or update after one
  // GET. The update case sends " Forbidden " and the message shows it trimmed.
  const Case cases[] = {
      {"list refused",
       {{page_target(1), {.status = 500, .reason = "Internal Server Error", .body = "{}"}}},
       "GitHub API returned HTTP 500 (Internal Server Error)", 1},
      {"no write access on create",
       {{page_target(1), json_reply("[]")},
        {kComments, {.status = 403, .reason = "Forbidden", .body = R"({"message":"nope"})"}}},
       "GitHub API returned HTTP 403 (Forbidden)", 2},
      {"no write access on update",
       {{page_target(1), json_reply(marked)},
        {"/repos/octo/repo/issues/comments/2", {.status = 403, .reason = " Forbidden ", .body = "{}"}}},
       "GitHub API returned HTTP 403 (Forbidden)", 2},
      {"list not JSON", {{page_target(1), json_reply("<html>rate limited</html>")}},
       "expected value at line 1 column 1", 1},
      // A server or proxy may repeat what it was sent; the job log must not show the token.
      {"the reason repeats the token",
       {{page_target(1), {.status = 401,
                          .reason = std::string("Bad credentials for Bearer ") + kToken + " (" +
                                    kToken + ")",
                          .body = "{}"}}},
       "GitHub API returned HTTP 401 (Bad credentials for Bearer *** (***))", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // cases is const and serve takes its map by value, so each row's routes are copied before
    // being moved in.
    std::map<std::string, HttpReply> routes = c.routes;
    serve(std::move(routes));
    Result<CommentUpsert> r = upsert();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message) << r.error().message;
    // Whatever the cause, no failure message may contain the token.
    EXPECT_EQ(r.error().message.find(kToken), std::string::npos);
    EXPECT_EQ(server_->requests().size(), c.requests);
  }
}

// A token too short to be kept secret is not blanked out of ordinary words.
TEST_F(PrComment, OnlyATokenOfEightCharactersOrMoreIsBlankedOut) {
  // Tokens of 0, 1 and 7 characters stay in the text. The 8-character one is replaced by ***, so
  // the blanking threshold lies between 7 and 8.
  struct Case {
    const char* token;
    const char* reason;
    const char* message;
  };
  const Case cases[] = {
      {"", "Bad credentials", "GitHub API returned HTTP 401 (Bad credentials)"},
      {"t", "Not Found", "GitHub API returned HTTP 401 (Not Found)"},
      {"1234567", "Bad token 1234567", "GitHub API returned HTTP 401 (Bad token 1234567)"},
      {"12345678", "Bad token 12345678", "GitHub API returned HTTP 401 (Bad token ***)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    serve({{page_target(1), {.status = 401, .reason = c.reason, .body = "{}"}}});
    Result<CommentUpsert> r = upsert_pr_comment(c.token, "octo/repo", 7, "# report");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST_F(PrComment, ARedirectToAnotherHostArrivesWithoutTheToken) {
  LocalHttpServer elsewhere{{{"/moved/comments/2", json_reply("{}")}}, "127.0.0.2"};
  serve({{page_target(1), json_reply(comments_page(3, 1, 1))},
         {"/repos/octo/repo/issues/comments/2",
          {.status = 307, .reason = "Temporary Redirect",
           .headers = "Location: " + elsewhere.url("/moved/comments/2") + "\r\n"}}});
  Result<CommentUpsert> r = upsert();
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, CommentUpsert::updated);
  const std::vector<RecordedRequest> landed = elsewhere.requests();
  ASSERT_EQ(landed.size(), 1u);
  EXPECT_EQ(landed[0].method, "PATCH");
  EXPECT_EQ(landed[0].header("Authorization"), nullptr);
  EXPECT_EQ(*landed[0].header("User-Agent"), "quarvel/1.2642.0");
  EXPECT_EQ(sent_comment(landed[0]), "<!-- quarvel-gate-report -->\n# report");
}

TEST_F(PrComment, GivesUpOnAServerThatNeverAnswers) {
  // The reply is held for 5 s while total_timeout is 1 s. Finishing in under 4 s shows the limit
  // ended the call. A single GET in calls() shows there was no retry.
  serve({{page_target(1), {.body = "[]", .stall_ms = 5000}}});
  const auto start = std::chrono::steady_clock::now();
  Result<CommentUpsert> r = upsert("# report", {.total_timeout = std::chrono::seconds(1)});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
  EXPECT_EQ(calls(), std::vector<std::string>{"GET " + page_target(1)});
}

TEST(PrCommentChannel, TheTokenGoesOnlyOverHttpsOrToALoopbackAddress) {
  {
    // A plain-http address that is not loopback is refused with no connection made.
    ScopedEnv api("GITHUB_API_URL", "http://api.example.invalid");
    Result<CommentUpsert> r = upsert_pr_comment(kToken, "octo/repo", 7, "# report");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message,
              "Refusing to send the GitHub token to GITHUB_API_URL: it must be an https address "
              "(or http to a loopback address).");
  }
  {
    // A token that would smuggle a header line is refused before anything is sent.
    LocalHttpServer server{{{page_target(1), json_reply("[]")}}};
    ScopedEnv api("GITHUB_API_URL", server.base());
    Result<CommentUpsert> r =
        upsert_pr_comment(std::string(kToken) + "\r\nX-Injected: 1", "octo/repo", 7, "# report");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "HTTP header Authorization holds a line break");
    EXPECT_TRUE(server.requests().empty());
  }
  // An empty value and an unset variable both fall back to the public API address.
  for (std::optional<std::string> value : {std::optional<std::string>(""),
                                           std::optional<std::string>()}) {
    ScopedEnv api("GITHUB_API_URL", value);
    EXPECT_EQ(github_api_base_url(), "https://api.github.com");
  }
  // A trailing slash is kept rather than stripped.
  ScopedEnv api("GITHUB_API_URL", "https://ghe.example.com/api/v3/");
  EXPECT_EQ(github_api_base_url(), "https://ghe.example.com/api/v3/");  // used as it stands
}

// libcurl reads "https://TOKEN/rest@host" as the host "TOKEN" and names it when the look-up
// fails: the message hides every piece of GITHUB_API_URL's user part. (".invalid" never
// resolves, RFC 6761.)
TEST(PrCommentChannel, ATransportFailureShowsNoPieceOfTheApiAddressUserPart) {
  ScopedEnv api("GITHUB_API_URL", "https://SECRETTOKEN.invalid/rest@ghe.example.com/api/v3");
  Result<CommentUpsert> r = upsert_pr_comment(kToken, "octo/repo", 7, "# report");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.find("SECRETTOKEN"), std::string::npos) << r.error().message;
  // *** must be present, which shows the user part was replaced rather than the whole message
  // dropped.
  EXPECT_NE(r.error().message.find("***"), std::string::npos) << r.error().message;
}

// A report of `lines` lines, each `filler` repeated to make it long.
std::string long_report(int lines, const std::string& filler) {
  // A heading, then one table row per line. Each row ends in " |\n", which the cut tests use to
  // check that only whole lines are kept.
  std::string out = "## 📊 Quarvel Gate Report — ✅ **PASSED**\n\n";
  for (int i = 0; i < lines; ++i) out += "| **cfg-" + std::to_string(i) + "** | " + filler + " |\n";
  return out;
}

constexpr std::string_view kShortenedLine =
    "> ⚠️ This report was shortened to fit in a pull-request comment. The full report is in the "
    "workflow's step summary (or the `--report` file).\n";

TEST(PrCommentBody, ShortBodiesAreSentByteForByteAndLongOnesCutAtALineEnd) {
  const std::string marker = "<!-- quarvel-gate-report -->\n";
  // At the limit exactly, in UTF-16 code units: each 🚀 counts 2.
  std::string fits(65536 - marker.size(), 'x');
  fits.replace(0, 8, "🚀🚀");  // 8 bytes, 4 code units: 4 more to fill
  fits += "yyyy";
  ASSERT_EQ(utf16_length(marker + fits), 65536u);
  EXPECT_EQ(pr_comment_body(fits), marker + fits);

  // The second filler mixes CJK characters and an emoji, whose byte counts differ from their
  // UTF-16 counts, so it checks that the limit is counted in code units. Landing within 400 units
  // of the limit shows the cut falls near the end.
  for (const std::string& filler : {std::string(120, 'a'), std::string("模型🚀") + std::string(90, 'b')}) {
    SCOPED_TRACE(filler.substr(0, 10));
    const std::string report = long_report(2000, filler);
    const std::string body = pr_comment_body(report);
    EXPECT_LE(utf16_length(body), 65536u);
    EXPECT_GT(utf16_length(body), 65536u - 400);
    ASSERT_TRUE(body.starts_with(marker));
    ASSERT_TRUE(body.ends_with(std::string("\n") + std::string(kShortenedLine)));
    // Removing the marker, the extra newline and the note leaves exactly the kept prefix of the
    // report.
    const std::string kept = body.substr(marker.size(), body.size() - marker.size() -
                                                            kShortenedLine.size() - 1);
    EXPECT_TRUE(report.starts_with(kept));
    EXPECT_TRUE(kept.ends_with(" |\n"));  // whole lines only
  }
}

TEST(PrCommentBody, ACutNeverLeavesACodeBlockOpen) {
  // The table of about 55,000 characters fits, but the mermaid block that follows pushes past the
  // limit. fence records where the block opens. The expected body cuts just before the opening ```
  // rather than inside the block.
  std::string report = long_report(400, std::string(120, 'a'));  // about 55,000 characters
  const std::size_t fence = report.size();
  report += "```mermaid\nquadrantChart\n";
  for (int i = 0; i < 400; ++i) report += "    point " + std::to_string(i) + ": [0.500, 0.500]\n";
  report += "```\n\n### 📈 Model Efficiency Matrix\n";
  const std::string body = pr_comment_body(report);
  const std::string marker = "<!-- quarvel-gate-report -->\n";
  EXPECT_EQ(body, marker + report.substr(0, fence) + "\n" + std::string(kShortenedLine));
}

TEST_F(PrComment, ALongReportIsSentShortened) {
  serve({{page_target(1), json_reply("[]")}});
  // 3000 rows of 100 'z' are far over the limit, so the POSTed body must already be the shortened
  // one, within kMaxCommentLength.
  Result<CommentUpsert> r = upsert(long_report(3000, std::string(100, 'z')));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const std::string sent = sent_comment(server_->requests().back());
  EXPECT_LE(utf16_length(sent), kMaxCommentLength);
  EXPECT_TRUE(sent.ends_with(kShortenedLine));
}

}  // namespace
}  // namespace quarvel
