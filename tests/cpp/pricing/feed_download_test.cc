// Downloads from a real HTTP server on 127.0.0.1, run on a thread of this test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "pricing/http_get.h"
#include "pricing/signed_feed.h"
#include "pricing_test_support.h"

namespace quarvel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

struct Reply {
  int status;
  std::string headers;  // extra header lines, each ending in CRLF
  std::string body;
  int stall_ms = 0;  // wait this long before answering (or until the server stops)
};

// Answers each connection with the reply registered for its path (404 otherwise), then
// closes it. Counts the requests it served.
class LocalHttpServer {
 public:
  explicit LocalHttpServer(std::map<std::string, Reply> routes) : routes_(std::move(routes)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "could not start the local HTTP server";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    ++requests_;
    const std::size_t path_start = request.find(' ') + 1;
    const std::string path = request.substr(path_start, request.find(' ', path_start) - path_start);
    auto route = routes_.find(path);
    const Reply reply = route != routes_.end() ? route->second : Reply{404, "", "not here"};
    for (int waited = 0; waited < reply.stall_ms && !stop_; waited += 20) ::poll(nullptr, 0, 20);
    const std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Whatever\r\n" +
                                 reply.headers + "Content-Length: " +
                                 std::to_string(reply.body.size()) +
                                 "\r\nConnection: close\r\n\r\n" + reply.body;
    std::size_t sent = 0;
    while (sent < response.size()) {
      const ssize_t n = ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::map<std::string, Reply> routes_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
};

class FeedDownload : public ::testing::Test {
 protected:
  TempDir dir_;
  ScopedEnv home_{"QUARVEL_HOME", dir_.path().string()};
  // A proxy from the environment must never be used; pointing one at a closed port proves it.
  ScopedEnv proxy_{"http_proxy", "http://127.0.0.1:9"};
  ScopedEnv all_proxy_{"ALL_PROXY", "http://127.0.0.1:9"};
  std::string feed_ = testing::read_bytes(testing::fixture_path("signed_feed_2026-10-13.json"));
  LocalHttpServer server_{{
      {"/feed.json", {200, "Content-Type: application/json\r\n", feed_}},
      {"/moved", {302, "Location: /feed.json\r\n", ""}},
      {"/loop", {302, "Location: /loop\r\n", ""}},
      {"/hello", {200, "", "hello"}},
      {"/error-with-json", {500, "", "{}"}},
      {"/to-file", {302, "Location: file:///etc/passwd\r\n", ""}},
      {"/stall", {200, "", "{}", 5000}},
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

TEST_F(FeedDownload, FollowsAtMostFiveRedirects) {
  const int before = server_.requests();
  ASSERT_FALSE(sync_signed_catalog(server_.url("/loop")).ok());
  EXPECT_EQ(server_.requests() - before, 6);  // the request and five redirects
}

// The time limit covers the whole exchange, so a server that never answers cannot hang a
// sync; the limit is shortened here to keep the test quick.
TEST_F(FeedDownload, GivesUpOnAServerThatNeverAnswers) {
  Result<detail::HttpResponse> response =
      detail::http_get(server_.url("/stall"), detail::HttpGetLimits{.total_timeout_seconds = 1});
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

}  // namespace
}  // namespace quarvel
