// Requests against real HTTP servers on loopback addresses, run on threads of this test.
#include "common/http.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/local_http_server.h"

namespace quarvel {
namespace {

using testing::HttpReply;
using testing::LocalHttpServer;
using testing::RecordedRequest;

class Http : public ::testing::Test {
 protected:
  testing::DeadProxies proxies_;  // a proxy from the environment must never be used
  // A second host: another loopback address.
  LocalHttpServer elsewhere_{{{"/landing", {.body = "landed"}}}, "127.0.0.2"};
  LocalHttpServer server_{{
      {"/echo", {.status = 201, .reason = "Created",
                 .headers = "Link: <http://x/?page=2>; rel=\"next\"\r\nX-Folded: one\r\n two\r\n",
                 .body = "made"}},
      {"/forbidden", {.status = 403, .reason = "Forbidden", .body = "{}"}},
      {"/same-host", {.status = 307, .reason = "Temporary Redirect",
                      .headers = "Location: /echo\r\n"}},
      {"/other-host", {.status = 308, .reason = "Permanent Redirect",
                       .headers = "Location: " + elsewhere_.url("/landing") + "\r\n"}},
      {"/see-other", {.status = 303, .reason = "See Other", .headers = "Location: /echo\r\n"}},
  }};
};

TEST_F(Http, SendsMethodHeadersAndBodyAndReadsTheWholeResponse) {
  HttpClient client;
  Result<HttpResponse> response = client.send({
      .method = HttpMethod::PATCH,
      .url = server_.url("/echo"),
      .headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"},
                  {"User-Agent", "quarvel-test/1"}, {"X-Empty", ""}},
      .body = R"({"body":"hi"})",
  });
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->reason, "Created");
  EXPECT_EQ(response->body, "made");
  EXPECT_EQ(response->url, server_.url("/echo"));
  ASSERT_NE(response->find_header("link"), nullptr);
  EXPECT_EQ(*response->find_header("LINK"), "<http://x/?page=2>; rel=\"next\"");
  EXPECT_EQ(*response->find_header("X-Folded"), "one two");
  EXPECT_EQ(response->find_header("X-Missing"), nullptr);

  // A second request through the same client: a POST without a body, then a GET.
  ASSERT_TRUE(client.send({.method = HttpMethod::POST, .url = server_.url("/echo")}).ok());
  ASSERT_TRUE(client.send({.url = server_.url("/echo")}).ok());

  const std::vector<RecordedRequest> seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].target, "/echo");
  EXPECT_EQ(seen[0].body, R"({"body":"hi"})");
  EXPECT_EQ(*seen[0].header("Authorization"), "Bearer secret");
  EXPECT_EQ(*seen[0].header("Content-Type"), "application/json");
  EXPECT_EQ(*seen[0].header("User-Agent"), "quarvel-test/1");
  ASSERT_NE(seen[0].header("X-Empty"), nullptr);
  EXPECT_EQ(*seen[0].header("X-Empty"), "");
  EXPECT_EQ(seen[0].header("Expect"), nullptr);  // no 100-continue round trip
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[2].method, "GET");
  // Without a User-Agent of the caller's, libcurl's own name goes out.
  ASSERT_NE(seen[2].header("User-Agent"), nullptr);
  EXPECT_EQ(seen[2].header("User-Agent")->rfind("libcurl/", 0), 0u);
}

TEST_F(Http, AnErrorStatusIsAResponseWithItsReason) {
  Result<HttpResponse> response = http_send({.url = server_.url("/forbidden")});
  ASSERT_TRUE(response.ok()) << response.error().message;
  EXPECT_EQ(response->status, 403);
  EXPECT_EQ(response->reason, "Forbidden");
}

// Every redirected request goes without the Authorization header, to the same host or another;
// 307 and 308 keep the method and the body, 303 turns into a GET without a body.
TEST_F(Http, RedirectsDropTheCredentialsAndKeepOrChangeTheMethodAsTheStatusSays) {
  struct Case {
    const char* path;
    const LocalHttpServer* lands_on;
    const char* method;
    const char* body;
  };
  const Case cases[] = {
      {"/same-host", &server_, "PATCH", R"({"body":"x"})"},
      {"/other-host", &elsewhere_, "PATCH", R"({"body":"x"})"},
      {"/see-other", &server_, "GET", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t before = c.lands_on->requests().size();
    Result<HttpResponse> response = http_send({
        .method = HttpMethod::PATCH,
        .url = server_.url(c.path),
        .headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"},
                    {"Accept", "application/json"}},
        .body = R"({"body":"x"})",
    });
    ASSERT_TRUE(response.ok()) << response.error().message;
    const std::vector<RecordedRequest> seen = c.lands_on->requests();
    ASSERT_EQ(seen.size(), before + (c.lands_on == &server_ ? 2 : 1));
    const RecordedRequest& landed = seen.back();
    EXPECT_EQ(landed.method, c.method);
    EXPECT_EQ(landed.body, c.body);
    EXPECT_EQ(landed.header("Authorization"), nullptr);
    EXPECT_NE(landed.header("Accept"), nullptr);
    EXPECT_EQ(response->url, c.lands_on->url(landed.target));
  }
  // The first request of each chain did carry it.
  for (const RecordedRequest& request : server_.requests()) {
    if (request.target != "/echo") {
      EXPECT_NE(request.header("Authorization"), nullptr);
    }
  }
}

TEST_F(Http, RefusesHeadersThatWouldSmuggleLinesWithoutSendingAnything) {
  struct Case {
    HttpHeader header;
    const char* message;
  };
  const Case cases[] = {
      {{"Authorization", "Bearer a\r\nX-Injected: 1"}, "HTTP header Authorization holds a line break"},
      {{"Authorization", "Bearer a\nb"}, "HTTP header Authorization holds a line break"},
      {{"X-A\r\nX-B", "1"}, "invalid HTTP header name"},
      {{"X:Y", "1"}, "invalid HTTP header name"},
      {{"", "1"}, "invalid HTTP header name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result<HttpResponse> response = http_send({.url = server_.url("/echo"), .headers = {c.header}});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, c.message);
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Http, TheTimeLimitCoversTheWholeExchange) {
  LocalHttpServer stalling{{{"/stall", {.body = "{}", .stall_ms = 5000}}}};
  const auto start = std::chrono::steady_clock::now();
  Result<HttpResponse> response = http_send(
      {.url = stalling.url("/stall"), .limits = {.total_timeout = std::chrono::milliseconds(300)}});
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().message.find("timed out"), std::string::npos)
      << response.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(Http, RefusesABodyOverTheLimitWhetherAnnouncedOrNot) {
  constexpr std::size_t kLimit = std::size_t{1} << 20;
  const std::string at_limit(kLimit, 'x');
  const std::string over_limit(kLimit + 1, 'x');
  LocalHttpServer big{{
      {"/at-limit", {.body = at_limit}},
      {"/announced", {.body = over_limit}},
      {"/unannounced", {.body = over_limit, .unannounced_length = true}},
      {"/unannounced-at-limit", {.body = at_limit, .unannounced_length = true}},
  }};
  const HttpLimits limits{.max_body_bytes = kLimit};
  for (const char* path : {"/at-limit", "/unannounced-at-limit"}) {
    SCOPED_TRACE(path);
    Result<HttpResponse> response = http_send({.url = big.url(path), .limits = limits});
    ASSERT_TRUE(response.ok()) << response.error().message;
    EXPECT_EQ(response->body.size(), kLimit);
  }
  for (const char* path : {"/announced", "/unannounced"}) {
    SCOPED_TRACE(path);
    Result<HttpResponse> response = http_send({.url = big.url(path), .limits = limits});
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().message, "response body larger than 1 MB");
  }
  EXPECT_EQ(HttpLimits{}.max_body_bytes, std::size_t{64} << 20);
  EXPECT_EQ(body_too_large_text(HttpLimits{}.max_body_bytes), "response body larger than 64 MB");
}

TEST(RedactUrl, HidesTheUserPartAndTheQueryOnly) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"https://user:secret@host/feed", "https://***@host/feed"},
      {"https://token@host:8443/feed.json", "https://***@host:8443/feed.json"},
      {"http://a@b:c@host", "http://***@host"},
      {"https://host/feed?sig=abc&x=1", "https://host/feed?***"},
      {"https://u:p@host/feed?sig=abc#part", "https://***@host/feed?***#part"},
      // An "@" in the path may end a password that holds a "/": in doubt, more is hidden.
      {"https://host/path@v2/feed", "https://***@v2/feed"},
      {"https://user:pa/SECRET@host/feed?sig=abc", "https://***@host/feed?***"},
      {"https://host/feed#a?b", "https://host/feed#a?b"},
      {"https://example.org/catalog.json", "https://example.org/catalog.json"},
      {"HTTPS://host/feed", "HTTPS://host/feed"},
      // Every scheme alike: a presigned query is a credential too.
      {"s3://AKIA:se/cret@bucket/feed.json?X-Amz-Signature=abc", "s3://***@bucket/feed.json?***"},
      {"ftp://user:pa/ss@127.0.0.1:9/feed.json", "ftp://***@127.0.0.1:9/feed.json"},
      // A path's "?" is part of a file's name; its user part, in the scp form, still goes.
      {"feeds/catalog?v=2.json", "feeds/catalog?v=2.json"},
      {"user:pa/ss@host:feed.json?sig=1", "***@host:feed.json?sig=1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(redact_url(c.url), c.shown);
  }
}

// An address is shown the same way whatever its scheme: the user part runs to the last "@",
// whatever the password holds ("/", "@", ":" raw), with or without a port.
TEST(RedactAddressCredentials, HidesTheUserPartWhateverTheScheme) {
  struct Case {
    const char* address;
    const char* shown;
  };
  const Case cases[] = {
      {"https://user:pa/ss@127.0.0.1:9/", "https://***@127.0.0.1:9/"},
      {"http://user:pa/ss@127.0.0.1:9/", "http://***@127.0.0.1:9/"},
      {"ftp://user:pa/ss@127.0.0.1:9/", "ftp://***@127.0.0.1:9/"},
      {"ftp://user:pa/ss@127.0.0.1/feed.json", "ftp://***@127.0.0.1/feed.json"},
      {"s3://AKIAEXAMPLE:se/cr+et@bucket/feed.json", "s3://***@bucket/feed.json"},
      {"file://user:pa/ss@localhost/tmp/feed.json", "file://***@localhost/tmp/feed.json"},
      {"ssh://git:pa/ss@host:2222/org/r.git", "ssh://***@host:2222/org/r.git"},
      {"ftp://user:p@ss@host:21/feed", "ftp://***@host:21/feed"},
      {"ftp://user:pa:ss@host/feed", "ftp://***@host/feed"},
      {"s3://user:p/a@s:s@bucket", "s3://***@bucket"},
      {"FTP://USER:PA/SS@HOST:9/", "FTP://***@HOST:9/"},
      // A piece of the user part that shows again in the address goes too.
      {"ftp://user:pa/secret@host/secret/feed", "ftp://***@host/***/feed"},
      // A token alone too, where it stands as a word, not inside another word.
      {"https://tok3n@host/tok3n/tok3ns.json", "https://***@host/***/tok3ns.json"},
      // The scp form: a user part that holds a ":" or a "/" may hold a password.
      {"user:pa/ss@host:org/r.git", "***@host:org/r.git"},
      {"deploy:token@host:feeds/catalog.json", "***@host:feeds/catalog.json"},
      // No credentials: left as it is.
      {"git@github.com:org/r.git", "git@github.com:org/r.git"},
      {"ftp://127.0.0.1:9/feed.json", "ftp://127.0.0.1:9/feed.json"},
      {"s3://bucket/feed.json", "s3://bucket/feed.json"},
      {"file:///tmp/feed.json", "file:///tmp/feed.json"},
      {"https://example.org:8443/feed.json?x=1", "https://example.org:8443/feed.json?x=1"},
      {"/tmp/feeds/catalog.json", "/tmp/feeds/catalog.json"},
      // An "@" in a path is no user part's end: a folder or file name holding it shows whole.
      {"./node_modules/@acme/catalog/feed.json", "./node_modules/@acme/catalog/feed.json"},
      {"/srv/git/team@corp/evals.git", "/srv/git/team@corp/evals.git"},
      {"feeds/team@corp:v2.json", "feeds/team@corp:v2.json"},
      {"s3://my-bucket/catalogs/@v2/feed.json", "s3://my-bucket/catalogs/@v2/feed.json"},
      {"file:///srv/git/team@corp/evals.git", "file:///srv/git/team@corp/evals.git"},
      // What could hold a password still goes: a token with "/" in it before the host.
      {"https://tok/en@host/feed.json", "https://***@host/feed.json"},
      {"ftp://u@host/feed", "ftp://***@host/feed"},
      {"origin", "origin"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(redact_address_credentials(c.address), c.shown);
  }
}

// The user part as RFC 3986 reads an address: what stands before the last "@" of the authority,
// which ends at the first "/", "?" or "#", whatever "@" comes later in the path. Where the
// authority holds no "@" but a ":", a password holding a raw "/" may have ended it early: all up
// to the last "@" goes, even where that may be a port and a path (a path segment shown as "***"
// is a small loss, a password shown is not).
TEST(RedactAddressCredentials, ReadsTheAuthorityAndHidesAPasswordHoldingASlash) {
  struct Case {
    const char* address;
    const char* shown;
  };
  const Case cases[] = {
      // An "@" later in the path leaves the authority's user part to be hidden.
      {"http://user:s3cr3t@127.0.0.1:8080/feeds/@v2/feed.json",
       "http://***@127.0.0.1:8080/feeds/@v2/feed.json"},
      {"s3://AKIA:s3cr3t@bucket/@v2/x.json", "s3://***@bucket/@v2/x.json"},
      {"ftp://user:s3cr3t@127.0.0.1:9/x@y", "ftp://***@127.0.0.1:9/x@y"},
      {"http://user:s3cr3t@127.0.0.1:9/team/@v2/r.git", "http://***@127.0.0.1:9/team/@v2/r.git"},
      {"https://token@host/a/b@c", "https://***@host/a/b@c"},
      {"https://user:s3cr3t@host?next=@x", "https://***@host?next=@x"},
      {"https://user:s3cr3t@host#@x", "https://***@host#@x"},
      // A password that holds or ends with a raw "/", digits only or not.
      {"ftp://user:s3cr3t/@127.0.0.1:9/x", "ftp://***@127.0.0.1:9/x"},
      {"ftp://user:123456/789@127.0.0.1:9/x", "ftp://***@127.0.0.1:9/x"},
      {"ftp://user:123456/@127.0.0.1:9/x", "ftp://***@127.0.0.1:9/x"},
      {"ftp://user:12345/@127.0.0.1:9/x", "ftp://***@127.0.0.1:9/x"},  // reads as a port
      {"ftp://user:8080/abc/@127.0.0.1:9/x", "ftp://***@127.0.0.1:9/x"},
      {"https://user:pa?SECRET@host/r.git", "https://***@host/r.git"},
      {"https://user:pa#SECRET@host/r.git", "https://***@host/r.git"},
      // In doubt, hidden: after a bare word a port and a path cannot be told from a password
      // (with a dotted host they can: see ShowsTheHostAndPathOfAnAddressWithoutAUserPart).
      {"https://host:8443/org/@scope/feed.json", "https://***@scope/feed.json"},
      // Ordinary addresses and paths holding no password stay whole.
      {"https://host/x", "https://host/x"},
      {"https://host:8443/x/y.json", "https://host:8443/x/y.json"},
      {"git@github.com:org/repo.git", "git@github.com:org/repo.git"},
      {"ssh://deploy@host/org/repo.git", "ssh://***@host/org/repo.git"},
      {"./node_modules/@acme/x", "./node_modules/@acme/x"},
      {"s3://bucket/@v2/x", "s3://bucket/@v2/x"},
      {"/srv/team@corp/evals.git", "/srv/team@corp/evals.git"},
      {"file:///srv/team@corp/evals.git", "file:///srv/team@corp/evals.git"},
      {"https://@host/x", "https://@host/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(redact_address_credentials(c.address), c.shown);
    if (std::string_view(c.shown).find('?') == std::string_view::npos) {
      EXPECT_EQ(redact_url(c.address), c.shown);  // the same, a query aside
    }
    // The message texts hide the same user part wherever it shows again.
    const std::string known[] = {c.address};
    const std::string text = std::string("to ") + c.address + " failed";
    const std::string hidden = redact_known_credentials(text, known);
    if (std::string_view(c.address) != c.shown) {
      EXPECT_EQ(hidden.find("s3cr3t"), std::string::npos) << hidden;
      EXPECT_EQ(hidden.find("SECRET"), std::string::npos) << hidden;
      EXPECT_EQ(hidden.find("123456"), std::string::npos) << hidden;
    }
  }
}

struct AddressCase {
  const char* address;
  const char* shown;
};

// The address is shown as the row says alone, in a message and among the addresses a message is
// known to name.
void expect_shown_alike(const AddressCase& c) {
  SCOPED_TRACE(c.address);
  EXPECT_EQ(redact_address_credentials(c.address), c.shown);
  const auto message = [](std::string_view address) {
    return "fatal: '" + std::string(address) + "' refused\nhint: 'git pull' first";
  };
  EXPECT_EQ(redact_url_credentials(message(c.address)), message(c.shown));
  const std::string known[] = {"origin", c.address};
  EXPECT_EQ(redact_known_credentials(message(c.address), known), message(c.shown));
}

// The user part is hidden where it stands, and nothing else of an address that holds none: a
// login's letters in the host or path, a query's or fragment's "@", an IPv6 host's colons.
// Alone, in a message and among the addresses a message is known to name, alike.
TEST(RedactAddressCredentials, HidesTheUserPartWhereItStandsAndNothingElse) {
  const AddressCase cases[] = {
      {"ssh://git@github.com/acme/evals.git", "ssh://***@github.com/acme/evals.git"},
      {"git+ssh://git@git.example.com/git/evals.git", "git+ssh://***@git.example.com/git/evals.git"},
      {"https://git.example.com/acme/evals.git?ref=ci@acme",
       "https://git.example.com/acme/evals.git?ref=ci@acme"},
      {"https://git.example.com/acme/evals.git#ci@acme",
       "https://git.example.com/acme/evals.git#ci@acme"},
      {"https://[2001:db8::1]/acme/@evals/r.git", "https://[2001:db8::1]/acme/@evals/r.git"},
      {"https://[2001:db8::1]:8443/acme/@evals/r.git", "https://[2001:db8::1]:8443/acme/@evals/r.git"},
      {"http://[fe80::1%25eth0]/a/@b", "http://[fe80::1%25eth0]/a/@b"},
      {"https://user:pa@[2001:db8::1]:8443/r.git", "https://***@[2001:db8::1]:8443/r.git"},
      // An address within another hides its own user part, whether the other holds one or not.
      {"https://ci.example/jobs/7?next=https://u:pa@h2/r", "https://ci.example/jobs/7?next=https://***@h2/r"},
      {"https://ci:tok@ci.example/jobs/7?next=https://u:pa@h2/r",
       "https://***@ci.example/jobs/7?next=https://***@h2/r"},
  };
  for (const AddressCase& c : cases) expect_shown_alike(c);
}

// Where what stands before the first "/", "?" or "#" is a host with a dot in its name, or such a
// host and a port, an "@" after it stands in the path or query and the address shows whole: a
// port is no password. Every shape that may hold a password stays hidden: a bare word before the
// ":" or "/" may be a login or a token, what follows a dotted login's ":" is a password unless
// it is a port, and an "@" before a host may end a token or password holding a "/". Alone, in a
// message and among the addresses a message is known to name, alike; redact_url hides the query
// as ever.
TEST(RedactAddressCredentials, ShowsTheHostAndPathOfAnAddressWithoutAUserPart) {
  const AddressCase cases[] = {
      // A host and a port, or a host alone: the "@" is the path's or the query's.
      {"https://git.example.invalid:8443/acme/evals.git?ref=ci@acme",
       "https://git.example.invalid:8443/acme/evals.git?ref=ci@acme"},
      {"https://gitlab.example.com/acme/ci@home/-/jobs/6",
       "https://gitlab.example.com/acme/ci@home/-/jobs/6"},
      {"https://example.org:8443/org/@scope/feed.json",
       "https://example.org:8443/org/@scope/feed.json"},
      {"https://git.example.com:8443?ref=ci@acme", "https://git.example.com:8443?ref=ci@acme"},
      {"https://git.example.com:65535#ci@acme", "https://git.example.com:65535#ci@acme"},
      {"http://127.0.0.1:9/team/@v2/r.git", "http://127.0.0.1:9/team/@v2/r.git"},
      {"ssh://git.example-1.com:2222/acme/ci@home/r.git",
       "ssh://git.example-1.com:2222/acme/ci@home/r.git"},
      {"https://ci.example.com:8443/jobs/6?by=ops@corp.example",
       "https://ci.example.com:8443/jobs/6?by=ops@corp.example"},
      {"https://ci.example/jobs/7/@x?next=https://u:pa@h2/r",
       "https://ci.example/jobs/7/@x?next=https://***@h2/r"},
      // A user part of the authority's own goes as before, whatever the path holds.
      {"https://u:pa@git.example.com:8443/acme/ci@home",
       "https://***@git.example.com:8443/acme/ci@home"},
      {"https://user:p@ss@git.example.com/a@b", "https://***@git.example.com/a@b"},
      // A password holding a raw "/", "?" or "#": what stands before it is no dotted host and
      // port.
      {"ftp://user:123/456@127.0.0.1:9/", "ftp://***@127.0.0.1:9/"},
      {"ftp://user:12345/@127.0.0.1:9/x", "ftp://***@127.0.0.1:9/x"},
      {"ftp://user:8080/abc/@127.0.0.1:9/x", "ftp://***@127.0.0.1:9/x"},
      {"https://user:pa/SECRET@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://user:pa?SECRET@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://user:pa#SECRET@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://first.last:pa/SECRET@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://first.last:123456/789@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://first.last:65536/SECRET@git.example.com/r.git",
       "https://***@git.example.com/r.git"},
      {"https://first.last:/SECRET@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://first.last:+80/SECRET@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://u:/@/SE@CRET/@git.example.com/r.git", "https://***@git.example.com/r.git"},
      // A token alone holding a "/": no host, even with a dot in it, unless it spells one.
      {"https://tok/en@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://ab+c.d/e==@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://ghp_x.y/SECRET@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://a..b/SECRET@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://.ab/SECRET@git.example.com/r.git", "https://***@git.example.com/r.git"},
      {"https://host/path@v2/feed", "https://***@v2/feed"},
      {"git+ssh://pa/SECRET@git.example.com/r.git", "git+ssh://***@git.example.com/r.git"},
      // Before a host, an "@" may end a token or password holding a "/" (curl reads
      // "https://TOKEN.x/rest@host" as the host "TOKEN.x"), with a dot or digits before the "/".
      {"https://SECRET.invalid/rest@127.0.0.1:9/feed.json", "https://***@127.0.0.1:9/feed.json"},
      {"https://SECRET.invalid/rest@git.example.com/api/v3", "https://***@git.example.com/api/v3"},
      {"https://first.last:2024/SECRET@git.example.com/r.git",
       "https://***@git.example.com/r.git"},
      {"https://first.last:8080/SECRET/@localhost:9/r.git", "https://***@localhost:9/r.git"},
      {"https://first.last:8080/SECRET@[::1]:9/r.git", "https://***@[::1]:9/r.git"},
      {"https://git.example.com/acme/ci@home.example.com/r.git",
       "https://***@home.example.com/r.git"},
  };
  for (const AddressCase& c : cases) expect_shown_alike(c);
  EXPECT_EQ(redact_url("https://git.example.invalid:8443/acme/evals.git?ref=ci@acme"),
            "https://git.example.invalid:8443/acme/evals.git?***");
  EXPECT_EQ(redact_url("https://gitlab.example.com/acme/ci@home/-/jobs/6"),
            "https://gitlab.example.com/acme/ci@home/-/jobs/6");
}

TEST(RedactUrlCredentials, RemovesTheUserPartOfEveryUrl) {
  struct Case {
    const char* text;
    const char* redacted;
  };
  const Case cases[] = {
      {"origin", "origin"},
      {"https://host/org/repo.git", "https://host/org/repo.git"},
      {"https://user:TOKEN@host/org/repo.git", "https://***@host/org/repo.git"},
      {"https://TOKEN@host:8443", "https://***@host:8443"},
      // Each address in a message runs to the first white space, and hides its own user part.
      {"fatal: 'https://a:b@h/x' and \"ssh://git@h2/y\" failed",
       "fatal: 'https://***@h/x' and \"ssh://***@h2/y\" failed"},
      {"https://u:p@ss@host/x", "https://***@host/x"},
      {"git@github.com:org/repo.git", "git@github.com:org/repo.git"},  // no secret in scp form
      {"https://host/path@not-userinfo", "https://***@not-userinfo"},
      {"trailing ://", "trailing ://"},
      // A password may hold quotes, angle brackets, backquotes, spaces, tabs and even a line feed
      // (git warns about it and still reads it so), and all of it is hidden.
      {"Cannot reach git remote \"https://user:pa'SECRET@host/r.git\" to read.",
       "Cannot reach git remote \"https://***@host/r.git\" to read."},
      {"https://user:pa\"SECRET@host/r.git", "https://***@host/r.git"},
      {"<https://user:p<a>SECRET@host/r.git>", "<https://***@host/r.git>"},
      {"`https://user:pa`SECRET@host`", "`https://***@host`"},
      {"https://user:pa SE\tCRET@host?x", "https://***@host?x"},
      {"warning: url contains a newline in its password component: https://u:pa\nSECRET@host/r/",
       "warning: url contains a newline in its password component: https://***@host/r/"},
      // A password may hold a raw "?" or "#"; an "@" after them still counts.
      {"Cannot reach git remote \"https://user:pa#SECRET@host/r.git\" to read.",
       "Cannot reach git remote \"https://***@host/r.git\" to read."},
      {"https://user:pa?SECRET@host/r.git", "https://***@host/r.git"},
      {"https://user:p?a#SE@CRET@host:8443/r.git", "https://***@host:8443/r.git"},
      {"https://user:SECRET@host?next=@x", "https://***@host?next=@x"},
      {"https://user:SECRET@host#@x", "https://***@host#@x"},
      {"from https://mirror and https://u:SECRET@host/r.git",
       "from https://mirror and https://***@host/r.git"},
      {"https://a:SECRET@h1 https://b:SECRET@h2/r", "https://***@h1 https://***@h2/r"},
      // An address joined to another by no white space, or standing in another's query or path,
      // hides its own user part all the same.
      {"remote=https://a@h1,https://u:SECRET@h2/r.git", "remote=https://***@h1,https://***@h2/r.git"},
      {"https://u:p@h/x;https://u3:SECRET@h3/y", "https://***@h/x;https://***@h3/y"},
      {"https://host/login?next=https://TOKEN123@github.com/acme",
       "https://host/login?next=https://***@github.com/acme"},
      {"https://host/x?u=https://u:SECRET@h2", "https://host/x?u=https://***@h2"},
      {"https://web.example/save/https://u:SECRET@h2/r", "https://web.example/save/https://***@h2/r"},
      {R"({"url":"https://api.example/x","clone":"https://u:SECRET@h2/a"})",
       R"({"url":"https://api.example/x","clone":"https://***@h2/a"})"},
      // A password may hold a raw "/" (base64 does): the user part still runs to the last "@",
      // for every scheme and however the scheme is spelt.
      {"https://user:pa/SECRET@host/r.git", "https://***@host/r.git"},
      {"http://user:pa/SECRET@127.0.0.1:9/r.git", "http://***@127.0.0.1:9/r.git"},
      {"ssh://user:pa/SECRET@host:2222/r.git", "ssh://***@host:2222/r.git"},
      {"git+ssh://pa/SECRET@host/r.git", "git+ssh://***@host/r.git"},
      {"HTTPS://USER:PA/SECRET@HOST/R.GIT", "HTTPS://***@HOST/R.GIT"},
      {"https://x-access-token:ab+c/d/e/f==@host/r.git", "https://***@host/r.git"},
      {"https://u:/@/SE@CRET/@host/r.git", "https://***@host/r.git"},
      {"https://u:pa/SECRET@host/r.git?ref=main&x=1", "https://***@host/r.git?ref=main&x=1"},
      {"https://u:p?a/SE#CRET@host/r.git", "https://***@host/r.git"},
      {"https://u:pa://SECRET@host/r.git", "https://***@host/r.git"},
      {"https://u:pa/SECRET@host/r@v2.git", "https://***@v2.git"},
      {"fatal: unable to access 'https://user:pa/SECRET@127.0.0.1:9/r.git/': URL using "
       "bad/illegal format or missing URL",
       "fatal: unable to access 'https://***@127.0.0.1:9/r.git/': URL using bad/illegal format "
       "or missing URL"},
      {"To https://host/r.git\n ! [rejected] x\nfatal: 'https://u:pa/SECRET@h2/r.git' failed",
       "To https://host/r.git\n ! [rejected] x\nfatal: 'https://***@h2/r.git' failed"},
      // A password holding white space: what stands before it can only be a user part cut short
      // (a ":" and no "@"), and the address runs on to the next word holding an "@".
      {"fatal: 'https://user:123 456@host/r.git'", "fatal: 'https://***@host/r.git'"},
      {"https://user:pa ss@w@rd@host/r.git", "https://***@host/r.git"},
      {"https://user:pa\n\nSECRET@host/r.git", "https://***@host/r.git"},
      // Without "://" there is no password to hide: the scp form names a login only.
      {"user@host:path/r.git", "user@host:path/r.git"},
      {"mail ops@corp about it", "mail ops@corp about it"},
      {"an @ before https://host/r.git", "an @ before https://host/r.git"},
      // A later "@" hides a little more where the address may be cut short; not after a path.
      {"https://host: ask ops@corp", "https://***@corp"},
      {"https://host:8443 ask ops@corp", "https://***@corp"},
      {"see https://host:8443/r.git and ask ops@corp", "see https://host:8443/r.git and ask ops@corp"},
      {"https://user:pa and https://host/x@y", "https://user:pa and https://***@y"},
      // Addresses of a message without a password, a later line's "@" notwithstanding.
      {"remote: Review all repository rules at https://git.example.com/acme/evals/rules\n"
       "remote: - Commit author email must match '*@acme.example'",
       "remote: Review all repository rules at https://git.example.com/acme/evals/rules\n"
       "remote: - Commit author email must match '*@acme.example'"},
      {"rules at https://git.example.com/acme/rules\tmail *@acme.example",
       "rules at https://git.example.com/acme/rules\tmail *@acme.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_url_credentials(c.text), c.redacted);
  }
}

// git and its transports show parts of an address in their own words: ssh takes "user:pa" of
// "ssh://user:pa/SECRET@host" for the host, a server echoes "/SECRET@host/r.git" as the path.
TEST(RedactKnownCredentials, HidesEveryPieceOfTheUserPartsWhereverTheyShow) {
  struct Case {
    const char* text;
    std::vector<std::string> addresses;
    const char* redacted;
  };
  const Case cases[] = {
      {"ssh: connect to host with user:pa git-receive-pack '/SECRET@127.0.0.1:9/r.git': refused",
       {"ssh://user:pa/SECRET@127.0.0.1:9/r.git"},
       "ssh: connect to host with *** git-receive-pack '/***@127.0.0.1:9/r.git': refused"},
      {"fatal: '/d/e==@host/r.git' does not appear to be a git repository",
       {"origin", "ssh://x-token:ab+c/d/e==@host/r.git"},
       "fatal: '/d/***@host/r.git' does not appear to be a git repository"},
      // The whole user part goes as one, and an address in the text as redact_url_credentials
      // hides it.
      {"pushing user:pa/SECRET to https://user:pa/SECRET@host/r.git",
       {"https://user:pa/SECRET@host/r.git"}, "pushing *** to https://***@host/r.git"},
      {"ssh: Could not resolve hostname user:pa/SE: Name or service not known",
       {"user:pa/SECRET@host:r.git"}, "ssh: Could not resolve hostname ***/SE: Name or service not known"},
      {"for HTTPS://TOKEN123@HOST/R: TOKEN123 expired", {"HTTPS://TOKEN123@HOST/R"},
       "for HTTPS://***@HOST/R: *** expired"},
      // A login alone is no secret; pieces shorter than 3 bytes are left.
      {"ssh: connect to host git@github.com port 22: refused", {"git@github.com:org/r.git"},
       "ssh: connect to host git@github.com port 22: refused"},
      {"ssh: connect to u:p, path /ab@h/r", {"ssh://u:p/ab@h/r"}, "ssh: connect to ***, path /ab@h/r"},
      // A password holding %-escapes, as given and as git hands it to ssh, decoded.
      {"ssh: connect to host with deploy:S3cr@tPass@127.0.0.1:9 git-receive-pack '/r.git'",
       {"ssh://deploy:S3cr%40tPass@127.0.0.1:9/r.git"},
       "ssh: connect to host with ***@127.0.0.1:9 git-receive-pack '/r.git'"},
      {"deploy:S3cr%40tPass and deploy:S3cr@tPass@127.0.0.1: Permission denied (password).",
       {"ssh://deploy:S3cr%40tPass@127.0.0.1/r.git"},
       "*** and ***@127.0.0.1: Permission denied (password)."},
      {"git-receive-pack '/SECRET@h/r.git' for user:pa", {"ssh://user:pa%2fSECRET@h/r.git"},
       "git-receive-pack '/***@h/r.git' for ***"},
      // An ssh login alone is no secret, and shows wherever its letters stand.
      {"git@127.0.0.1: Permission denied (publickey).\nhint: 'git pull' into evals.git",
       {"ssh://git@127.0.0.1/acme/evals.git"},
       "git@127.0.0.1: Permission denied (publickey).\nhint: 'git pull' into evals.git"},
      {"for https://tok3n@host/r: tok3n expired. tok3ns and my.tok3n stay",
       {"https://tok3n@host/r"}, "for https://***@host/r: *** expired. tok3ns and my.tok3n stay"},
      {"nothing known", {}, "nothing known"},
      {"fatal: 'https://a:b@h/x' failed", {}, "fatal: 'https://***@h/x' failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_known_credentials(c.text, c.addresses), c.redacted);
  }
}

TEST(SecretChannel, OnlyHttpsOrPlainHttpToALoopbackAddress) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://api.github.com", true},
      {"HTTPS://ghe.example.com/api/v3", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.1.2.3/api", true},
      {"http://localhost:3000/", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:9000", true},
      {"http://api.github.com", false},
      {"http://10.0.0.1", false},
      {"http://127.0.0.1.example.com", false},
      {"http://128.0.0.1", false},
      {"ftp://127.0.0.1", false},
      {"file:///etc/passwd", false},
      {"not a url", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_secure_or_loopback_url(c.url), c.allowed);
  }
}

}  // namespace
}  // namespace quarvel
