// Helpers shared by the pricing tests: scoped environment variables, files, Base64 encoding and
// an Ed25519 signer whose key pair is made for the test run. Temporary folders and the scoped
// working folder come from the trials tests' temp_dir.h.
#pragma once

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/ed25519.h"
#include "common/json_value.h"
#include "pricing/signed_feed.h"
#include "support/file_bytes.h"  // read_bytes, write_bytes
#include "support/scoped_env.h"
#include "support/temp_dir.h"  // TempDir, ScopedWorkingDirectory

namespace quarvel::testing {

inline std::string fixture_path(std::string_view name) {
  return std::string(QUARVEL_TEST_DATA_DIR) + "/pricing/" + std::string(name);
}

// RFC 4648 section 5 (URL-safe) or section 4 (standard) encoding.
inline std::string encode_base64(std::string_view bytes, bool url_safe, bool pad) {
  const char* alphabet = url_safe
                             ? "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"
                             : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(alphabet[(v >> shift) & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// An Ed25519 key pair made for this test run; the private half never leaves the process.
class TestSigner {
 public:
  TestSigner() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 ||
        EVP_PKEY_keygen(context.get(), &key) != 1) {
      ADD_FAILURE() << "Ed25519 key generation failed";
      return;
    }
    key_.reset(key);
    std::size_t size = public_key_.size();
    EVP_PKEY_get_raw_public_key(key_.get(), public_key_.data(), &size);
  }

  const Ed25519PublicKey& public_key() const { return public_key_; }

  // The 64-byte signature of `message`.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
      ADD_FAILURE() << "Ed25519 signing failed";
    }
    return signature;
  }

  // A feed envelope around `snapshot_text`, signed the way the publisher signs.
  JsonValue feed(std::string_view snapshot_text, bool pad = false) const {
    const std::string payload = encode_base64(snapshot_text, /*url_safe=*/true, pad);
    JsonValue envelope = JsonValue::object();
    envelope.set("format", "quarvel-catalog");
    envelope.set("version", JsonValue::unsigned_integer(1));
    envelope.set("payload", payload);
    envelope.set("signature",
                 encode_base64(sign(detail::catalog_feed_signed_message(payload)),
                               /*url_safe=*/true, pad));
    return envelope;
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
  Ed25519PublicKey public_key_{};
};

// A small valid catalog document.
inline std::string snapshot_text(std::string_view version, std::string_view model = "gpt-4o") {
  return std::string(R"({"catalogVersion":")") + std::string(version) +
         R"(","rates":[{"provider":"openai","model":")" + std::string(model) +
         R"(","promptUsdPerMillion":2.0,"completionUsdPerMillion":8.0,"contextWindowTokens":128000.0}]})";
}

}  // namespace quarvel::testing
