// One HTTP(S) GET through libcurl, with the catalog download's safety settings fixed:
// TLS 1.2 or newer, certificates and host names always verified against common/tls_roots.h's
// roots, only http and https (redirects included), no proxy (none from the environment either).
//
//   Result<HttpResponse> response = http_get(url, HttpGetLimits{});
//   // failure: libcurl's text, e.g. "Could not resolve host: example.invalid"
#pragma once

#include <string>

#include "common/result.h"

namespace quarvel::detail {

struct HttpGetLimits {
  long total_timeout_seconds = 15;    // the whole exchange, body included
  long connect_timeout_seconds = 30;  // connection set-up alone
  long max_redirects = 5;
};

struct HttpResponse {
  long status = 0;  // of the last response, after redirects
  std::string body;
};

// A response with any status is a success here; the caller judges the status. Failures of
// the exchange itself (address, look-up, connection, certificate, time limit, redirects)
// give libcurl's error text.
Result<HttpResponse> http_get(const std::string& url, const HttpGetLimits& limits);

}  // namespace quarvel::detail
