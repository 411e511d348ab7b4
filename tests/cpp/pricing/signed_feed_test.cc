/*
 * Checks the signed catalog feed: verifying an envelope against a public key, refusing a bad
 * envelope with the message of the first check it fails, finding the cache path from environment
 * variables, and syncing a feed file into that cache. An envelope holds a format, a version, a
 * Base64 payload text and a signature over a context-prefixed message built from that payload
 * text, which TestSigner produces. The sync tests run in a temporary folder that serves as both
 * the working directory and the home variable's target. They check that each failure leaves the
 * previous cache bytes in place and that the cache ends up as a regular file of its own.
 */
#include "pricing/signed_feed.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <string>

#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "pricing/pricing_catalog.h"
#include "pricing_test_support.h"

namespace quarvel {
namespace {

using testing::ScopedEnv;
using testing::ScopedWorkingDirectory;
using testing::TempDir;
using testing::TestSigner;

// Messages are compared exactly: the first for any envelope whose shape is wrong, the second for
// any signature that fails to verify, whatever the reason.
const std::string kNotAFeed = "Not a Quarvel signed catalog feed.";
const std::string kBadSignature =
    "Catalog feed signature is invalid. Refusing to use unsigned or tampered pricing data.";

// A parse failure is reported as a test failure and yields a default JsonValue, so the test keeps
// going.
JsonValue json(std::string_view text) {
  Result<JsonValue> value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? *value : JsonValue();
}

// Re-signs `payload` as the publisher would, whatever it holds.
JsonValue signed_payload(const TestSigner& signer, std::string payload) {
  // The envelope starts out valid, so only the payload and signature change. The signature covers
  // the payload text as given, so even a payload that is not Base64 or not JSON passes the
  // signature check and fails at a later step.
  JsonValue envelope = signer.feed("{}");
  envelope.set("payload", payload);
  envelope.set("signature", testing::encode_base64(
                                signer.sign(detail::catalog_feed_signed_message(payload)), true, false));
  return envelope;
}

TEST(VerifySignedCatalogFeed, AcceptsEveryWellFormedEnvelope) {
  TestSigner signer;
  const std::string snapshot = testing::snapshot_text("2026-10-13", "gpt-4o");
  // A padded encoding, a version written as the double 1.0 and keys the verifier does not know
  // must all be accepted.
  JsonValue padded = signer.feed(snapshot, /*pad=*/true);
  JsonValue version_double = signer.feed(snapshot);
  version_double.set("version", JsonValue::number(1.0));
  JsonValue extra_keys = signer.feed(snapshot);
  extra_keys.set("publishedAt", "2026-10-13T00:00:00Z");
  extra_keys.set("notes", JsonValue::array());
  const std::pair<const char*, JsonValue> cases[] = {
      {"unpadded", signer.feed(snapshot)},
      {"padded payload and signature", padded},
      {"version written 1.0", version_double},
      {"extra keys", extra_keys},
  };
  for (const auto& [name, envelope] : cases) {
    SCOPED_TRACE(name);
    Result<CatalogSnapshot> result = detail::verify_signed_catalog_feed(envelope, signer.public_key());
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->catalog_version, "2026-10-13");
    ASSERT_EQ(result->rates.size(), 1u);
    EXPECT_EQ(result->rates[0].model, "gpt-4o");
  }
}

TEST(VerifySignedCatalogFeed, RefusesInTheOrderOfItsChecks) {
  TestSigner signer;
  TestSigner stranger;
  const std::string snapshot = testing::snapshot_text("2026-10-13");
  const JsonValue good = signer.feed(snapshot);
  // The payload text itself, not the snapshot it decodes to, is what the signer signs.
  const std::string payload(good.find("payload")->as_string());
  auto changed = [&](std::string_view key, JsonValue value) {
    JsonValue envelope = good;
    envelope.set(key, std::move(value));
    return envelope;
  };
  auto without = [&](std::string_view key) {
    JsonValue envelope = good;
    envelope.erase(key);
    return envelope;
  };
  std::string tampered = payload;
  // Changing one character in the middle keeps the payload a plausible text but changes the signed
  // message, so it must fail as a bad signature.
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  const std::string raw_signature = signer.sign(detail::catalog_feed_signed_message(payload));

  struct Case {
    const char* reason;
    JsonValue envelope;
    std::string message;
  };
  // The envelope shape is checked first, then the signature, and only then is the payload decoded
  // and parsed. Each case fails at its first broken rule: format must be the exact text, version
  // the number 1, and payload and signature must be texts. A signature one byte short of the 64
  // bytes of an Ed25519 signature is a bad signature, not a bad envelope. Failures after the
  // signature check pass on the decoder's, the reader's or the snapshot's own message unchanged.
  const Case cases[] = {
      {"not an object", json("[1]"), kNotAFeed},
      {"no format", without("format"), kNotAFeed},
      {"format in other letter case", changed("format", "Quarvel-Catalog"), kNotAFeed},
      {"format not a text", changed("format", JsonValue::unsigned_integer(1)), kNotAFeed},
      {"no version", without("version"), kNotAFeed},
      {"version as text", changed("version", "1"), kNotAFeed},
      {"version 2", changed("version", JsonValue::unsigned_integer(2)), kNotAFeed},
      {"no payload", without("payload"), kNotAFeed},
      {"payload not a text", changed("payload", JsonValue::object()), kNotAFeed},
      {"no signature", without("signature"), kNotAFeed},
      {"signature null", changed("signature", JsonValue()), kNotAFeed},
      {"signature in the standard alphabet",
       changed("signature", testing::encode_base64(raw_signature, false, false) + "+/"),
       kBadSignature},
      {"signature of 63 bytes",
       changed("signature", testing::encode_base64(raw_signature.substr(0, 63), true, false)),
       kBadSignature},
      {"signature over the decoded snapshot instead of the payload text",
       changed("signature", testing::encode_base64(
                                signer.sign(detail::catalog_feed_signed_message(snapshot)), true,
                                false)),
       kBadSignature},
      {"signature without the context prefix",
       changed("signature", testing::encode_base64(signer.sign(payload), true, false)),
       kBadSignature},
      {"one payload character changed", changed("payload", tampered), kBadSignature},
      {"an empty payload passes the envelope check", changed("payload", ""), kBadSignature},
      {"the signature is checked before the payload is decoded", changed("payload", "Zm9vY"),
       kBadSignature},
      {"signed by another key", stranger.feed(snapshot), kBadSignature},
      {"signed payload that is not Base64", signed_payload(signer, "Zm9vY"),
       "invalid Base64 length: a single character is left over at position 4"},
      {"signed payload that is not JSON", signed_payload(signer, testing::encode_base64("{\"a\":", true, false)),
       ""},  // the reader's own text, checked below
      {"signed payload that is not a snapshot",
       signed_payload(signer, testing::encode_base64(R"({"catalogVersion":"2026-10-13","rates":[]})", true, false)),
       "Catalog snapshot contains no rates."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Result<CatalogSnapshot> result = detail::verify_signed_catalog_feed(c.envelope, signer.public_key());
    ASSERT_FALSE(result.ok());
    // The JSON reader's message depends on its input, so only its position suffix is checked.
    if (c.message.empty()) {
      EXPECT_NE(result.error().message.find(" at line 1 column "), std::string::npos)
          << result.error().message;
    } else {
      EXPECT_EQ(result.error().message, c.message);
    }
  }
}

// The fixtures are signed with the built-in key, so they verify through the public entry point
// that takes no key. Each file name holds its catalog version at offset 12, right after
// "signed_feed_".
TEST(VerifySignedCatalogFeed, PublisherFixturesVerifyWithTheBuiltInKey) {
  for (const char* name : {"signed_feed_2026-10-12.json", "signed_feed_2026-10-13.json"}) {
    SCOPED_TRACE(name);
    const JsonValue envelope = json(testing::read_bytes(testing::fixture_path(name)));
    Result<CatalogSnapshot> result = verify_signed_catalog_feed(envelope);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(std::string(name).find(result->catalog_version), 12u);
  }
  // A feed signed by anyone else is refused by the public entry point.
  TestSigner stranger;
  Result<CatalogSnapshot> forged =
      verify_signed_catalog_feed(stranger.feed(testing::snapshot_text("2026-10-13")));
  ASSERT_FALSE(forged.ok());
  EXPECT_EQ(forged.error().message, kBadSignature);
}

TEST(ResolveCatalogCachePath, FollowsTheVariablesInOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> quarvel_home;
    std::optional<std::string> home;
    std::optional<std::string> userprofile;
    std::string expected;
  };
  // The first variable wins whenever it is set, even when empty, which leaves a bare file name in
  // the working folder, and it is used as the folder itself. HOME and USERPROFILE get a dot folder
  // appended, a trailing separator is not doubled, and with nothing set the path is relative to
  // the working folder.
  const Case cases[] = {
      {"QUARVEL_HOME", "/srv/q", "/home/u", "/users/u", "/srv/q/catalog.json"},
      {"an empty QUARVEL_HOME is the working folder", "", "/home/u", std::nullopt, "catalog.json"},
      {"a relative QUARVEL_HOME", "rel/dir", std::nullopt, std::nullopt, "rel/dir/catalog.json"},
      {"HOME", std::nullopt, "/home/u", "/users/u", "/home/u/.quarvel/catalog.json"},
      {"HOME with a trailing separator", std::nullopt, "/home/u/", std::nullopt,
       "/home/u/.quarvel/catalog.json"},
      {"USERPROFILE", std::nullopt, std::nullopt, "/users/u", "/users/u/.quarvel/catalog.json"},
      {"nothing set", std::nullopt, std::nullopt, std::nullopt, "./.quarvel/catalog.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv quarvel_home("QUARVEL_HOME", c.quarvel_home);
    ScopedEnv home("HOME", c.home);
    ScopedEnv userprofile("USERPROFILE", c.userprofile);
    EXPECT_EQ(resolve_catalog_cache_path(), c.expected);
  }
}

class SyncFromFile : public ::testing::Test {
 protected:
  TempDir dir_;
  // Members are built in the order they are declared, so the temporary folder exists before the
  // working directory and the home variable point into it; the home subfolder is not created up
  // front.
  ScopedWorkingDirectory cwd_{dir_.path()};
  ScopedEnv home_{"QUARVEL_HOME", dir_ / "home"};
  std::string cache_ = dir_ / "home/catalog.json";

  std::string fixture(const char* name) { return testing::fixture_path(name); }
};

TEST_F(SyncFromFile, WritesTheVerifiedEnvelopeAsTheCache) {
  // Extra keys survive into the cache, which then verifies again on load.
  JsonValue envelope = json(testing::read_bytes(fixture("signed_feed_2026-10-13.json")));
  // A key added after signing lies outside the signed payload, so the feed still verifies and the
  // key is kept.
  envelope.set("publishedBy", "release job");
  testing::write_bytes(dir_ / "feed.json", to_json_text(envelope, false));

  Result<CatalogSnapshot> synced = sync_signed_catalog(dir_ / "feed.json");
  ASSERT_TRUE(synced.ok()) << synced.error().message;
  EXPECT_EQ(synced->catalog_version, "2026-10-13");
  EXPECT_EQ(synced->rates.size(), 2u);

  const std::string cache_text = testing::read_bytes(cache_);
  // The cache holds the envelope as received, written pretty, not the decoded snapshot, so loading
  // it verifies the signature again.
  EXPECT_EQ(cache_text, to_json_text(envelope, /*pretty=*/true));
  // Pretty text with a two-space indent, keys in the order received, no final line feed.
  EXPECT_TRUE(cache_text.starts_with("{\n  \"format\": \"quarvel-catalog\",\n  \"version\": 1,\n"))
      << cache_text;
  EXPECT_TRUE(cache_text.ends_with(",\n  \"publishedBy\": \"release job\"\n}")) << cache_text;
  // Loading reads the cache back and reports it as the synced source rather than the embedded
  // catalog.
  const ActiveCatalog active = load_catalog_snapshot();
  EXPECT_EQ(active.source, CatalogSource::synced);
  EXPECT_EQ(active.snapshot.catalog_version, "2026-10-13");
}

TEST_F(SyncFromFile, CreatesMissingCacheFolders) {
  // The cache folder sits three levels below a folder that exists, so every missing folder level
  // has to be created.
  ScopedEnv nested("QUARVEL_HOME", dir_ / "a/b/c");
  Result<CatalogSnapshot> synced = sync_signed_catalog(fixture("signed_feed_2026-10-12.json"));
  ASSERT_TRUE(synced.ok()) << synced.error().message;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "a/b/c/catalog.json"));
}

TEST_F(SyncFromFile, ReportsEachFailureAndKeepsThePreviousCache) {
  ASSERT_TRUE(sync_signed_catalog(fixture("signed_feed_2026-10-13.json")).ok());
  const std::string good_cache = testing::read_bytes(cache_);

  const std::string fixture_text = testing::read_bytes(fixture("signed_feed_2026-10-12.json"));
  // The three bytes before the JSON are a UTF-8 byte order mark, which the reader refuses like any
  // other stray character.
  testing::write_bytes(dir_ / "bom.json", "\xEF\xBB\xBF" + fixture_text);
  testing::write_bytes(dir_ / "trailing.json", fixture_text + "\n{}");
  JsonValue tampered = json(fixture_text);
  std::string payload(tampered.find("payload")->as_string());
  // Flipping one payload character breaks the signature while the file stays valid JSON.
  payload[20] = payload[20] == 'A' ? 'B' : 'A';
  tampered.set("payload", payload);
  testing::write_bytes(dir_ / "tampered.json", to_json_text(tampered, true));

  struct Case {
    std::string source;
    std::string message;  // a prefix
  };
  // Sources are read only as local paths, so a URL is just a missing file. In the message, any
  // user and password part is replaced by *** and everything after a question mark is hidden. A
  // folder counts as not found.
  const Case cases[] = {
      {dir_ / "missing.json", "Catalog feed file not found: " + dir_ / "missing.json"},
      {"ftp://example.org/feed.json", "Catalog feed file not found: ftp://example.org/feed.json"},
      // Read as paths, shown as addresses: credentials and a presigned query hidden.
      {"ftp://user:pa/ss@127.0.0.1:9/", "Catalog feed file not found: ftp://***@127.0.0.1:9/"},
      {"s3://AKIA:se/cret@bucket/feed.json?X-Amz-Signature=abc",
       "Catalog feed file not found: s3://***@bucket/feed.json?***"},
      {"file://user:p@ss@localhost/tmp/feed.json",
       "Catalog feed file not found: file://***@localhost/tmp/feed.json"},
      {dir_.path().string(), "Catalog feed file not found: " + dir_.path().string()},
      {dir_ / "bom.json", ""},       // refused by the JSON reader, no title
      {dir_ / "trailing.json", ""},  // nothing may follow the value
      {dir_ / "tampered.json", kBadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    Result<CatalogSnapshot> synced = sync_signed_catalog(c.source);
    ASSERT_FALSE(synced.ok());
    // Reader failures carry a position and no catalog title, so they are told apart from the
    // feed's own messages.
    if (c.message.empty()) {
      EXPECT_NE(synced.error().message.find(" at line "), std::string::npos)
          << synced.error().message;
      EXPECT_EQ(synced.error().message.find("Catalog"), std::string::npos);
    } else {
      EXPECT_EQ(synced.error().message, c.message);
    }
    // Every failure leaves the cache byte for byte as the first sync wrote it.
    EXPECT_EQ(testing::read_bytes(cache_), good_cache);
  }
}

// The cache is replaced through a temporary file and a rename, so a write that fails half way
// leaves the previous cache whole. A file-size limit makes the write fail even for root.
TEST_F(SyncFromFile, AFailedCacheWriteLeavesThePreviousCache) {
  ASSERT_TRUE(sync_signed_catalog(fixture("signed_feed_2026-10-12.json")).ok());
  const std::string good_cache = testing::read_bytes(cache_);
  // The first cache has to exceed the 100-byte limit set below, so that writing a new one is cut
  // short.
  ASSERT_GT(good_cache.size(), 200u);

  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Writing past the file-size limit raises SIGXFSZ, which would end the process; ignoring it
  // makes the write fail with EFBIG instead, whose system text is "File too large".
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  Result<CatalogSnapshot> synced = sync_signed_catalog(fixture("signed_feed_2026-10-13.json"));
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);

  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().message, "File too large");
  EXPECT_EQ(testing::read_bytes(cache_), good_cache);
  std::size_t files = 0;
  // The cache folder must hold only the cache file, so a leftover temporary file would raise this
  // count.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_ / "home")) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file left behind
}

TEST_F(SyncFromFile, ReportsAnUncreatableCacheFolder) {
  testing::write_bytes(dir_ / "plain-file", "x");
  ScopedEnv under_a_file("QUARVEL_HOME", dir_ / "plain-file/home");
  // The cache folder would lie under a regular file, so it cannot be created, and the system's
  // ENOTDIR text comes back as the message.
  Result<CatalogSnapshot> synced = sync_signed_catalog(fixture("signed_feed_2026-10-13.json"));
  ASSERT_FALSE(synced.ok());
  EXPECT_EQ(synced.error().message, "Not a directory");
}

// A cache that is a symbolic link is replaced by a file of its own; the link's target, here
// a file outside the cache folder, is left alone. On load, a cache that is not a regular file
// (a FIFO would block, a link to /dev/zero never end) counts as unreadable.
TEST_F(SyncFromFile, CacheIsAlwaysAPlainFileOfItsOwn) {
  std::filesystem::create_directories(dir_ / "home");
  testing::write_bytes(dir_ / "outside.json", "someone else's file");
  // The cache path starts out as a link to a file outside the cache folder, so the sync must
  // replace the link and leave that file unchanged.
  std::filesystem::create_symlink(dir_ / "outside.json", cache_);
  ASSERT_TRUE(sync_signed_catalog(fixture("signed_feed_2026-10-13.json")).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(cache_));
  EXPECT_EQ(testing::read_bytes(dir_ / "outside.json"), "someone else's file");
  EXPECT_EQ(load_catalog_snapshot().source, CatalogSource::synced);

  std::filesystem::remove(cache_);
  // A FIFO at the cache path is not a regular file, so load treats it as unreadable and falls back
  // to the embedded catalog instead of blocking.
  ASSERT_EQ(::mkfifo(cache_.c_str(), 0600), 0);
  EXPECT_EQ(load_catalog_snapshot().source, CatalogSource::embedded);
  std::filesystem::remove(cache_);
  std::filesystem::create_symlink("/dev/zero", cache_);
  EXPECT_EQ(load_catalog_snapshot().source, CatalogSource::embedded);
}

TEST(OfficialPublicKey, DecodesToAKeyOfThirtyTwoBytes) {
  const Ed25519PublicKey key = decode_official_public_key();
  int nonzero = 0;
  // Each key byte that is not zero adds one to the count.
  for (unsigned char byte : key) nonzero += byte != 0;
  // A constant that failed to decode would leave the key all zero; the feed fixtures above
  // also verify against it.
  EXPECT_GT(nonzero, 0);
}

}  // namespace
}  // namespace quarvel
