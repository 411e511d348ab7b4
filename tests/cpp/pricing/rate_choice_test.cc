/*
 * Tests how a rate row is chosen for a model name, an optional provider and an optional date. It
 * checks that RateIndex gives the same answer as the plain scan, and how a catalog's age in days
 * turns into a freshness warning. The cases refer to rows in the fixed table kRates by the indexes
 * in its comments. Each returned pointer is turned back into an index by subtracting
 * kRates.data().
 */
#include "pricing/rate_choice.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/time_text.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {
namespace {

ModelRate row(std::string provider, std::string model, std::vector<std::string> aliases = {},
              std::optional<std::string> from = std::nullopt,
              std::optional<std::string> until = std::nullopt) {
  ModelRate rate;
  rate.provider = std::move(provider);
  rate.model = std::move(model);
  rate.aliases = std::move(aliases);
  rate.effective_from = std::move(from);
  rate.effective_until = std::move(until);
  return rate;
}

// Rows 2 and 3 share names and split time between an end date and the next start. Rows 5 and 6
// have both ended, rows 7 and 8 both start later, and rows 11 and 12 are identical, so only their
// position tells them apart.
const std::vector<ModelRate> kRates = {
    /* 0 */ row("openai", "gpt-4o", {"gpt-4o-2024-08-06"}),
    /* 1 */ row("azure", "gpt-4o"),
    /* 2 */ row("google", "gemini-3.8-flash", {"gemini-flash"}, std::nullopt, "2026-12-31"),
    /* 3 */ row("google", "gemini-3.8-flash", {"gemini-flash"}, "2027-01-01"),
    /* 4 */ row("", "  spaced  "),
    /* 5 */ row("p", "ended", {}, std::nullopt, "2025-01-01"),
    /* 6 */ row("p", "ended", {}, std::nullopt, "2025-06-01"),
    /* 7 */ row("q", "future", {}, "2030-01-01"),
    /* 8 */ row("q", "future", {}, "2031-01-01"),
    /* 9 */ row("x", "single", {}, "2030-01-01", "2030-12-31"),
    /* 10 */ row("", "éclair"),
    /* 11 */ row("t", "tie", {}, "2026-01-01", "2026-02-01"),
    /* 12 */ row("t", "tie", {}, "2026-01-01", "2026-02-01"),
    /* 13 */ row("", "local"),
};

struct ChoiceCase {
  const char* name;
  const char* model;
  std::optional<std::string_view> provider;
  std::optional<std::string_view> as_of;
  int expected;  // index into kRates, -1 for none
};

// Names and provider are trimmed and lower-cased before matching, but stored rows are not trimmed,
// so a model stored with blanks never matches. An alias counts only under its own row's provider.
// When several rows match, one whose period holds the date is chosen, the later row on equal
// starts. If every row has ended, the later one is taken; if every row starts later, the first is
// taken; a lone row is taken whatever its dates.
const ChoiceCase kChoiceCases[] = {
    {"provider picks its row", "gpt-4o", "openai", "2026-10-12", 0},
    {"provider picks the other row", "gpt-4o", "azure", "2026-10-12", 1},
    {"no provider: first of two undated rows", "gpt-4o", std::nullopt, "2026-10-12", 0},
    {"an empty provider filters nothing", "gpt-4o", "", "2026-10-12", 0},
    {"model and provider keys are trimmed and lower-cased", "  GPT-4o\t", " OpenAI ", "2026-10-12", 0},
    {"alias in other letter case", "GPT-4O-2024-08-06", std::nullopt, "2026-10-12", 0},
    {"alias of another provider's row", "gpt-4o-2024-08-06", "azure", "2026-10-12", -1},
    {"dated pair: last day of the first period", "gemini-3.8-flash", std::nullopt, "2026-12-31", 2},
    {"dated pair: first day of the second period", "gemini-3.8-flash", std::nullopt, "2027-01-01", 3},
    {"dated pair through the alias", "gemini-flash", "google", "2027-01-01", 3},
    {"dated pair through the alias, before", "Gemini-Flash", "google", "2026-12-31", 2},
    {"a date-time sorts after its date; the latest start wins", "gemini-flash", std::nullopt,
     "2026-12-31T10:00", 2},
    {"far future inside the open second period", "gemini-flash", std::nullopt, "2099-01-01", 3},
    {"provider mismatch", "gemini-flash", "openai", "2027-01-01", -1},
    {"a row stored with blanks never matches", "  spaced  ", std::nullopt, "2026-10-12", -1},
    {"both periods ended: the later row wins", "ended", std::nullopt, "2026-01-01", 6},
    {"every row starts later: the first", "future", std::nullopt, "2026-01-01", 7},
    {"a single row whatever its dates", "single", std::nullopt, "2026-01-01", 9},
    {"Unicode lower-casing", "ÉCLAIR", std::nullopt, "2026-10-12", 10},
    {"equal starts: the later row wins", "tie", std::nullopt, "2026-06-01", 12},
    {"a row without provider passes any provider", "local", "anything", "2026-10-12", 13},
    {"unknown model", "gpt-5", std::nullopt, "2026-10-12", -1},
};

TEST(FindEffectiveRate, ChoosesByNameProviderAndDate) {
  for (const ChoiceCase& c : kChoiceCases) {
    SCOPED_TRACE(c.name);
    const ModelRate* rate = find_effective_rate(c.model, c.provider, kRates, c.as_of);
    // The difference is a valid index only because the function returns a pointer into the vector
    // it was given.
    const int index = rate == nullptr ? -1 : static_cast<int>(rate - kRates.data());
    EXPECT_EQ(index, c.expected);
  }
}

// The expected row is picked by comparing today's date text with the first period's end, so the
// test holds on either side of that day.
TEST(FindEffectiveRate, WithoutADateUsesToday) {
  const std::string today = format_today_date();
  const ModelRate* rate = find_effective_rate("gemini-flash", std::nullopt, kRates, std::nullopt);
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate, &kRates[today <= "2026-12-31" ? 2 : 3]);
}

// Reaches the built-in catalog's dated rows once through the alias and once through the model with
// a provider; the prompt price differs between the two periods.
TEST(FindEffectiveRate, ChoosesTheBuiltInDatedGeminiRows) {
  const std::vector<ModelRate>& rates = embedded_catalog_snapshot().rates;
  const ModelRate* before = find_effective_rate("gemini-flash", std::nullopt, rates, "2026-12-31");
  const ModelRate* after = find_effective_rate("gemini-3.8-flash", "google", rates, "2027-01-01");
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(before->prompt_usd_per_million, 0.75);
  EXPECT_EQ(after->prompt_usd_per_million, 1.5);
}

// The index must agree with the plain scan for every name, provider and date, including rows
// that share names, rows without provider, aliases that are another row's model name, and
// names that need Unicode lower-casing.
TEST(RateIndex, AgreesWithFindEffectiveRate) {
  // The test rows go in front of the built-in rows. Two more rows add a provider in upper case, an
  // alias equal to the row's own model, and aliases equal to other rows' names.
  std::vector<ModelRate> rates = embedded_catalog_snapshot().rates;
  rates.insert(rates.begin(), kRates.begin(), kRates.end());
  rates.push_back(row("Azure", "GPT-4O", {"gemini-flash", "GPT-4O"}));
  rates.push_back(row("", "ΟΔΟΣ", {"Éclair"}, "2026-01-01"));
  // Extra probes cover the empty name, an unknown name, an untrimmed name, and text that needs
  // Unicode lower-casing in both cases.
  std::set<std::string> names = {"", "unknown", "  GPT-4o\t", "οδος", "ΟΔΟΣ", "éclair"};
  std::set<std::string> provider_set = {"", " OPENAI ", "unknown"};
  for (const ModelRate& rate : rates) {
    names.insert(rate.model);
    names.insert(rate.aliases.begin(), rate.aliases.end());
    provider_set.insert(rate.provider);
  }
  const std::vector<std::string> providers(provider_set.begin(), provider_set.end());
  const std::optional<std::string_view> dates[] = {std::nullopt, "", "2026-12-31", "2027-01-01",
                                                   "2026-12-31T10:00", "2031-06-01"};
  const RateIndex index(rates);
  int mismatches = 0;
  for (const std::string& name : names) {
    // p running one past the end stands for no provider at all, which differs from the empty
    // string already in the set.
    for (std::size_t p = 0; p <= providers.size(); ++p) {
      std::optional<std::string_view> provider;
      if (p < providers.size()) provider = providers[p];
      for (const std::optional<std::string_view>& date : dates) {
        const ModelRate* expected = find_effective_rate(name, provider, rates, date);
        const ModelRate* actual = index.find(name, provider, date);
        // Every mismatch is counted, but only the first five are reported, to keep the output
        // short.
        if (expected != actual && ++mismatches <= 5) {
          ADD_FAILURE() << "model \"" << name << "\" provider \"" << provider.value_or("(none)")
                        << "\" date \"" << date.value_or("(none)") << "\"";
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// The model and provider passed in must already be prepared keys, while the row's own names are
// lower-cased for the comparison. So upper-case input fails even against an upper-case row.
TEST(RateMatchesModel, ComparesPreparedKeysWithLowerCasedRows) {
  const ModelRate rate = row("OpenAI", "GPT-4o", {"GPT-4o-Latest"});
  EXPECT_TRUE(rate_matches_model("gpt-4o", "openai", rate));
  EXPECT_TRUE(rate_matches_model("gpt-4o-latest", std::nullopt, rate));
  EXPECT_FALSE(rate_matches_model("gpt-4o", "azure", rate));
  EXPECT_FALSE(rate_matches_model("GPT-4o", std::nullopt, rate));  // keys arrive lower-cased
}

// Age is the whole number of UTC days from the version's midnight to now, rounded down, so one
// millisecond before the next midnight is still day zero. A future or unreadable version gives age
// zero. Sixty-one days is the first stale age: is_fresh turns false and a warning appears.
TEST(CheckCatalogFreshness, CountsWholeUtcDays) {
  constexpr double kOct12 = 1791763200000;  // Date.parse("2026-10-12T00:00:00Z")
  constexpr double kOct13 = 1791849600000;
  constexpr double kDec11 = 1796947200000;
  constexpr double kDec12 = 1797033600000;
  struct Case {
    const char* name;
    const char* version;
    double now_ms;
    std::int64_t age;
  };
  const Case cases[] = {
      {"same instant", "2026-10-12", kOct12, 0},
      {"last millisecond of the day", "2026-10-12", kOct13 - 1, 0},
      {"first millisecond of the next day", "2026-10-12", kOct13 + 1, 1},
      {"60 days", "2026-10-12", kDec11, 60},
      {"61 days", "2026-10-12", kDec12, 61},
      {"late on the 60th day", "2026-10-12", kDec12 - 1, 60},
      {"a catalog from the future", "2026-12-12", kOct12, 0},
      {"an unreadable version", "soon", kDec12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CatalogFreshness freshness = check_catalog_freshness(c.version, c.now_ms);
    // The version text is handed back unchanged, even when it cannot be read as a date.
    EXPECT_EQ(freshness.catalog_version, c.version);
    EXPECT_EQ(freshness.age_days, c.age);
    EXPECT_EQ(freshness.is_fresh, c.age < 61);
    EXPECT_EQ(freshness.warning.has_value(), c.age >= 61);
  }
}

// The warning states the age and the version, and points to the command for recording actual
// rates.
TEST(CheckCatalogFreshness, WordsTheWarning) {
  const CatalogFreshness stale = check_catalog_freshness("2026-10-12", 1797033600000);
  ASSERT_TRUE(stale.warning.has_value());
  EXPECT_EQ(*stale.warning,
            "Pricing catalog is 61 days old (updated: 2026-10-12). Model prices may have changed: "
            "update Quarvel to get the latest catalog, or record your actual rates with "
            "`quarvel pricing:set`.");
}

}  // namespace
}  // namespace quarvel
