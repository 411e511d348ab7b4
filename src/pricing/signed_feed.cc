#include "pricing/signed_feed.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "common/base64.h"
#include "common/file_io.h"
#include "common/http.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/number_text.h"

namespace quarvel {
namespace {

// The publisher's Ed25519 public key (RFC 4648 section 4 Base64 of the 32 raw key bytes).
constexpr std::string_view kOfficialPublicKeyBase64 =
    "ilCCbH3OJozmkDcXUxCLYdQtAz8vAR4MqFJhu8JeWVo=";

constexpr std::string_view kNotAFeed = "Not a Quarvel signed catalog feed.";
constexpr std::string_view kBadSignature =
    "Catalog feed signature is invalid. Refusing to use unsigned or tampered pricing data.";

bool is_envelope(const JsonValue& envelope) {
  if (!envelope.is_object()) return false;
  const JsonValue* format = envelope.find("format");
  if (format == nullptr || !format->is_string() || format->as_string() != kCatalogFeedFormat) {
    return false;
  }
  const JsonValue* version = envelope.find("version");
  if (version == nullptr || !version->is_number() || version->as_double() != 1.0) return false;
  const JsonValue* payload = envelope.find("payload");
  const JsonValue* signature = envelope.find("signature");
  return payload != nullptr && payload->is_string() && signature != nullptr &&
         signature->is_string();
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

Result<JsonValue> download_feed(const std::string& url) {
  // GET with the default limits: 15 seconds for the whole exchange, 5 redirects.
  Result<HttpResponse> response = http_send(HttpRequest{.url = url});
  if (!response.ok()) {
    // libcurl names the host it tried, which is a piece of the user part when a password holds
    // a "/" ("https://token/rest@host" is the host "token").
    const std::string known[] = {url};
    return Error{"Catalog download failed: " +
                 redact_known_credentials(response.error().message, known)};
  }
  if (response->status >= 400) {
    // The address may carry credentials or a signed query: neither is shown.
    return Error{"Catalog download failed: HTTP " + integer_text(response->status) +
                 " from " + redact_url(url)};
  }
  Result<JsonValue> value = parse_json(response->body);
  if (!value.ok()) {
    return Error{"Catalog download failed: Failed to read JSON: " + value.error().message};
  }
  return std::move(*value);
}

Result<JsonValue> read_feed_file(const std::string& path) {
  Result<std::string> bytes = read_file(path);
  // Any source that is not http(s) is read as a path, an ftp://, s3:// or file:// address too;
  // it is shown as an address would be, its credentials and query hidden.
  if (!bytes.ok()) return Error{"Catalog feed file not found: " + redact_url(path)};
  return parse_json(*bytes);
}

// The parent folder of the cache with every missing ancestor; nothing to do without one.
Result<void> create_parent_folders(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (parent.empty()) return Result<void>::success();
  std::error_code error;
  std::filesystem::create_directories(parent, error);
  if (error) return Error{os_error_text(error.value())};
  return Result<void>::success();
}

}  // namespace

Ed25519PublicKey decode_official_public_key() {
  // The constant is fixed at build time and a test checks that it decodes to 32 bytes.
  Result<std::string> bytes = decode_base64_standard(kOfficialPublicKeyBase64);
  Ed25519PublicKey key{};
  if (bytes.ok() && bytes->size() == key.size()) {
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>((*bytes)[i]);
  }
  return key;
}

Result<CatalogSnapshot> verify_signed_catalog_feed(const JsonValue& envelope) {
  return detail::verify_signed_catalog_feed(envelope, decode_official_public_key());
}

Result<CatalogSnapshot> sync_signed_catalog(std::string_view source) {
  const std::string source_text(source);
  const bool remote = starts_with_ignoring_ascii_case(source, "https://") ||
                      starts_with_ignoring_ascii_case(source, "http://");
  Result<JsonValue> envelope = remote ? download_feed(source_text) : read_feed_file(source_text);
  if (!envelope.ok()) return envelope.error();

  Result<CatalogSnapshot> snapshot = verify_signed_catalog_feed(*envelope);
  if (!snapshot.ok()) return snapshot.error();

  const std::string cache_path = resolve_catalog_cache_path();
  if (Result<void> folders = create_parent_folders(cache_path); !folders.ok()) {
    return folders.error();
  }
  // The envelope goes to a temporary file that is renamed over the cache, so a failed write
  // never destroys the previous good cache. A cache that is a symbolic link is replaced itself:
  // the file it points to, wherever that is, is not ours to overwrite.
  const std::string text = to_json_text(*envelope, /*pretty=*/true);
  if (Result<void> written =
          write_file_atomic(cache_path, text, {.target = WriteTarget::kLinkItself});
      !written.ok()) {
    return written.error();
  }
  return snapshot;
}

std::string resolve_catalog_cache_path() {
  namespace fs = std::filesystem;
  if (const char* home = std::getenv("QUARVEL_HOME")) {
    return (fs::path(home) / "catalog.json").string();
  }
  const char* base = std::getenv("HOME");
  if (base == nullptr) base = std::getenv("USERPROFILE");
  if (base == nullptr) base = ".";
  return (fs::path(base) / ".quarvel" / "catalog.json").string();
}

namespace detail {

std::string catalog_feed_signed_message(std::string_view payload) {
  std::string message(kCatalogFeedSigningPrefix);
  message.append(payload);
  return message;
}

Result<CatalogSnapshot> verify_signed_catalog_feed(const JsonValue& envelope,
                                                   const Ed25519PublicKey& key) {
  if (!is_envelope(envelope)) return Error{std::string(kNotAFeed)};
  const std::string_view payload = envelope.find("payload")->as_string();
  const std::string_view signature_text = envelope.find("signature")->as_string();

  Result<std::string> signature = decode_base64_url(signature_text);
  if (!signature.ok()) return Error{std::string(kBadSignature)};
  if (!verify_ed25519(key, catalog_feed_signed_message(payload), *signature)) {
    return Error{std::string(kBadSignature)};
  }
  // Only now, with the signature good, is anything of the payload read.
  Result<std::string> snapshot_text = decode_base64_url(payload);
  if (!snapshot_text.ok()) return snapshot_text.error();
  Result<JsonValue> snapshot_json = parse_json(*snapshot_text);
  if (!snapshot_json.ok()) return snapshot_json.error();
  return parse_catalog_snapshot(*snapshot_json);
}

}  // namespace detail
}  // namespace quarvel
