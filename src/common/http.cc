#include "common/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <utility>

#include "common/file_io.h"
#include "common/interrupt.h"
#include "common/tls_roots.h"

namespace quarvel {
namespace {

using Clock = std::chrono::steady_clock;

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

struct UrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextFree>;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool holds_line_break(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// libcurl sends no User-Agent header unless told; send its own name and version, as an HTTP
// client does by default, so that servers refusing anonymous clients still answer.
std::string client_user_agent() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return std::string("libcurl/") + (info != nullptr && info->version ? info->version : "");
}

bool has_header(const std::vector<HttpHeader>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [name](const HttpHeader& header) {
    return equal_ignoring_ascii_case(header.name, name);
  });
}

void drop_header(std::vector<HttpHeader>& headers, std::string_view name) {
  std::erase_if(headers, [name](const HttpHeader& header) {
    return equal_ignoring_ascii_case(header.name, name);
  });
}

Result<HeaderList> build_header_list(const std::vector<HttpHeader>& headers, bool has_body) {
  HeaderList list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    list.release();
    list.reset(grown);
    return true;
  };
  for (const HttpHeader& header : headers) {
    if (header.name.empty() || holds_line_break(header.name) ||
        header.name.find(':') != std::string::npos) {
      return Error{"invalid HTTP header name"};
    }
    if (holds_line_break(header.value)) {
      return Error{"HTTP header " + header.name + " holds a line break"};
    }
    // "Name:" alone would tell libcurl to drop the header; "Name;" sends it empty.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(line)) return Error{"out of memory"};
  }
  // No "Expect: 100-continue" round trip before a body: one request, one response.
  if (has_body && !append("Expect:")) return Error{"out of memory"};
  return list;
}

// The response of one hop as the callbacks collect it. A status line starts a response anew, so
// an interim "100 Continue" leaves nothing behind.
struct HopResponse {
  long status = 0;
  std::string reason;
  std::vector<HttpHeader> headers;
  std::string body;
  std::size_t max_body_bytes = 0;
  bool body_too_large = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HopResponse*>(user);
  const std::size_t bytes = size * count;
  if (bytes > response->max_body_bytes - response->body.size()) {
    response->body_too_large = true;
    return 0;  // anything short of `bytes` makes libcurl end the transfer
  }
  response->body.append(data, bytes);
  return bytes;
}

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto* response = static_cast<HopResponse*>(user);
  const std::string_view line = trim_line_end(std::string_view(data, size * count));
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 403 Forbidden": the version, the code and the reason text.
    const std::size_t max_body_bytes = response->max_body_bytes;
    *response = HopResponse{};
    response->max_body_bytes = max_body_bytes;
    const std::size_t code_start = line.find(' ');
    if (code_start != std::string_view::npos) {
      std::string_view rest = line.substr(code_start + 1);
      const std::size_t code_end = rest.find(' ');
      if (code_end != std::string_view::npos) response->reason = std::string(rest.substr(code_end + 1));
    }
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // A folded line continues the previous header's value.
    if (!response->headers.empty()) {
      std::string& value = response->headers.back().value;
      value += ' ';
      value += trim_blanks(line);
    }
  } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    response->headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1)))});
  }
  return size * count;
}

// The longest a transfer waits before it looks again whether the command was interrupted; a
// SIGINT ends the wait at once (common/interrupt.h).
constexpr int kTransferWaitMs = 1000;

// The result libcurl reported for `handle` once its transfer has finished.
CURLcode finished_result(CURLM* multi, CURL* handle) {
  CURLcode result = CURLE_OK;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
      result = message->data.result;
    }
  }
  return result;
}

// Runs the transfer set up on `handle` to its end, as curl_easy_perform would, but through
// `multi` in a loop of our own that looks between waits whether the command was interrupted:
// libcurl's progress callback is not called while a host name is looked up, which may take many
// seconds. An interrupted transfer ends with CURLE_ABORTED_BY_CALLBACK.
CURLcode run_transfer(CURLM* multi, CURL* handle) {
  // libcurl's own codes for a failure of the multi interface, as curl_easy_perform gives them.
  const auto failed = [](CURLMcode code) {
    return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
  };
  if (const CURLMcode added = curl_multi_add_handle(multi, handle); added != CURLM_OK) {
    return failed(added);
  }
  CURLcode result = CURLE_OK;
  for (;;) {
    // Before anything is sent, and after each wait.
    if (interrupt_requested()) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi, &running); code != CURLM_OK) {
      result = failed(code);
      break;
    }
    if (running == 0) {
      result = finished_result(multi, handle);
      break;
    }
    if (const CURLMcode code = curl_multi_poll(multi, nullptr, 0, kTransferWaitMs, nullptr);
        code != CURLM_OK) {
      result = failed(code);
      break;
    }
  }
  curl_multi_remove_handle(multi, handle);
  return result;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string scheme_of(std::string_view url) {
  const std::size_t colon = url.find(':');
  return std::string(url.substr(0, colon == std::string_view::npos ? 0 : colon));
}

bool is_loopback_host(std::string_view host) {
  if (equal_ignoring_ascii_case(host, "localhost") || host == "[::1]") return true;
  // Four decimal parts, each 0-255, the first 127.
  int parts = 0;
  unsigned first = 0;
  while (!host.empty()) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(host.data(), host.data() + host.size(), value);
    if (error != std::errc() || end == host.data() || value > 255) return false;
    if (parts == 0) first = value;
    ++parts;
    host.remove_prefix(static_cast<std::size_t>(end - host.data()));
    if (host.empty()) break;
    if (host.front() != '.' || host.size() == 1) return false;
    host.remove_prefix(1);
  }
  return parts == 4 && first == 127;
}

}  // namespace

std::string_view to_string(HttpMethod method) {
  switch (method) {
    case HttpMethod::GET:
      return "GET";
    case HttpMethod::PATCH:
      return "PATCH";
    case HttpMethod::POST:
      return "POST";
  }
  return "GET";
}

const std::string* HttpResponse::find_header(std::string_view name) const {
  for (const HttpHeader& header : headers) {
    if (equal_ignoring_ascii_case(header.name, name)) return &header.value;
  }
  return nullptr;
}

struct HttpClient::Session {
  CURL* handle = curl_easy_init();
  CURLM* multi = curl_multi_init();  // runs the handle's transfers and holds their connections
  // libcurl may write into the error buffer while the handle lives, so both live together.
  char error_text[CURL_ERROR_SIZE] = {};
  std::string user_agent = client_user_agent();

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() {
    if (handle != nullptr) curl_easy_cleanup(handle);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  struct Hop {
    HopResponse response;
    std::string redirect_url;  // where a redirect points, resolved against the request's address
  };

  Result<Hop> perform(const HttpRequest& request, Clock::time_point deadline);
};

Result<HttpClient::Session::Hop> HttpClient::Session::perform(const HttpRequest& request,
                                                             Clock::time_point deadline) {
  const bool with_body = request.method != HttpMethod::GET && request.body.has_value();
  Result<HeaderList> headers = build_header_list(request.headers, with_body);
  if (!headers.ok()) return headers.error();

  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const long left_ms = std::max<long>(
      1, static_cast<long>(duration_cast<milliseconds>(deadline - Clock::now()).count()));
  const long connect_ms =
      std::max<long>(1, std::min<long>(left_ms, static_cast<long>(request.limits.connect_timeout.count())));

  Hop hop;
  hop.response.max_body_bytes = request.limits.max_body_bytes;
  CURL* h = handle;  // reset after every use; a reset keeps the open connections and the caches
  error_text[0] = '\0';
  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM; safe inside a host process
  set(CURLOPT_TIMEOUT_MS, left_ms);
  set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by HttpClient::send
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PROXY, "");  // an empty proxy also disables the *_proxy environment variables
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // Refused before the body comes when the response announces its size.
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.limits.max_body_bytes));
  if (!has_header(request.headers, "User-Agent")) set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_HTTPHEADER, headers->get());
  switch (request.method) {
    case HttpMethod::GET:
      set(CURLOPT_HTTPGET, 1L);
      break;
    case HttpMethod::POST:
    case HttpMethod::PATCH:
      if (request.method == HttpMethod::PATCH) set(CURLOPT_CUSTOMREQUEST, "PATCH");
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE,
          static_cast<curl_off_t>(with_body ? request.body->size() : 0));
      set(CURLOPT_POSTFIELDS, with_body ? request.body->data() : "");
      break;
  }
  set(CURLOPT_HEADERFUNCTION, &collect_header);
  set(CURLOPT_HEADERDATA, &hop.response);
  set(CURLOPT_WRITEFUNCTION, &append_body);
  set(CURLOPT_WRITEDATA, &hop.response);
#if LIBCURL_VERSION_NUM >= 0x075700
  // A transfer given up while the host name is looked up leaves the look-up's thread to end on
  // its own rather than waiting for it.
  set(CURLOPT_QUICK_EXIT, 1L);
#endif
  if (setup == CURLE_OK) setup = apply_tls_roots(h, tls_roots());
  if (setup != CURLE_OK) {
    curl_easy_reset(h);
    return Error{curl_easy_strerror(setup)};
  }

  const CURLcode result = run_transfer(multi, h);
  std::string failure;
  if (result == CURLE_ABORTED_BY_CALLBACK) {
    failure = os_error_text(EINTR);
  } else if (hop.response.body_too_large || result == CURLE_FILESIZE_EXCEEDED) {
    failure = body_too_large_text(request.limits.max_body_bytes);
  } else if (result != CURLE_OK) {
    failure = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(result));
  } else {
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &hop.response.status);
    char* location = nullptr;
    if (is_redirect(hop.response.status) &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
      hop.redirect_url = location;
    }
  }
  // The header list, the body and the buffers die with this call: the handle must not keep
  // pointers to them.
  curl_easy_reset(h);
  if (!failure.empty()) return Error{std::move(failure)};
  return hop;
}

HttpClient::HttpClient() : session_(std::make_unique<Session>()) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  if (session_ == nullptr || session_->handle == nullptr || session_->multi == nullptr) {
    return Error{"could not start the HTTP client"};
  }
  const Clock::time_point deadline = Clock::now() + request.limits.total_timeout;
  HttpRequest hop_request = request;
  for (int redirects = 0;; ++redirects) {
    Result<Session::Hop> hop = session_->perform(hop_request, deadline);
    if (!hop.ok()) return hop.error();
    if (hop->redirect_url.empty()) {
      return HttpResponse{.status = hop->response.status,
                          .reason = std::move(hop->response.reason),
                          .headers = std::move(hop->response.headers),
                          .body = std::move(hop->response.body),
                          .url = std::move(hop_request.url)};
    }
    if (redirects >= request.limits.max_redirects) {
      return Error{"Maximum (" + std::to_string(request.limits.max_redirects) +
                   ") redirects followed"};
    }
    const std::string scheme = scheme_of(hop->redirect_url);
    if (!equal_ignoring_ascii_case(scheme, "http") && !equal_ignoring_ascii_case(scheme, "https")) {
      return Error{"Protocol \"" + scheme + "\" not supported or disabled in libcurl"};
    }
    hop_request.url = std::move(hop->redirect_url);
    // Credentials are for the address they were given for: no redirect takes them along.
    drop_header(hop_request.headers, "Authorization");
    if (hop->response.status == 303 && hop_request.method != HttpMethod::GET) {
      hop_request.method = HttpMethod::GET;
      hop_request.body.reset();
      drop_header(hop_request.headers, "Content-Type");
    }
  }
}

Result<HttpResponse> http_send(const HttpRequest& request) {
  HttpClient client;
  return client.send(request);
}

std::string body_too_large_text(std::size_t max_body_bytes) {
  return "response body larger than " + std::to_string(max_body_bytes >> 20) + " MB";
}

namespace {

// What ends an address in a message: white space, a line end among it.
constexpr std::string_view kBlanks = " \t\r\n\v\f";

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(char c) { return c <= '9' ? c - '0' : ascii_lower(c) - 'a' + 10; }

bool is_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Whether `authority` opens with a bracketed IPv6 host ("[2001:db8::1]", "[fe80::1%25eth0]"),
// whose colons are the host's.
bool opens_with_ipv6_host(std::string_view authority) {
  if (!authority.starts_with('[')) return false;
  const std::size_t close = authority.find(']');
  if (close == std::string_view::npos) return false;
  const std::string_view host = authority.substr(1, close - 1);
  const std::size_t zone = std::min(host.find('%'), host.size());
  const std::string_view address = host.substr(0, zone);
  return address.find(':') != std::string_view::npos &&
         std::all_of(address.begin(), address.end(),
                     [](char c) { return is_hex_digit(c) || c == ':' || c == '.'; }) &&
         std::all_of(host.begin() + zone, host.end(), [](char c) {
           return is_alphanumeric(c) || std::string_view("%-._~").find(c) != std::string_view::npos;
         });
}

// Whether `name` is a host name with a dot in it: labels of letters, digits and "-" joined by
// dots ("git.example.com", "127.0.0.1").
bool is_dotted_host(std::string_view name) {
  if (name.find('.') == std::string_view::npos) return false;
  for (std::size_t start = 0; start <= name.size();) {
    const std::size_t end = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || !std::all_of(label.begin(), label.end(), [](char c) {
          return is_alphanumeric(c) || c == '-';
        })) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Whether the host name of `authority` ends at `host_end`, where the authority ends or ":" and
// a port (digits up to 65535) follow.
bool port_or_nothing_follows(std::string_view authority, std::size_t host_end) {
  if (host_end == authority.size()) return true;
  const std::string_view port = authority.substr(host_end + 1);
  unsigned number = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
  return authority[host_end] == ':' && !port.empty() && port.size() <= 5 &&
         error == std::errc{} && end == port.data() + port.size() && number <= 65535;
}

// Whether `authority` is a dotted host name, or such a name and a port; with `localhost`,
// "localhost" is such a name too. A bare word before a ":" may be a login as well as a host
// ("user:8080/abc/@host" holds the password "8080/abc/"), and one before a "/" a token.
bool is_dotted_host_and_port(std::string_view authority, bool localhost = false) {
  const std::size_t colon = std::min(authority.find(':'), authority.size());
  const std::string_view name = authority.substr(0, colon);
  return (is_dotted_host(name) || (localhost && equal_ignoring_ascii_case(name, "localhost"))) &&
         port_or_nothing_follows(authority, colon);
}

// Whether `rest`, what follows an "@", opens with what may be the host of an address, up to its
// first "/", "?" or "#": a bracketed IPv6 host, or a dotted host name or "localhost", perhaps
// with a port.
bool opens_with_host(std::string_view rest) {
  return opens_with_ipv6_host(rest) ||
         is_dotted_host_and_port(rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size())),
                                 /*localhost=*/true);
}

// The user part of one address, or nothing. With a scheme the address is read as RFC 3986 reads
// it: the authority runs from the "://" to the first "/", "?" or "#", and its user part is what
// stands before its last "@" (a password may hold a raw "@" and ":"). A password may hold a raw
// "/", "?" or "#" too (base64 holds "/"), which ends that authority early: "user:pa/ss@host"
// reads as the host "user" and the port "pa". So when the authority holds no "@", all from the
// "://" to the address's last "@" is the user part when the authority holds a ":" (a password
// may follow it, digits only included: "user:123/456@host" is no port), or, for a token alone,
// unless what stands there can only be a path or a query with an "@" in it: it opens with "/"
// (no host: file:///a@b), ends with "/" (the "@" opens a path segment: s3://bucket/@v2) or holds
// a "?" or "#" (the "@" stands in the query: host/r.git?ref=ci@acme) or a "://" (the "@" is a
// later address's, joined to this one: "host/x,https://u:pa@h2"). A bracketed IPv6 host
// ("[2001:db8::1]", its colons its own) holds no user part: an "@" after it is the path's. Nor
// does a dotted host name, with or without a port (a port is no password), where the "@" stands
// in the query or before what can be no host ("git.example.com:8443/r.git?ref=ci@acme",
// "ci.example.com/acme/ci@home/-/jobs/6", as curl and git read them too); before a host
// ("https://TOKEN.x/rest@127.0.0.1:9/", which curl reads as the host "TOKEN.x" and names so in
// its errors) it may end a token or password holding a "/". In doubt the user part is the
// longer: a path segment shown as "***" is a small loss, a password shown is not. In the scp
// form ("user@host:path") a login alone is no secret: the user part is what stands before the
// last "@" only when that holds a ":" before any "/"; a path ("./a/@b", "/srv/team@corp/r.git")
// has none.
std::optional<std::string_view> address_user_part(std::string_view address) {
  const std::size_t last_at = address.rfind('@');
  if (last_at == std::string_view::npos) return std::nullopt;
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos || scheme_end > last_at) {
    const std::string_view before = address.substr(0, last_at);
    const std::size_t colon = before.find(':');
    if (colon == std::string_view::npos || before.find('/') < colon) return std::nullopt;
    return before;
  }
  const std::size_t start = scheme_end + 3;
  const std::size_t authority_end = std::min(address.find_first_of("/?#", start), address.size());
  const std::string_view authority = address.substr(start, authority_end - start);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (at == 0) return std::nullopt;  // an empty user part holds nothing
    return authority.substr(0, at);
  }
  if (opens_with_ipv6_host(authority)) return std::nullopt;
  const std::string_view before = address.substr(start, last_at - start);
  const bool in_query_or_later_address = before.find_first_of("?#") != std::string_view::npos ||
                                         before.find("://") != std::string_view::npos;
  if (is_dotted_host_and_port(authority) &&
      (in_query_or_later_address || !opens_with_host(address.substr(last_at + 1)))) {
    return std::nullopt;
  }
  if (authority.find(':') != std::string_view::npos) return before;
  if (before.starts_with('/') || before.ends_with('/') || in_query_or_later_address) {
    return std::nullopt;
  }
  return before;
}

// Where the address whose "://" stands at `mark` in `text` ends: at the first white space, so
// that a message's other words and lines are never taken for its user part. A password may hold
// white space too, though (git warns of a line feed in one and still reads it): where what
// stands before the white space holds no "@" and can only be a user part cut short (a ":" not
// followed by a port, or by a port with no path after it: "https://user:pa SS@host",
// "https://user:123 456@host"), the address runs on to the end of the next word holding an "@",
// unless a word opening another address comes first.
std::size_t address_end(std::string_view text, std::size_t mark) {
  const std::size_t start = mark + 3;
  const std::size_t end = std::min(text.find_first_of(kBlanks, start), text.size());
  const std::string_view run = text.substr(start, end - start);
  if (run.find('@') != std::string_view::npos) return end;
  const std::string_view authority = run.substr(0, std::min(run.find_first_of("/?#"), run.size()));
  const std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos || opens_with_ipv6_host(authority)) return end;
  const std::string_view port = authority.substr(colon + 1);
  const bool holds_port = !port.empty() && std::all_of(port.begin(), port.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (holds_port && authority.size() < run.size()) return end;  // "host:8443/r.git"
  for (std::size_t word = text.find_first_not_of(kBlanks, end); word != std::string_view::npos;
       word = text.find_first_not_of(kBlanks, word)) {
    const std::size_t word_end = std::min(text.find_first_of(kBlanks, word), text.size());
    const std::string_view next = text.substr(word, word_end - word);
    const std::size_t at = next.find('@');
    if (next.find("://") < at) return end;
    if (at != std::string_view::npos) return word_end;
    word = word_end;
  }
  return end;
}

// A piece of a user part to hide wherever it shows. A login or token alone (no password) is
// hidden only where it stands as a word of its own: a token shows whole, while the letters of a
// login ("git") stand inside many words ("github.com", "r.git").
struct Piece {
  std::string text;
  bool whole_word = false;
};

bool is_word_character(char c) {
  return is_alphanumeric(c) || std::string_view("-._~+=%").find(c) != std::string_view::npos;
}

// Whether the `size` bytes at `at` of `text` stand as a word of their own; a "." after them
// continues the word only when more of it follows ("r.git", but "TOKEN.").
bool stands_as_word(std::string_view text, std::size_t at, std::size_t size) {
  if (at > 0 && is_word_character(text[at - 1])) return false;
  const std::size_t end = at + size;
  if (end == text.size()) return true;
  if (text[end] == '.') return end + 1 == text.size() || !is_word_character(text[end + 1]);
  return !is_word_character(text[end]);
}

// `text` with each of `pieces` replaced by "***" wherever it shows, the longest first.
std::string hide_pieces(std::string_view text, std::vector<Piece> pieces) {
  std::sort(pieces.begin(), pieces.end(),
            [](const Piece& a, const Piece& b) { return a.text.size() > b.text.size(); });
  std::string hidden;
  hidden.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto found = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& piece) {
      return text.substr(at).starts_with(piece.text) &&
             (!piece.whole_word || stands_as_word(text, at, piece.text.size()));
    });
    if (found == pieces.end()) {
      hidden += text[at++];
      continue;
    }
    hidden += "***";
    at += found->text.size();
  }
  return hidden;
}

// `text` with each "%" and two hex digits read as the byte they stand for.
std::string percent_decoded(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '%' && at + 2 < text.size() && is_hex_digit(text[at + 1]) &&
        is_hex_digit(text[at + 2])) {
      decoded += static_cast<char>(hex_value(text[at + 1]) * 16 + hex_value(text[at + 2]));
      at += 2;
    } else {
      decoded += text[at];
    }
  }
  return decoded;
}

// Whether `address` is one that git hands to ssh, whose user part alone is a login name.
bool is_ssh_address(std::string_view address) {
  const std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return false;
  const std::string_view scheme = address.substr(0, scheme_end);
  return equal_ignoring_ascii_case(scheme, "ssh") || equal_ignoring_ascii_case(scheme, "git+ssh") ||
         equal_ignoring_ascii_case(scheme, "ssh+git");
}

// Adds the user part of `address` to the pieces to hide, as given and, where it holds
// %-escapes, as decoded (git hands ssh "deploy:S3cr@tPass@host" for "deploy:S3cr%40tPass@host").
// A user part holding a password goes whole and in its pieces between "/" of at least 3 bytes:
// a transport may show a piece alone (git reads "ssh://user:pa/SECRET@host/r.git" as the host
// "user:pa" and the path "/SECRET@host/r.git"). Shorter pieces hold little of a secret (12 bits
// of base64) and would hide letters of ordinary words. A user part alone may be a token (an
// https address's) and goes where it stands as a word; an ssh address's is a login, no secret.
void add_user_part_pieces(std::string_view address, std::string_view user_part,
                          std::vector<Piece>& pieces) {
  constexpr std::size_t kShortestHiddenPiece = 3;
  const bool alone = user_part.find_first_of(":/") == std::string_view::npos;
  if (alone && is_ssh_address(address)) return;
  const std::string decoded = percent_decoded(user_part);
  const auto add = [&](std::string_view spelling) {
    if (spelling.size() >= kShortestHiddenPiece) pieces.push_back({std::string(spelling), alone});
    if (alone) return;
    for (std::size_t start = 0; start < spelling.size();) {
      const std::size_t end = std::min(spelling.find('/', start), spelling.size());
      if (end - start >= kShortestHiddenPiece && end - start < spelling.size()) {
        pieces.push_back({std::string(spelling.substr(start, end - start))});
      }
      start = end + 1;
    }
  };
  add(user_part);
  if (decoded != user_part) add(decoded);
}

}  // namespace

std::string redact_url_credentials(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t mark = text.find("://"); mark != std::string_view::npos;) {
    const std::size_t end = address_end(text, mark);
    if (const std::optional<std::string_view> user_part =
            address_user_part(text.substr(mark, end - mark))) {
      const std::size_t from = static_cast<std::size_t>(user_part->data() - text.data());
      out.append(text.substr(copied, from - copied));
      out += "***";
      copied = from + user_part->size();
    }
    // The next address may stand within this one, joined to it by no white space ("a,b", a
    // query's "?next=https://...") or in its path: each "://" after the hidden part is read.
    mark = text.find("://", std::max(copied, mark + 3));
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact_known_credentials(std::string_view text,
                                     std::span<const std::string> addresses) {
  std::vector<Piece> pieces;
  for (std::string_view address : addresses) {
    if (std::optional<std::string_view> user_part = address_user_part(address)) {
      add_user_part_pieces(address, *user_part, pieces);
    }
  }
  return redact_url_credentials(hide_pieces(text, std::move(pieces)));
}

std::string redact_address_credentials(std::string_view address) {
  // Whether it has a user part or not, an address may hold another that has one
  // ("?next=https://u:pa@h2"), hidden as in a message.
  const std::optional<std::string_view> user_part = address_user_part(address);
  if (!user_part) return redact_url_credentials(address);
  // The user part whole where it stands, even one shorter than the pieces hidden in the rest.
  std::vector<Piece> pieces;
  add_user_part_pieces(address, *user_part, pieces);
  const std::size_t start = static_cast<std::size_t>(user_part->data() - address.data());
  return std::string(address.substr(0, start)) + "***" +
         redact_url_credentials(
             hide_pieces(address.substr(start + user_part->size()), std::move(pieces)));
}

std::string redact_url(std::string_view url) {
  std::string out = redact_address_credentials(url);
  // Without a scheme the text is a path, whose "?" is a character of a file's name.
  if (out.find("://") == std::string::npos) return out;
  const std::size_t fragment = std::min(out.find('#'), out.size());
  const std::size_t query = out.find('?');
  if (query >= fragment) return out;
  out.replace(query + 1, fragment - query - 1, "***");
  return out;
}

bool is_secure_or_loopback_url(std::string_view url) {
  UrlHandle parsed(curl_url());
  if (parsed == nullptr) return false;
  const std::string text(url);
  if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return false;
  char* scheme_part = nullptr;
  char* host_part = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme_part, 0) != CURLUE_OK) return false;
  const CurlText scheme(scheme_part);
  if (equal_ignoring_ascii_case(scheme.get(), "https")) return true;
  if (!equal_ignoring_ascii_case(scheme.get(), "http")) return false;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host_part, 0) != CURLUE_OK) return false;
  const CurlText host(host_part);
  return is_loopback_host(host.get());
}

}  // namespace quarvel
