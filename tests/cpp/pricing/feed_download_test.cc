// Downloads from a real HTTP server on 127.0.0.1, run on a thread of this test.
#include <string>

#include <gtest/gtest.h>

#include "common/http.h"
#include "pricing/signed_feed.h"
#include "pricing_test_support.h"
#include "support/local_http_server.h"

namespace quarvel {
namespace {

using testing::LocalHttpServer;
using testing::ScopedEnv;
using testing::TempDir;

class FeedDownload : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv home_{"QUARVEL_HOME", dir_.path().string()};
  testing::DeadProxies proxies_;  // a proxy from the environment must never be used
  std::string feed_ = testing::read_bytes(testing::fixture_path("signed_feed_2026-10-13.json"));
  LocalHttpServer server_{{
      {"/feed.json", {.headers = "Content-Type: application/json\r\n", .body = feed_}},
      {"/moved", {.status = 302, .reason = "Found", .headers = "Location: /feed.json\r\n"}},
      {"/loop", {.status = 302, .reason = "Found", .headers = "Location: /loop\r\n"}},
      {"/hello", {.body = "hello"}},
      {"/error-with-json", {.status = 500, .reason = "Internal Server Error", .body = "{}"}},
      {"/to-file", {.status = 302, .reason = "Found", .headers = "Location: file:///etc/passwd\r\n"}},
      {"/stall", {.body = "{}", .stall_ms = 5000}},
  }};
  std::string cache_ = dir_ / "catalog.json";
};

TEST_F(FeedDownload, StoresAVerifiedFeed) {
  for (std::string_view path : {"/feed.json", "/moved"}) {
    SCOPED_TRACE(path);
    std::filesystem::remove(cache_);
    std::string source = server_.url(path);
    source.replace(0, 4, "HTTP");  // the scheme is recognised in any letter case
    Result<CatalogSnapshot> synced = sync_signed_catalog(source);
    ASSERT_TRUE(synced.ok()) << synced.error().message;
    EXPECT_EQ(synced->catalog_version, "2026-10-13");
    EXPECT_TRUE(std::filesystem::is_regular_file(cache_));
  }
}

TEST_F(FeedDownload, ReportsEachFailureWithoutTouchingTheCache) {
  testing::write_bytes(cache_, "previous");
  struct Case {
    const char* path;
    std::string message;  // a prefix
  };
  const Case cases[] = {
      {"/missing.json", "Catalog download failed: HTTP 404 from " + server_.url("/missing.json")},
      {"/error-with-json", "Catalog download failed: HTTP 500 from " + server_.url("/error-with-json")},
      {"/hello", "Catalog download failed: Failed to read JSON: "},
      {"/loop", "Catalog download failed: Maximum (5) redirects followed"},
      // A redirect may lead to http and https only: the file is never read.
      {"/to-file", "Catalog download failed: Protocol \"file\" not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<CatalogSnapshot> synced = sync_signed_catalog(server_.url(c.path));
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().message.substr(0, c.message.size()), c.message)
        << synced.error().message;
    EXPECT_EQ(testing::read_bytes(cache_), "previous");
  }
}

// The address is shown without its user part and query, which may hold credentials.
TEST_F(FeedDownload, ShowsTheAddressWithoutCredentials) {
  std::string source = server_.url("/missing.json?token=abc");
  source.insert(std::string_view("http://").size(), "user:secret@");
  Result<CatalogSnapshot> synced = sync_signed_catalog(source);
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().message, "Catalog download failed: HTTP 404 from http://***@127.0.0.1:" +
                                        std::to_string(server_.port()) + "/missing.json?***");

  // An "@" later in the path leaves the user part before the host hidden.
  source = server_.url("/feeds/@v2/missing.json");
  source.insert(std::string_view("http://").size(), "user:secret@");
  synced = sync_signed_catalog(source);
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().message, "Catalog download failed: HTTP 404 from http://***@127.0.0.1:" +
                                        std::to_string(server_.port()) + "/feeds/@v2/missing.json");
}

// A body over 64 MB is refused, whether the server announces its length or not, and the cache
// is left as it was.
TEST_F(FeedDownload, RefusesABodyOverSixtyFourMegabytes) {
  testing::write_bytes(cache_, "previous");
  const std::string huge((std::size_t{64} << 20) + 1, ' ');
  LocalHttpServer big{{{"/announced", {.body = huge}},
                       {"/unannounced", {.body = huge, .unannounced_length = true}}}};
  for (const char* path : {"/announced", "/unannounced"}) {
    SCOPED_TRACE(path);
    Result<CatalogSnapshot> synced = sync_signed_catalog(big.url(path));
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error().message, "Catalog download failed: response body larger than 64 MB");
    EXPECT_EQ(testing::read_bytes(cache_), "previous");
  }
}

TEST_F(FeedDownload, FollowsAtMostFiveRedirects) {
  const std::size_t before = server_.requests().size();
  ASSERT_FALSE(sync_signed_catalog(server_.url("/loop")).ok());
  EXPECT_EQ(server_.requests().size() - before, 6u);  // the request and five redirects
}

// The time limit covers the whole exchange, so a server that never answers cannot hang a
// sync; the limit is shortened here to keep the test quick.
TEST_F(FeedDownload, GivesUpOnAServerThatNeverAnswers) {
  Result<HttpResponse> response = http_send(
      {.url = server_.url("/stall"), .limits = {.total_timeout = std::chrono::seconds(1)}});
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().message.find("timed out"), std::string::npos)
      << response.error().message;
}

TEST_F(FeedDownload, ReportsAConnectionFailure) {
  // Port 9 (discard) on the loopback address has no listener here.
  Result<CatalogSnapshot> synced = sync_signed_catalog("http://127.0.0.1:9/feed.json");
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().message.substr(0, 25), "Catalog download failed: ");
  EXPECT_GT(synced.error().message.size(), 25u);
}

// libcurl reads "https://TOKEN/rest@host" as the host "TOKEN" and names it when it fails; the
// user part is hidden wherever it shows. (".invalid" never resolves, RFC 6761.)
TEST_F(FeedDownload, AFailureShowsNoPieceOfTheUserPart) {
  const struct {
    const char* source;
    const char* secret;
  } cases[] = {
      {"https://SECRETTOKEN.invalid/rest@127.0.0.1:9/feed.json", "SECRETTOKEN"},
      {"https://user:pa/SECRET@127.0.0.1:9/feed.json", "SECRET"},
      {"http://user:pa@SECRET@127.0.0.1:9/feed.json", "SECRET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Result<CatalogSnapshot> synced = sync_signed_catalog(c.source);
    ASSERT_FALSE(synced.ok());
    EXPECT_TRUE(synced.error().message.starts_with("Catalog download failed: "))
        << synced.error().message;
    EXPECT_EQ(synced.error().message.find(c.secret), std::string::npos) << synced.error().message;
  }
}

}  // namespace
}  // namespace quarvel
