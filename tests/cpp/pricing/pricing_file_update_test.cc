/*
 * Tests the update side of the pricing file. upsert_pricing_entry merges one entry into a list of
 * JSON entries. read_pricing_entries_for_update turns an existing file into such a list, with
 * flags describing what was found. keep_pricing_file_copy saves the file's bytes under a free
 * backup name. The helpers json and compact parse test text and print a list as one-line JSON, so
 * each result is compared as a single string.
 */
#include "pricing/pricing_file_update.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "pricing_test_support.h"

namespace quarvel {
namespace {

using testing::TempDir;

// On a parse failure it records a failed expectation and returns a default JsonValue, so the case
// carries on and fails again at its comparison.
JsonValue json(std::string_view text) {
  Result<JsonValue> value = parse_json(text);
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(*value) : JsonValue();
}

// Copies each value into a new array before printing, leaving the list itself untouched.
std::string compact(const std::vector<JsonValue>& list) {
  JsonValue array = JsonValue::array();
  for (const JsonValue& value : list) array.push_back(value);
  return to_json_text(array, /*pretty=*/false);
}

// An entry merges into the first object whose model and provider agree after trimming and
// lower-casing. Existing keys are overwritten in place, new keys go at the end, and model and
// provider take the entry's spelling. A null value deletes a key, and on append null keys are left
// out. An entry without a provider matches only objects whose provider is missing, not text, or
// blank. Aliases are never looked at.
TEST(UpsertPricingEntry, MergesIntoTheFirstMatchOrAppends) {
  struct Case {
    const char* name;
    const char* entries;
    const char* entry;
    const char* expected;
  };
  const Case cases[] = {
      {"empty list: appended without null keys", "[]",
       R"({"model":"m","provider":"p","cachedPromptUsdPerMillion":null,"promptUsdPerMillion":1})",
       R"([{"model":"m","provider":"p","promptUsdPerMillion":1}])"},
      {"letter case and blanks: updated in place, new keys appended, names respelt",
       R"([{"note":"first"},{"model":" GPT-X ","provider":"Acme","promptUsdPerMillion":1,"x":true},3])",
       R"({"model":"gpt-x","provider":"acme","extra":2,"promptUsdPerMillion":5})",
       R"([{"note":"first"},{"model":"gpt-x","provider":"acme","promptUsdPerMillion":5,"x":true,"extra":2},3])"},
      {"null removes a key and keeps the others' order",
       R"([{"model":"m","provider":"p","a":1,"cachedPromptUsdPerMillion":0.1,"b":2}])",
       R"({"model":"m","provider":"p","cachedPromptUsdPerMillion":null,"missing":null})",
       R"([{"model":"m","provider":"p","a":1,"b":2}])"},
      {"another provider is another entry",
       R"([{"model":"m","provider":"p"}])", R"({"model":"m","provider":"q"})",
       R"([{"model":"m","provider":"p"},{"model":"m","provider":"q"}])"},
      {"no provider matches a missing, non-text or blank provider only",
       R"([{"model":"m","provider":"p"},{"model":"m","provider":7},{"model":"m"}])",
       R"({"model":"m","v":1})",
       R"([{"model":"m","provider":"p"},{"model":"m","provider":7,"v":1},{"model":"m"}])"},
      {"the first of two matches",
       R"([{"model":"m","provider":"p","n":1},{"model":"M","provider":"P","n":2}])",
       R"({"model":"m","provider":"p","n":3})",
       R"([{"model":"m","provider":"p","n":3},{"model":"M","provider":"P","n":2}])"},
      {"aliases play no part",
       R"([{"model":"big","provider":"p","aliases":["m"]}])", R"({"model":"m","provider":"p"})",
       R"([{"model":"big","provider":"p","aliases":["m"]},{"model":"m","provider":"p"}])"},
      {"elements that are not objects never match", R"(["m",null,[{"model":"m"}]])",
       R"({"model":"m"})", R"(["m",null,[{"model":"m"}],{"model":"m"}])"},
      {"an entry that is not an object changes nothing", R"([{"model":"m"}])", "7",
       R"([{"model":"m"}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JsonValue entries = json(c.entries);
    const std::vector<JsonValue> list(entries.elements().begin(), entries.elements().end());
    const std::vector<JsonValue> updated = upsert_pricing_entry(list, json(c.entry));
    EXPECT_EQ(compact(updated), c.expected);
    // Comparing the list with its original text shows that a new list is returned and the argument
    // is left as it was.
    EXPECT_EQ(compact(list), to_json_text(entries, false));  // the input list is read only
  }
}

// A missing path gives an empty list with no error and regular_file false. An object's other keys
// are dropped. holds_no_rate_list is set only when a regular file parsed but held no usable list;
// an empty array does not set it. Parse errors and non-regular paths fill unreadable and leave the
// list empty.
TEST(ReadPricingEntriesForUpdate, WhatAnExistingFileGives) {
  TempDir dir;
  const std::string fifo = dir / "fifo.json";
  // The FIFO and the device link are made once up front, and the cases below only name them.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
  struct Case {
    const char* name;
    std::string path;
    const char* entries;                  // compact
    std::optional<std::string> unreadable;
    bool regular_file;
    bool holds_no_rate_list = false;
  };
  const Case cases[] = {
      {"nothing there", dir / "missing.json", "[]", std::nullopt, false},
      {"an array", dir.write("array.json", R"([{"model":"m"},5])"), R"([{"model":"m"},5])",
       std::nullopt, true},
      {"the rates of an object, other keys lost",
       dir.write("object.json", "\xEF\xBB\xBF" R"({"note":1,"rates":[{"model":"m"}]})"),
       R"([{"model":"m"}])", std::nullopt, true},
      {"an empty array", dir.write("empty.json", "[]"), "[]", std::nullopt, true},
      {"an object without rates", dir.write("norates.json", R"({"model":"m"})"), "[]",
       std::nullopt, true, true},
      {"rates that are no list", dir.write("rates.json", R"({"rates":{"model":"m"}})"), "[]",
       std::nullopt, true, true},
      {"a scalar", dir.write("scalar.json", "5"), "[]", std::nullopt, true, true},
      {"null", dir.write("null.json", "null"), "[]", std::nullopt, true, true},
      {"not JSON", dir.write("broken.json", "[{\"model\":"),
       "[]", "EOF while parsing an object at line 1 column 11", true},
      {"a folder", dir.mkdir("folder.json"), "[]", "Is a directory", false},
      // Never read: a FIFO would block, a device never end.
      {"a FIFO", fifo, "[]", "not a regular file", false},
      {"a link to a device", dir / "zero.json", "[]", "not a regular file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExistingPricingEntries existing = read_pricing_entries_for_update(c.path);
    EXPECT_EQ(compact(existing.entries), c.entries);
    EXPECT_EQ(existing.unreadable, c.unreadable);
    EXPECT_EQ(existing.regular_file, c.regular_file);
    EXPECT_EQ(existing.holds_no_rate_list, c.holds_no_rate_list);
  }
}

// Each copy takes the first free name; an older copy, or the user's own file of that name, is
// never written over.
TEST(KeepPricingFileCopy, CopiesTheBytesToTheFirstFreeName) {
  // The source holds invalid JSON with a control byte, showing the copy is taken byte for byte and
  // never parsed.
  TempDir dir;
  const std::string file = dir.write("quarvel.pricing.json", "{not json\n\x01");
  // The plain .bak name is taken by a user file and .bak.2 by a FIFO, so the three copies land on
  // .bak.1, .bak.3 and .bak.4.
  dir.write("quarvel.pricing.json.bak", "the user's own");
  ASSERT_EQ(::mkfifo((file + ".bak.2").c_str(), 0600), 0);
  for (const char* expected : {".bak.1", ".bak.3", ".bak.4"}) {
    SCOPED_TRACE(expected);
    Result<std::string> copy = keep_pricing_file_copy(file);
    ASSERT_TRUE(copy.ok()) << copy.error().message;
    EXPECT_EQ(*copy, file + expected);
    EXPECT_EQ(testing::read_bytes(*copy), "{not json\n\x01");
  }
  EXPECT_EQ(testing::read_bytes(file + ".bak"), "the user's own");
  EXPECT_TRUE(std::filesystem::is_fifo(file + ".bak.2"));
  EXPECT_EQ(testing::read_bytes(file), "{not json\n\x01");

  // Once .bak is free again it is the first choice, ahead of every numbered name.
  std::filesystem::remove(file + ".bak");
  Result<std::string> first = keep_pricing_file_copy(file);
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(*first, file + ".bak");

  // A folder fails with the system error text, and no backup appears.
  Result<std::string> folder = keep_pricing_file_copy(dir.mkdir("folder"));
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "Is a directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "folder.bak"));
}

}  // namespace
}  // namespace quarvel
