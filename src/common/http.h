// HTTP(S) requests through libcurl, with the safety settings fixed: TLS 1.2 or newer,
// certificates and host names always verified, only http and https, no proxy (none from the
// environment either), HTTP/1.1 so that every status line carries its reason text.
//
//   HttpClient client;
//   Result<HttpResponse> listed = client.send({.url = base + "/items?page=1",
//                                              .headers = {{"Accept", "application/json"}}});
//   Result<HttpResponse> made = client.send({.method = HttpMethod::POST, .url = base + "/items",
//                                            .headers = {{"Content-Type", "application/json"}},
//                                            .body = R"({"name":"x"})"});
//   // failure: libcurl's text, e.g. "Could not resolve host: example.invalid"
//
// Redirects are followed here, not inside libcurl, so that every hop is checked the same way:
// at most `max_redirects` of them, each to http or https only, and no redirected request
// carries the Authorization header of the first. 301, 302, 307 and 308 repeat the request with
// its method and body; 303 turns it into a GET without a body.
//
// A command that is interrupted (common/interrupt.h) sends nothing more, and an exchange under
// way ends within about a second, whatever phase it is in; either fails with EINTR's text,
// "Interrupted system call".
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quarvel {

enum class HttpMethod { GET, PATCH, POST };

std::string_view to_string(HttpMethod method);

struct HttpHeader {
  std::string name;
  std::string value;

  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};

struct HttpLimits {
  // The whole exchange of one request, redirects and bodies included.
  std::chrono::milliseconds total_timeout{15000};
  // Each connection's set-up alone (never more than what is left of the total).
  std::chrono::milliseconds connect_timeout{30000};
  int max_redirects = 5;
  // The largest body a response may have; a larger one ends the exchange with
  // body_too_large_text(max_body_bytes), before more of it is held.
  std::size_t max_body_bytes = std::size_t{64} << 20;
};

// "response body larger than {N} MB", N being `max_body_bytes` in units of 2^20 bytes.
std::string body_too_large_text(std::size_t max_body_bytes);

struct HttpRequest {
  HttpMethod method = HttpMethod::GET;
  std::string url;
  // Sent as given, in order. Without a User-Agent, libcurl's own name and version is sent, as
  // an HTTP client does by default.
  std::vector<HttpHeader> headers{};
  // Sent with POST and PATCH (an absent body sends none); never with GET.
  std::optional<std::string> body{};
  HttpLimits limits{};
};

struct HttpResponse {
  long status = 0;               // of the last response, after redirects
  std::string reason;            // that status line's reason text, as the server sent it
  std::vector<HttpHeader> headers;  // that response's headers, in order
  std::string body;
  std::string url;               // the address that gave this response

  // The value of the first header of that name (ASCII letter case ignored), or null.
  const std::string* find_header(std::string_view name) const;
};

// One client: requests sent through it reuse its connections. Sending is sequential; a client
// is used by one thread at a time.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A response with any status is a success here; the caller judges the status. Failures of
  // the exchange itself (address, look-up, connection, certificate, time limit, redirects) give
  // libcurl's error text; a header name or value holding a line break is refused before
  // anything is sent, with a text that names the header but never shows its value.
  Result<HttpResponse> send(const HttpRequest& request);

 private:
  struct Session;
  std::unique_ptr<Session> session_;
};

// One request through a client of its own.
Result<HttpResponse> http_send(const HttpRequest& request);

// Whether a secret may be sent to `url`: https, or http to a loopback address (127.0.0.0/8,
// [::1] or localhost), where nothing crosses a network. False for anything that is not an
// http or https address.
bool is_secure_or_loopback_url(std::string_view url);

// The address as it may be shown: its user part (as redact_address_credentials hides it) and, in
// an address with a scheme, its query string replaced by "***"; an address holding neither stays
// as it is. A presigned query holds a credential as surely as a password does.
//   "https://user:secret@host/feed?token=x#top" -> "https://***@host/feed?***#top"
//   "s3://bucket/feed.json?X-Amz-Signature=x" -> "s3://bucket/feed.json?***"
std::string redact_url(std::string_view url);

// `address` as it may be shown, whatever its scheme (https, ftp, s3, file, ssh, ...) or form: its
// user part replaced by "***" where it stands. With a scheme the user part is what stands before
// the last "@" of the authority (from the "://" to the first "/", "?" or "#"). A password may hold
// a raw "/", "?" or "#", which ends the authority early: when it holds no "@", the user part runs
// from the "://" to the address's last "@" if the authority holds a ":", or if it does not and
// what stands there neither opens nor ends with "/" (a token alone; "/@v2" opens a path segment)
// nor holds a "?", "#" or "://" (the "@" of "r.git?ref=ci@acme" is the query's, that of
// "r.git,https://u:pa@h2" a later address's). Where the authority is a host with a dot in its
// name, or such a host and a port (a port is no password), an "@" after it stands in the path or
// query and the host and the path show ("https://git.example.com:8443/r.git?ref=ci@acme"),
// unless, outside the query, what follows it may be a host (a dotted name, an IP, localhost):
// curl reads "https://TOKEN.x/rest@host.example" as the host "TOKEN.x" and names it in its
// errors. In doubt more is hidden: "host:8443/a/@b" may be the password "8443/a/" of the login
// "host" as well as a port. The colons of a bracketed IPv6 host ("[2001:db8::1]") are the host's.
// In the scp form the user part is what stands before the last "@" when that holds a ":" before
// any "/". A piece of a password (between "/", of 3 bytes or more) that shows again in the
// address goes too, as does a token alone where it stands again as a word; an ssh login alone
// ("git") is no secret and shows nowhere else hidden. The user part of any address within it
// goes too, as redact_url_credentials hides it ("host/login?next=https://u:pa@h2"); an address
// holding none of these stays as it is.
//   "http://user:pa@host:9/feeds/@v2/f.json" -> "http://***@host:9/feeds/@v2/f.json"
//   "ftp://user:123/456@127.0.0.1:9/" -> "ftp://***@127.0.0.1:9/"
//   "user:pa/ss@host:org/r.git" -> "***@host:org/r.git"
//   "ssh://git@github.com/acme/evals.git" -> "ssh://***@github.com/acme/evals.git"
//   "git@host:org/r.git", "s3://bucket/feeds/@v2/f.json", "./node_modules/@acme/f.json" stay,
//   as does "https://ci.example.com/acme/ci@home/-/jobs/6"
std::string redact_address_credentials(std::string_view address);

// `text` (a message, git's error output, an address alone) with the user part of every address
// in it replaced by "***" where it stands, so that a token in an address never reaches a message.
// Each address runs from its "://" to the first white space and its user part is the one
// redact_address_credentials finds: a message's other words and lines ("must match '*@corp'")
// are never taken for one. A password may hold white space too: where what stands before the
// white space can only be a user part cut short (a ":" and no "@": "https://user:pa SS@host"),
// the address runs on to the end of the next word holding an "@". Every "://" outside a hidden
// user part opens an address of its own, also one joined to the last by no white space.
//   "fatal: 'https://u:pa/ss@host/r.git' failed" -> "fatal: 'https://***@host/r.git' failed"
//   "https://a@h1,https://u:pa@h2/r.git" -> "https://***@h1,https://***@h2/r.git"
//   "git@host:org/r.git" -> "git@host:org/r.git"   (no "://": the scp form holds no password)
std::string redact_url_credentials(std::string_view text);

// redact_url_credentials of `text`, with the user part of each of `addresses` hidden first
// wherever it shows, as given and %-decoded (git hands ssh "user:S3cr@t@host" for
// "ssh://user:S3cr%40t@host"): one holding a password whole or in any of its pieces between "/"
// of at least 3 bytes, and a token alone where it stands as a word. git reads
// "ssh://user:pa/SECRET@host/r.git" as the host "user:pa" and the path "/SECRET@host/r.git", and
// a transport (ssh, the server) shows either on its own, without the "://" that marks an address.
// The user part is the one redact_address_credentials hides; a login alone (that of an ssh
// address or of the scp form) is no secret. Shorter pieces hold little of a secret (12 bits of
// base64) and would hide letters of ordinary words.
//   ("ssh: connect to user:pa: refused", {"ssh://user:pa/SECRET@h/r"}) -> "ssh: connect to ***: refused"
std::string redact_known_credentials(std::string_view text,
                                     std::span<const std::string> addresses);

}  // namespace quarvel
