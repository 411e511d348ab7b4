/*
 * Checks verify_ed25519 against one known signature: the unchanged key, message and signature must
 * pass, and each other row changes exactly one of the three and must fail. Hex text becomes bytes
 * through from_hex, and key_from_hex fills the fixed key array from those bytes.
 */
#include "common/ed25519.h"

#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <string_view>

namespace quarvel {
namespace {

// Reads two hex digits at a time, so "72" gives the single byte 0x72; an odd last digit is
// dropped, and a pair that from_chars cannot parse at all gives 0.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    unsigned byte = 0;
    std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

Ed25519PublicKey key_from_hex(std::string_view hex) {
  const std::string bytes = from_hex(hex);
  Ed25519PublicKey key{};
  // Copies the first key.size() bytes, so the hex must give at least that many.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(bytes[i]);
  return key;
}

// RFC 8032 section 7.1, TEST 2 (a one-byte message); checked with
// `openssl pkeyutl -verify -rawin` on the same key, message and signature.
const Ed25519PublicKey kKey =
    key_from_hex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
const std::string kMessage = from_hex("72");
const std::string kSignature = from_hex(
    "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
    "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");

TEST(VerifyEd25519, AcceptsOnlyTheSignedMessageUnderItsKey) {
  std::string flipped_signature = kSignature;
  // Flipping one bit keeps the signature at 64 bytes, so the length checks cannot be what rejects
  // it.
  flipped_signature[10] = static_cast<char>(flipped_signature[10] ^ 0x01);
  Ed25519PublicKey other_key = kKey;
  // Changing one bit of the key leaves the message and the signature as they were signed.
  other_key[0] ^= 0x01;
  const struct {
    const char* name;
    Ed25519PublicKey key;
    std::string message;
    std::string signature;
    bool valid;
  } cases[] = {
      {"the test vector", kKey, kMessage, kSignature, true},
      {"another message", kKey, "s", kSignature, false},
      {"an empty message", kKey, "", kSignature, false},
      {"a changed signature", kKey, kMessage, flipped_signature, false},
      {"another key", other_key, kMessage, kSignature, false},
      {"a signature one byte short", kKey, kMessage, kSignature.substr(0, 63), false},
      {"a signature one byte long", kKey, kMessage, kSignature + '\0', false},
      {"no signature", kKey, kMessage, "", false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(verify_ed25519(row.key, row.message, row.signature), row.valid);
  }
}

}  // namespace
}  // namespace quarvel
