// The signed catalog feed: a JSON envelope around a Base64 catalog snapshot, signed with
// Ed25519 by the publisher, verified here with the public key built into the program.
//
//   {"format": "quarvel-catalog", "version": 1,
//    "payload": "<base64url>", "signature": "<base64url>"}
//
//   Result<CatalogSnapshot> snapshot = sync_signed_catalog("https://example.org/catalog.json");
//   std::string cache = resolve_catalog_cache_path();   // $QUARVEL_HOME/catalog.json, ...
//
// The signature covers kCatalogFeedSigningPrefix followed by the "payload" text exactly as it
// stands in the envelope (still Base64), and is checked before the payload is decoded.
#pragma once

#include <string>
#include <string_view>

#include "common/ed25519.h"
#include "common/json_value.h"
#include "common/result.h"
#include "pricing/model_rate.h"

namespace quarvel {

inline constexpr std::string_view kCatalogFeedFormat = "quarvel-catalog";
inline constexpr std::string_view kCatalogFeedSigningPrefix = "quarvel-catalog/v1.";

// The 32 bytes of the publisher's verification key. Nothing at run time can change it.
Ed25519PublicKey decode_official_public_key();

// The snapshot inside a feed envelope, or the first failure: "Not a Quarvel signed catalog
// feed.", "Catalog feed signature is invalid. Refusing to use unsigned or tampered pricing
// data.", the Base64 decoder's text, the JSON reader's text, or parse_catalog_snapshot's.
Result<CatalogSnapshot> verify_signed_catalog_feed(const JsonValue& envelope);

// Fetches (http:// or https://, any letter case; a body over 64 MB is refused) or reads
// (anything else: a file path) a feed, verifies it and replaces the cache file with the
// envelope, atomically; a cache that is a symbolic link is replaced, never written through. The
// texts carry no title; callers add their own. The source in them is shown by redact_url,
// whatever its scheme, and the HTTP client's text with the source's user part hidden.
Result<CatalogSnapshot> sync_signed_catalog(std::string_view source);

// $QUARVEL_HOME/catalog.json when QUARVEL_HOME is set (even empty); else
// ($HOME, else $USERPROFILE, else ".")/.quarvel/catalog.json.
std::string resolve_catalog_cache_path();

namespace detail {

// verify_signed_catalog_feed with the key as a parameter.
Result<CatalogSnapshot> verify_signed_catalog_feed(const JsonValue& envelope,
                                                   const Ed25519PublicKey& key);

// The bytes the publisher signs for a payload text.
std::string catalog_feed_signed_message(std::string_view payload);

}  // namespace detail
}  // namespace quarvel
