// A real HTTP/1.1 server on a loopback address, run on a thread of the test, that records every
// request (method, target, headers, body) and answers each from a route table or a handler.
//
//   testing::LocalHttpServer server({{"/feed.json", {.body = feed}},
//                                    {"/moved", {.status = 302, .headers = "Location: /feed.json\r\n"}}});
//   http_send({.url = server.url("/moved")});
//   EXPECT_EQ(server.requests().size(), 2u);
//
// One connection at a time, closed after its answer. A route's `stall_ms` holds the answer back
// (until the server stops, at the latest), to stand for a server that never answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace quarvel::testing {

struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  std::string headers{};  // extra header lines, each ending in CRLF
  std::string body{};
  int stall_ms = 0;  // wait this long before answering (or until the server stops)
  bool unannounced_length = false;  // no Content-Length: the body ends where the connection does
};

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (ASCII letter case ignored), or null.
  const std::string* header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
      if (key.size() == name.size() &&
          std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
          })) {
        return &value;
      }
    }
    return nullptr;
  }
};

// Proxy variables pointed at a closed port for the scope: a client that took its proxy from the
// environment could reach nothing.
struct DeadProxies {
  ScopedEnv http_proxy{"http_proxy", "http://127.0.0.1:9"};
  ScopedEnv https_proxy{"HTTPS_PROXY", "http://127.0.0.1:9"};
  ScopedEnv all_proxy{"ALL_PROXY", "http://127.0.0.1:9"};
};

class LocalHttpServer {
 public:
  using Handler = std::function<HttpReply(const RecordedRequest&)>;

  // Answers with the route of the request's target (path and query), 404 for any other.
  explicit LocalHttpServer(std::map<std::string, HttpReply> routes,
                           const char* address = "127.0.0.1")
      : LocalHttpServer(
            [routes = std::move(routes)](const RecordedRequest& request) {
              auto route = routes.find(request.target);
              return route != routes.end() ? route->second
                                           : HttpReply{.status = 404, .reason = "Not Found",
                                                       .body = "not here"};
            },
            address) {}

  explicit LocalHttpServer(Handler handler, const char* address = "127.0.0.1")
      : handler_(std::move(handler)), host_(address) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in socket_address{};
    socket_address.sin_family = AF_INET;
    socket_address.sin_port = 0;
    socklen_t length = sizeof socket_address;
    if (listener_ < 0 || ::inet_pton(AF_INET, address, &socket_address.sin_addr) != 1 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&socket_address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&socket_address), &length) != 0) {
      ADD_FAILURE() << "could not start the local HTTP server on " << address;
      return;
    }
    port_ = ntohs(socket_address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LocalHttpServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  std::string url(std::string_view path) const { return base() + std::string(path); }
  int port() const { return port_; }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }

  // Reads until `done` says the bytes so far are enough; false when the peer closed first or
  // the server is stopping.
  template <class Done>
  bool read_until(int client, std::string& data, Done done) {
    char buffer[4096];
    while (!done()) {
      pollfd readable{client, POLLIN, 0};
      if (stop_) return false;
      if (::poll(&readable, 1, 50) <= 0) continue;
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      data.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
  }

  void answer(int client) {
    std::string data;
    if (!read_until(client, data, [&] { return data.find("\r\n\r\n") != std::string::npos; })) {
      return;
    }
    const std::size_t head_end = data.find("\r\n\r\n");
    RecordedRequest request;
    std::size_t content_length = 0;
    std::string_view head(data.data(), head_end);
    std::size_t line_end = head.find("\r\n");
    const std::string_view request_line = head.substr(0, line_end);
    const std::size_t first_space = request_line.find(' ');
    const std::size_t second_space = request_line.find(' ', first_space + 1);
    request.method = std::string(request_line.substr(0, first_space));
    request.target =
        std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
    while (line_end != std::string_view::npos) {
      const std::size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string_view line = head.substr(start, line_end == std::string_view::npos
                                                           ? std::string_view::npos
                                                           : line_end - start);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    if (const std::string* length = request.header("Content-Length")) {
      content_length = std::stoul(*length);
    }
    const std::size_t body_start = head_end + 4;
    if (!read_until(client, data, [&] { return data.size() >= body_start + content_length; })) {
      return;
    }
    request.body = data.substr(body_start, content_length);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
    }
    const HttpReply reply = handler_(request);
    for (int waited = 0; waited < reply.stall_ms && !stop_; waited += 20) ::poll(nullptr, 0, 20);
    const std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                                 "\r\n" + reply.headers +
                                 (reply.unannounced_length
                                      ? std::string()
                                      : "Content-Length: " + std::to_string(reply.body.size()) +
                                            "\r\n") +
                                 "Connection: close\r\n\r\n" + reply.body;
    std::size_t sent = 0;
    while (sent < response.size()) {
      const ssize_t n =
          ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  Handler handler_;
  std::string host_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quarvel::testing
