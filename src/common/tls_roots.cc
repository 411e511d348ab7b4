/*
 * Picks the trusted roots once per process and hands them to libcurl handles. choose_tls_roots
 * always keeps the bundled PEM text and takes the first listed place that holds a non-empty
 * regular file. tls_roots caches that choice in a function-local static, and apply_tls_roots
 * clears the certificate folder, then names either that file or the bundled text.
 */
#include "common/tls_roots.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace quarvel {
namespace {

constexpr std::array<std::string_view, 6> kSystemCaFilePlaces = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// Any filesystem error counts as absent; the final check catches a failed file_size, which returns
// a value instead of throwing.
bool holds_file(std::string_view place) {
  std::error_code error;
  const std::filesystem::path path(place);
  return std::filesystem::is_regular_file(path, error) &&
         std::filesystem::file_size(path, error) > 0 && !error;
}

}  // namespace

std::span<const std::string_view> system_ca_file_places() { return kSystemCaFilePlaces; }

TlsRoots choose_tls_roots(std::span<const std::string_view> places) {
  TlsRoots roots;
  roots.bundled_pem = bundled_tls_roots_pem();
  for (std::string_view place : places) {
    if (holds_file(place)) {
      roots.ca_file = place;
      break;
    }
  }
  return roots;
}

const TlsRoots& tls_roots() {
  static const TlsRoots roots = choose_tls_roots(system_ca_file_places());
  return roots;
}

CURLcode apply_tls_roots(CURL* handle, const TlsRoots& roots) {
  // A folder built into libcurl would add roots of its own choosing.
  CURLcode status = curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
  if (status != CURLE_OK) return status;
  if (!roots.ca_file.empty()) {
    return curl_easy_setopt(handle, CURLOPT_CAINFO, roots.ca_file.c_str());
  }
  // The CA file is cleared so that the blob alone is named.
  status = curl_easy_setopt(handle, CURLOPT_CAINFO, nullptr);
  if (status != CURLE_OK) return status;
  // libcurl copies the blob (CURL_BLOB_COPY), so the handle does not point into `roots`.
  curl_blob blob{.data = const_cast<char*>(roots.bundled_pem.data()),
                 .len = roots.bundled_pem.size(),
                 .flags = CURL_BLOB_COPY};
  return curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
}

}  // namespace quarvel
