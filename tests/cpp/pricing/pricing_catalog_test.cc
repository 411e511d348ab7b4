/*
 * Tests how custom pricing rows are merged over a catalog, how pricing files are read and parsed,
 * how the loader picks a custom file and warns when it cannot use it, and how a signed cached
 * catalog replaces the built-in one. The helpers row and names build minimal rates and turn
 * results into provider/model strings, so each case compares one ordered list. The
 * LoadPricingCatalog fixture runs each test in a fresh temporary working folder with the pricing
 * variable unset. It collects every warning from detail::load_pricing_catalog into warnings_ for
 * the test to check.
 */
#include "pricing/pricing_catalog.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "pricing_test_support.h"

namespace quarvel {
namespace {

using testing::ScopedEnv;
using testing::ScopedWorkingDirectory;
using testing::TempDir;
using testing::TestSigner;
using testing::write_bytes;

// Sets only provider and model and leaves every other field at its default, so these tests look at
// matching and order alone.
ModelRate row(std::string provider, std::string model) {
  ModelRate rate;
  rate.provider = std::move(provider);
  rate.model = std::move(model);
  return rate;
}

// Joins provider and model with a slash, so a row with no provider shows as "/model". Comparing
// these lists checks both which rows survive and in what order.
std::vector<std::string> names(const std::vector<ModelRate>& rates) {
  std::vector<std::string> out;
  for (const ModelRate& rate : rates) out.push_back(rate.provider + "/" + rate.model);
  return out;
}

// Two rows share the model gpt-4o under different providers and one row has an empty provider; the
// replacement rules below turn on exactly these shapes.
const std::vector<ModelRate> kCatalog = {row("openai", "gpt-4o"), row("google", "gemini-flash"),
                                         row("", "local-model"), row("azure", "gpt-4o")};

// Each case lists the whole result: custom rows come first in their own order, then every catalog
// row that no custom row replaced, in catalog order.
TEST(MergeCustomRates, CustomRowsGoFirstAndReplaceMatchingCatalogRows) {
  struct Case {
    const char* name;
    std::vector<ModelRate> custom;
    std::vector<std::string> expected;
  };
  // Matching ignores letter case but not blanks, and an empty provider on either side matches
  // every provider. So the custom row with an empty provider and model gpt-4o drops both gpt-4o
  // rows, and two equal custom rows both stay.
  const Case cases[] = {
      {"no custom rows", {}, {"openai/gpt-4o", "google/gemini-flash", "/local-model", "azure/gpt-4o"}},
      {"same model and provider in other letter case",
       {row("OpenAI", "GPT-4O")},
       {"OpenAI/GPT-4O", "google/gemini-flash", "/local-model", "azure/gpt-4o"}},
      {"another provider leaves the catalog row",
       {row("bedrock", "gpt-4o")},
       {"bedrock/gpt-4o", "openai/gpt-4o", "google/gemini-flash", "/local-model", "azure/gpt-4o"}},
      {"an empty custom provider replaces the model from every provider",
       {row("", "gpt-4o")},
       {"/gpt-4o", "google/gemini-flash", "/local-model"}},
      {"an empty catalog provider is replaced by any provider",
       {row("ollama", "local-model")},
       {"ollama/local-model", "openai/gpt-4o", "google/gemini-flash", "azure/gpt-4o"}},
      {"names are not trimmed", {row("openai", " gpt-4o")},
       {"openai/ gpt-4o", "openai/gpt-4o", "google/gemini-flash", "/local-model", "azure/gpt-4o"}},
      {"custom rows are never merged with each other",
       {row("openai", "x"), row("openai", "x")},
       {"openai/x", "openai/x", "openai/gpt-4o", "google/gemini-flash", "/local-model",
        "azure/gpt-4o"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names(merge_custom_rates(c.custom, kCatalog)), c.expected);
  }
}

// Only a catalog row's model name is matched. A custom row named after an alias is added in front,
// and the row carrying that alias stays.
TEST(MergeCustomRates, AnAliasDoesNotReplaceItsRow) {
  ModelRate catalog_row = row("openai", "gpt-4o");
  catalog_row.aliases = {"gpt-4o-2024-08-06"};
  const std::vector<ModelRate> catalog = {catalog_row};
  const std::vector<ModelRate> custom = {row("openai", "gpt-4o-2024-08-06")};
  EXPECT_EQ(names(merge_custom_rates(custom, catalog)),
            (std::vector<std::string>{"openai/gpt-4o-2024-08-06", "openai/gpt-4o"}));
}

// The file may hold an array or an object with a rates array, and a leading UTF-8 byte-order mark
// is skipped. Entries come back unfiltered, so the bare number 7 counts among the three. Any other
// shape reads as zero entries, not as an error.
TEST(ReadPricingFileEntries, AcceptsAnArrayOrARatesMember) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    std::size_t entries;
  };
  const Case cases[] = {
      {"bare array", R"([{"model":"a"},{"model":"b"},7])", 3},
      {"rates member", R"({"note":"x","rates":[{"model":"a"}]})", 1},
      {"byte-order mark", "\xEF\xBB\xBF[{\"model\":\"a\"}]", 1},
      {"object without rates", R"({"model":"a"})", 0},
      {"rates not an array", R"({"rates":{"model":"a"}})", 0},
      {"a number", "42", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_bytes(dir / "p.json", c.content);
    Result<std::vector<JsonValue>> entries = read_pricing_file_entries(dir / "p.json");
    ASSERT_TRUE(entries.ok()) << entries.error().message;
    EXPECT_EQ(entries->size(), c.entries);
  }
}

TEST(ReadPricingFileEntries, ReportsReadAndParseErrors) {
  TempDir dir;
  Result<std::vector<JsonValue>> missing = read_pricing_file_entries(dir / "none.json");
  ASSERT_FALSE(missing.ok());
  // A missing file fails with the system's error text alone, without the path.
  EXPECT_EQ(missing.error().message, "No such file or directory");

  write_bytes(dir / "bad.json", "[\n  {\"model\": }\n]");
  Result<std::vector<JsonValue>> bad = read_pricing_file_entries(dir / "bad.json");
  ASSERT_FALSE(bad.ok());
  // Parse errors carry a position, and the broken value sits on the second line of this text.
  EXPECT_NE(bad.error().message.find(" at line 2 column "), std::string::npos)
      << bad.error().message;
}

// Entries without a model are dropped, including non-objects such as the empty array. The rest
// keep their order, and a missing provider reads as empty.
TEST(ParseModelRates, LeavesOutEntriesWithoutAModel) {
  Result<JsonValue> entries = parse_json(R"([{"model":"a"},{"provider":"x"},[],{"model":"b"}])");
  ASSERT_TRUE(entries.ok());
  std::vector<JsonValue> list(entries->elements().begin(), entries->elements().end());
  EXPECT_EQ(names(parse_model_rates(list)), (std::vector<std::string>{"/a", "/b"}));
}

class LoadPricingCatalog : public ::testing::Test {
 protected:
  // Each test starts in an empty working folder with no pricing variable set.
  TempDir dir_;
  // Declared after dir_, so the folder exists before the working directory moves into it, and this
  // member is destroyed before the folder.
  ScopedWorkingDirectory cwd_{dir_.path()};
  ScopedEnv env_{"QUARVEL_PRICING_FILE", std::nullopt};
  std::vector<std::string> warnings_;

  // Loads against the small kCatalog rather than the built-in one. It appends to warnings_ without
  // clearing it and returns the rows as provider/model strings.
  std::vector<std::string> load(const std::optional<std::string>& path) {
    LoadedPricing loaded = detail::load_pricing_catalog(path, kCatalog);
    warnings_.insert(warnings_.end(), loaded.warnings.begin(), loaded.warnings.end());
    return names(loaded.rates);
  }
};

const std::vector<std::string> kCatalogOnly = {"openai/gpt-4o", "google/gemini-flash",
                                               "/local-model", "azure/gpt-4o"};

TEST_F(LoadPricingCatalog, WithoutACustomFileGivesTheCatalog) {
  EXPECT_EQ(load(std::nullopt), kCatalogOnly);
  EXPECT_TRUE(warnings_.empty());
}

// The argument beats the variable, and the variable beats quarvel.pricing.json in the working
// folder. A variable holding only blanks counts as unset. Custom rows come first, so front() shows
// which file was used.
TEST_F(LoadPricingCatalog, ChoosesTheArgumentThenTheVariableThenTheDefaultFile) {
  write_bytes("quarvel.pricing.json", R"([{"provider":"p","model":"from-default"}])");
  write_bytes("env.json", R"([{"provider":"p","model":"from-env"}])");
  write_bytes("arg.json", R"({"rates":[{"provider":"p","model":"from-arg"}]})");

  EXPECT_EQ(load(std::nullopt).front(), "p/from-default");
  {
    ScopedEnv blank("QUARVEL_PRICING_FILE", " \t");
    EXPECT_EQ(load(std::nullopt).front(), "p/from-default");
  }
  {
    ScopedEnv env("QUARVEL_PRICING_FILE", "env.json");
    EXPECT_EQ(load(std::nullopt).front(), "p/from-env");
    EXPECT_EQ(load("arg.json").front(), "p/from-arg");
  }
  EXPECT_TRUE(warnings_.empty());
}

// A named file that cannot be used does not fall through to the next candidate. The loader warns
// once and returns only the catalog, even though the default file exists and is valid.
TEST_F(LoadPricingCatalog, WarnsAndFallsBackOnUnusableFiles) {
  write_bytes("quarvel.pricing.json", R"([{"provider":"p","model":"from-default"}])");
  write_bytes("broken.json", "[1,");
  struct Case {
    const char* name;
    std::optional<std::string> argument;
    std::optional<std::string> variable;
    std::string warning_start;
  };
  const Case cases[] = {
      {"a variable naming a missing file wins over the default file", std::nullopt, "missing.json",
       "⚠️ Ignoring custom pricing file missing.json: No such file or directory. Using the "
       "built-in catalog."},
      {"an argument naming a missing file", "gone.json", std::nullopt,
       "⚠️ Ignoring custom pricing file gone.json: No such file or directory. Using the built-in "
       "catalog."},
      {"invalid JSON", "broken.json", std::nullopt,
       "⚠️ Ignoring custom pricing file broken.json: invalid JSON ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("QUARVEL_PRICING_FILE", c.variable);
    // Cleared on each case, so after the loop warnings_[0] holds the warning from the last case,
    // the invalid JSON one.
    warnings_.clear();
    EXPECT_EQ(load(c.argument), kCatalogOnly);
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_EQ(warnings_[0].substr(0, c.warning_start.size()), c.warning_start);
  }
  // Checks the last case only: the parse error's position sits inside the parentheses, and the
  // text ends with the fall-back sentence.
  EXPECT_NE(warnings_[0].find(" at line 1 column "), std::string::npos) << warnings_[0];
  EXPECT_TRUE(warnings_[0].ends_with("). Using the built-in catalog.")) << warnings_[0];
}

// The default file is found, not named: only a regular file is read there. A FIFO (which would
// block) or a link to a device is an unreadable file. A file named by the caller or the variable
// is read as it is.
TEST_F(LoadPricingCatalog, ReadsTheDefaultFileOnlyWhenItIsARegularFile) {
  // A FIFO at the default name is refused as not a regular file, so the load returns instead of
  // blocking. The warning names the path with a ./ prefix.
  ASSERT_EQ(::mkfifo("quarvel.pricing.json", 0600), 0);
  EXPECT_EQ(load(std::nullopt), kCatalogOnly);
  EXPECT_EQ(warnings_, std::vector<std::string>{
                           "⚠️ Ignoring custom pricing file ./quarvel.pricing.json: not a regular "
                           "file. Using the built-in catalog."});
  std::filesystem::remove("quarvel.pricing.json");
  // A link to a device at the default name also ends in exactly one warning and the plain catalog.
  std::filesystem::create_symlink("/dev/zero", "quarvel.pricing.json");
  warnings_.clear();
  EXPECT_EQ(load(std::nullopt), kCatalogOnly);
  ASSERT_EQ(warnings_.size(), 1u);

  // A named device is read as given: /dev/null reads as empty text, which is not JSON.
  warnings_.clear();
  EXPECT_EQ(load("/dev/null"), kCatalogOnly);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find("invalid JSON"), std::string::npos) << warnings_[0];
}

// Non-object entries count as skipped too, so the number 5 and the object without a model make
// two, and the wording switches from entry to entries. An object without a rates list gives no
// rows and no warning. The expected rate count is the four catalog rows plus one per kept custom
// row, since none of them replaces a catalog row.
TEST_F(LoadPricingCatalog, CountsEntriesWithoutAModel) {
  struct Case {
    const char* content;
    std::vector<std::string> warnings;
    std::size_t rates;
  };
  const Case cases[] = {
      {R"([{"provider":"p"}])", {"⚠️ c.json: skipped 1 entry without a model name."}, 4},
      {R"([{"provider":"p"}, 5, {"model":"m"}])",
       {"⚠️ c.json: skipped 2 entries without a model name."}, 5},
      {R"({"model":"not-a-list"})", {}, 4},
      {"\xEF\xBB\xBF[{\"model\":\"m\"}]", {}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    write_bytes("c.json", c.content);
    warnings_.clear();
    EXPECT_EQ(load("c.json").size(), c.rates);
    EXPECT_EQ(warnings_, c.warnings);
  }
}

TEST(CatalogSource, HasItsTextForm) {
  EXPECT_EQ(to_string(CatalogSource::embedded), "embedded");
  EXPECT_EQ(to_string(CatalogSource::synced), "synced");
}

// The cache wins only when its signature verifies against the given key and its version is
// strictly later than the built-in one. Half-written text, a byte-order mark, another key, and an
// equal or older version all keep the built-in snapshot. The equal-version case assumes the
// built-in catalog carries that version.
TEST(ChooseActiveCatalog, UsesAVerifiedCacheOnlyWhenItIsNewer) {
  TempDir dir;
  TestSigner signer;
  const CatalogSnapshot& embedded = embedded_catalog_snapshot();
  const std::string cache = dir / "catalog.json";
  struct Case {
    const char* name;
    std::optional<std::string> cache_text;
    CatalogSource expected;
  };
  // Each feed is signed by the signer made here, and that signer's public key is the one passed in
  // below.
  const std::string newer = to_json_text(signer.feed(testing::snapshot_text("2026-10-13")), true);
  const std::string same = to_json_text(signer.feed(testing::snapshot_text("2026-10-12")), true);
  const std::string older = to_json_text(signer.feed(testing::snapshot_text("2025-01-01")), true);
  // A second signer has its own key pair, so its otherwise well-formed feed fails verification.
  TestSigner stranger;
  const std::string foreign =
      to_json_text(stranger.feed(testing::snapshot_text("2026-10-13")), true);
  const Case cases[] = {
      {"no cache file", std::nullopt, CatalogSource::embedded},
      {"a day newer", newer, CatalogSource::synced},
      {"the same version", same, CatalogSource::embedded},
      {"older", older, CatalogSource::embedded},
      {"signed by another key", foreign, CatalogSource::embedded},
      {"not JSON", newer.substr(0, newer.size() / 2), CatalogSource::embedded},
      {"a byte-order mark is not skipped", "\xEF\xBB\xBF" + newer, CatalogSource::embedded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed on every case so that a case without cache text really has no file.
    std::filesystem::remove(cache);
    if (c.cache_text) write_bytes(cache, *c.cache_text);
    const ActiveCatalog active = detail::choose_active_catalog(embedded, cache, signer.public_key());
    EXPECT_EQ(active.source, c.expected);
    // snapshot_text holds a single rate, so a synced snapshot has exactly one row.
    if (c.expected == CatalogSource::synced) {
      EXPECT_EQ(active.snapshot.catalog_version, "2026-10-13");
      ASSERT_EQ(active.snapshot.rates.size(), 1u);
    } else {
      EXPECT_EQ(active.snapshot.catalog_version, embedded.catalog_version);
      EXPECT_EQ(active.snapshot.rates.size(), embedded.rates.size());
    }
  }
}

// The feeds under data/pricing were signed with the publisher's key; this goes through the
// public entry points with the built-in key and the cache path from QUARVEL_HOME.
TEST(LoadCatalogSnapshot, PublisherSignedCacheReplacesTheBuiltInCatalogWhenNewer) {
  TempDir home;
  // QUARVEL_HOME picks the folder that holds catalog.json. The working folder moves there too and
  // the pricing variable is unset, so no custom file adds rows.
  ScopedEnv env("QUARVEL_HOME", home.path().string());
  ScopedEnv no_file("QUARVEL_PRICING_FILE", std::nullopt);
  ScopedWorkingDirectory cwd(home.path());

  // No cache file yet, so the built-in catalog is used.
  EXPECT_EQ(load_catalog_snapshot().source, CatalogSource::embedded);

  write_bytes(home / "catalog.json",
              testing::read_bytes(testing::fixture_path("signed_feed_2026-10-12.json")));
  // A feed of the same version is not newer, so the built-in catalog still wins.
  EXPECT_EQ(load_catalog_snapshot().source, CatalogSource::embedded);

  write_bytes(home / "catalog.json",
              testing::read_bytes(testing::fixture_path("signed_feed_2026-10-13.json")));
  const ActiveCatalog active = load_catalog_snapshot();
  EXPECT_EQ(active.source, CatalogSource::synced);
  EXPECT_EQ(active.snapshot.catalog_version, "2026-10-13");
  EXPECT_EQ(names(active.snapshot.rates),
            (std::vector<std::string>{"openai/gpt-4o", "acme/acme-large"}));
  // The loader prices with the synced rows.
  EXPECT_EQ(names(load_pricing_catalog(std::nullopt).rates),
            (std::vector<std::string>{"openai/gpt-4o", "acme/acme-large"}));
}

}  // namespace
}  // namespace quarvel
