// Trust roots: which store is chosen, that the bundled one is a set of certificates, and that a
// request trusts exactly the chosen roots, against a TLS server on 127.0.0.1 run on a thread of
// this test with a certificate made for it.
#include "common/tls_roots.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quarvel {
namespace {

using testing::TempDir;

// Expects a missing path, an empty file and a directory to be passed over, the earliest remaining
// place in the given order to be chosen, and an empty ca_file when none is left.
TEST(ChooseTlsRoots, TakesTheFirstPlaceHoldingAFile) {
  TempDir dir;
  const std::string empty = dir.write("empty.pem", "");
  // These hold only a certificate's start line, so the expected choice does not need a readable
  // certificate.
  const std::string first = dir.write("first.pem", "-----BEGIN CERTIFICATE-----\n");
  const std::string second = dir.write("second.pem", "-----BEGIN CERTIFICATE-----\n");
  const std::string missing = dir / "missing.pem";
  // The temporary directory itself: it exists but is not a file.
  const std::string folder = dir.path().string();
  const struct {
    const char* name;
    std::vector<std::string_view> places;
    std::string expected;
  } cases[] = {
      {"missing, empty and a folder are passed over", {missing, empty, folder, first, second},
       first},
      {"first wins", {second, first}, second},
      {"nothing usable", {missing, empty, folder}, ""},
      {"no places", {}, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // The places are views into the strings above, which outlive every call.
    const TlsRoots roots = choose_tls_roots(row.places);
    EXPECT_EQ(roots.ca_file, row.expected);
    // The bundled text is expected in every row, even when a file was chosen.
    EXPECT_EQ(roots.bundled_pem, bundled_tls_roots_pem());
  }
}

// Deleters that let unique_ptr free OpenSSL and curl objects on every way out of a scope, early
// ASSERT returns included.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SslCtxFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct CurlFree {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

TEST(BundledTlsRoots, IsASetOfPublicRootCertificates) {
  const std::string_view pem = bundled_tls_roots_pem();
  // The memory BIO reads the bundled text in place, so the cast assumes its size fits an int.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  ASSERT_TRUE(bio);
  int count = 0;
  // PEM_read_bio_X509 gives null at the end of the text or on a bad block, which ends the loop.
  while (Cert cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    EXPECT_EQ(X509_check_ca(cert.get()), 1) << "certificate " << count;
    ++count;
  }
  // The loop ends at the end of the text, not at a certificate it could not read.
  EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), PEM_R_NO_START_LINE);
  // Clears the expected end-of-text error so it does not show up in later OpenSSL calls on this
  // thread.
  ERR_clear_error();
  EXPECT_GT(count, 100);
}

// A self-signed certificate for 127.0.0.1, and its key.
struct TestIdentity {
  Pkey key;
  Cert cert;
  std::string pem;
};

// Builds one extension from its text form, with cert as both issuer and subject since the
// certificate signs itself, appends it last and frees the built copy; false when the text is
// refused or adding fails.
bool add_extension(X509* cert, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

TestIdentity make_identity() {
  TestIdentity identity{Pkey(EVP_EC_gen("P-256")), Cert(X509_new()), ""};
  X509* cert = identity.cert.get();
  // The value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from one minute ago to one hour ahead, so the test's requests fall inside the window.
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("quarvel test"), -1, -1, 0);
  // Issuer equal to subject makes the certificate self-signed.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, identity.key.get());
  EXPECT_TRUE(add_extension(cert, NID_basic_constraints, "critical,CA:TRUE"));
  EXPECT_TRUE(add_extension(cert, NID_subject_alt_name, "IP:127.0.0.1"));
  EXPECT_GT(X509_sign(cert, identity.key.get(), EVP_sha256()), 0);
  Bio out(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(out.get(), cert);
  char* data = nullptr;
  // The pointer refers to the BIO's memory, so the text is copied into pem before out is freed.
  const long size = BIO_get_mem_data(out.get(), &data);
  identity.pem.assign(data, static_cast<std::size_t>(size));
  return identity;
}

// Answers every request with 200 and "hello" over TLS, until it is destroyed.
class LocalTlsServer {
 public:
  // Binds loopback with port 0 so the system picks a free port, then reads it back with
  // getsockname; on any failure it reports it and starts no thread, leaving port_ at 0.
  explicit LocalTlsServer(const TestIdentity& identity)
      : context_(SSL_CTX_new(TLS_server_method())) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!context_ || SSL_CTX_use_certificate(context_.get(), identity.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context_.get(), identity.key.get()) != 1 || listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "could not start the local TLS server";
      return;
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, once every field serve reads is set.
    thread_ = std::thread([this] { serve(); });
  }
  // serve sees stop_ within one 50 ms poll; joining before closing the listener keeps the thread
  // from polling a closed descriptor.
  ~LocalTlsServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  LocalTlsServer(const LocalTlsServer&) = delete;
  LocalTlsServer& operator=(const LocalTlsServer&) = delete;

  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  // Handles one connection at a time: after a TLS handshake it reads until the end of the headers
  // or a failed read, then sends the fixed reply; a handshake the client rejects gets no reply.
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::unique_ptr<SSL, SslFree> ssl(SSL_new(context_.get()));
      if (ssl && SSL_set_fd(ssl.get(), client) == 1 && SSL_accept(ssl.get()) == 1) {
        std::string request;
        char buffer[1024];
        int got = 0;
        while (request.find("\r\n\r\n") == std::string::npos &&
               (got = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0) {
          request.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
        SSL_write(ssl.get(), reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl.get());
      }
      // Errors from a failed handshake are cleared so they do not pile up on this thread.
      ERR_clear_error();
      ::close(client);
    }
  }

  std::unique_ptr<SSL_CTX, SslCtxFree> context_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the test thread writes it while the server thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Returning the full byte count tells curl the data was taken; any other count makes curl abort
// the transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The result of one GET with `roots`, and the body.
CURLcode get(const std::string& url, const TlsRoots& roots, std::string& body) {
  std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  if (!handle) return CURLE_FAILED_INIT;
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 20L);
  // An empty proxy keeps proxy settings from the environment from diverting the request away from
  // 127.0.0.1.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
  // A failure to set the roots is returned before any request is made.
  const CURLcode applied = apply_tls_roots(h, roots);
  if (applied != CURLE_OK) return applied;
  return curl_easy_perform(h);
}

// Against one server, success depends only on the roots: its own certificate as text or as the
// file verifies, while the public roots, even as a file next to the server's certificate as text,
// do not.
TEST(ApplyTlsRoots, TrustsTheChosenRootsAndNoOthers) {
  const TestIdentity identity = make_identity();
  ASSERT_FALSE(identity.pem.empty());
  TempDir dir;
  const std::string own_file = dir.write("own.pem", identity.pem);
  const std::string public_file = dir.write("public.pem", bundled_tls_roots_pem());
  LocalTlsServer server(identity);

  const struct {
    const char* name;
    TlsRoots roots;
    CURLcode expected;
  } cases[] = {
      {"the server's certificate compiled in", {"", identity.pem}, CURLE_OK},
      {"the server's certificate as the system's file", {own_file, bundled_tls_roots_pem()},
       CURLE_OK},
      {"the bundled public roots", {"", bundled_tls_roots_pem()}, CURLE_PEER_FAILED_VERIFICATION},
      {"the system's file wins over the text compiled in", {public_file, identity.pem},
       CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    std::string body;
    EXPECT_EQ(get(server.url(), row.roots, body), row.expected);
    // A failed verification ends before the reply is read, so the body stays empty.
    EXPECT_EQ(body, row.expected == CURLE_OK ? "hello" : "");
  }
}

}  // namespace
}  // namespace quarvel
