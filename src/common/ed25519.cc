#include "common/ed25519.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace quarvel {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool verify_with_openssl(const Ed25519PublicKey& key, std::string_view message,
                         std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> public_key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!public_key) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> context(EVP_MD_CTX_new());
  if (!context) return false;
  // Ed25519 hashes internally (SHA-512), so no digest is named and the call is one-shot.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, public_key.get()) != 1) {
    return false;
  }
  const int verdict = EVP_DigestVerify(
      context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
      reinterpret_cast<const unsigned char*>(message.data()), message.size());
  return verdict == 1;
}

}  // namespace

bool verify_ed25519(const Ed25519PublicKey& key, std::string_view message,
                    std::string_view signature) {
  if (signature.size() != kEd25519SignatureSize) return false;
  const bool valid = verify_with_openssl(key, message, signature);
  // A rejected signature leaves entries on OpenSSL's per-thread error queue; clear them so
  // that later TLS code on this thread (libcurl) does not report them as its own.
  if (!valid) ERR_clear_error();
  return valid;
}

}  // namespace quarvel
