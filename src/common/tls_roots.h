// The certificates an HTTPS request trusts: the system's store when one of the well-known
// places holds it, otherwise the public web roots compiled into quarvel (Mozilla's set, as
// the certifi package carries it at build time). A private copy of libcurl and OpenSSL (the
// portable wheel) knows no system's store path of its own, so every request names its roots.
//
//   CURLcode status = apply_tls_roots(handle, tls_roots());
#pragma once

#include <curl/curl.h>

#include <span>
#include <string>
#include <string_view>

namespace quarvel {

struct TlsRoots {
  std::string ca_file;           // the system's PEM bundle; empty when none was found
  std::string_view bundled_pem;  // the roots compiled in, used when ca_file is empty
};

// Where distributions keep their PEM bundle, in the order they are tried: Debian and Ubuntu
// (also Arch and Gentoo), Fedora and RHEL, openSUSE, OpenELEC, CentOS and RHEL 7, Alpine.
std::span<const std::string_view> system_ca_file_places();

// The public web roots compiled in, as PEM text.
std::string_view bundled_tls_roots_pem();

// The first place that holds a non-empty regular file, else the bundled roots alone.
TlsRoots choose_tls_roots(std::span<const std::string_view> places);

// choose_tls_roots(system_ca_file_places()), looked up once per process.
const TlsRoots& tls_roots();

// Makes `handle` verify servers against `roots` and nothing else (no certificate folder).
CURLcode apply_tls_roots(CURL* handle, const TlsRoots& roots);

}  // namespace quarvel
