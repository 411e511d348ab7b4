#include "pricing/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "common/tls_roots.h"

namespace quarvel::detail {
namespace {

struct CurlCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlCleanup>;

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  body->append(data, size * count);
  return size * count;
}

// libcurl sends no User-Agent header unless told; send its own name and version, as an HTTP
// client does by default, so that servers refusing anonymous clients still answer.
std::string client_user_agent() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return std::string("libcurl/") + (info != nullptr && info->version ? info->version : "");
}

}  // namespace

Result<HttpResponse> http_get(const std::string& url, const HttpGetLimits& limits) {
  // libcurl may write into the error buffer until the handle is cleaned up, so the buffer is
  // declared first and outlives the handle.
  char error_text[CURL_ERROR_SIZE] = {};
  CurlHandle curl(curl_easy_init());
  if (!curl) return Error{"could not start the HTTP client"};
  HttpResponse response;
  const std::string user_agent = client_user_agent();
  CURL* h = curl.get();

  CURLcode setup = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setup == CURLE_OK) setup = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_NOSIGNAL, 1L);  // time-outs without SIGALRM; safe inside a host process
  set(CURLOPT_TIMEOUT, limits.total_timeout_seconds);
  set(CURLOPT_CONNECTTIMEOUT, limits.connect_timeout_seconds);
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, limits.max_redirects);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_PROXY, "");  // an empty proxy also disables the *_proxy environment variables
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_USERAGENT, user_agent.c_str());
  set(CURLOPT_WRITEFUNCTION, &append_body);
  set(CURLOPT_WRITEDATA, &response.body);
  if (setup == CURLE_OK) setup = apply_tls_roots(h, tls_roots());
  if (setup != CURLE_OK) return Error{curl_easy_strerror(setup)};

  const CURLcode result = curl_easy_perform(h);
  if (result != CURLE_OK) {
    return Error{error_text[0] != '\0' ? std::string(error_text)
                                       : std::string(curl_easy_strerror(result))};
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

}  // namespace quarvel::detail
