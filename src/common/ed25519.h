// Ed25519 signature verification (RFC 8032, SHA-512), through OpenSSL's libcrypto.
//
//   bool valid = verify_ed25519(key, message, signature);
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace quarvel {

using Ed25519PublicKey = std::array<unsigned char, 32>;

inline constexpr std::size_t kEd25519SignatureSize = 64;

// False for a signature of any length other than 64 bytes and for every signature that the
// RFC 8032 verification rejects.
bool verify_ed25519(const Ed25519PublicKey& key, std::string_view message,
                    std::string_view signature);

}  // namespace quarvel
