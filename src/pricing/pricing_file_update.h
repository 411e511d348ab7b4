// Updating a custom pricing file: read its entries, merge one entry in, keep a copy of a file
// that cannot be read, or holds no list of rates, before it is replaced.
//
//   ExistingPricingEntries existing = read_pricing_entries_for_update(path);
//   if (existing.regular_file && (existing.unreadable || existing.holds_no_rate_list)) {
//     keep_pricing_file_copy(path);
//   }
//   std::vector<JsonValue> entries = upsert_pricing_entry(existing.entries, entry);
//
// Entries stay JSON values, not ModelRate records, so keys the rate reader does not know
// survive an update, and the keys of an updated entry keep their order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "common/result.h"

namespace quarvel {

struct ExistingPricingEntries {
  std::vector<JsonValue> entries;
  // Why something at the path could not be read as a pricing file (the system's text, or the
  // JSON reader's "{description} at line {L} column {C}"); absent when it was read or when
  // nothing is there.
  std::optional<std::string> unreadable;
  bool regular_file = false;  // the path names a regular file (through links) of its own
  // The file is JSON but holds no list of rates (neither an array nor an object with a "rates"
  // array, say a package.json): read as no entries, and replaced by an update.
  bool holds_no_rate_list = false;
};

// The entries of the pricing file at `path`: a top-level array, or the "rates" array of an
// object, else none (`holds_no_rate_list`). Nothing at the path (its metadata cannot be read) and
// a file that cannot be read or parsed both give no entries; the second also sets `unreadable`. A name for a
// descriptor this process has open (/dev/stdout) is not read: kNotARegularFile.
ExistingPricingEntries read_pricing_entries_for_update(const std::string& path);

// `entries` with `entry` (an object) merged into the first object whose "model" and "provider"
// texts, trimmed and lower-cased, equal the entry's (a missing or non-text value counts as the
// empty text): a null value removes that key, any other value replaces the old one in place or
// is appended as a new last key. Without such an object, the entry is appended without its
// null-valued keys. A non-object `entry` leaves the list as it is.
std::vector<JsonValue> upsert_pricing_entry(std::span<const JsonValue> entries,
                                            const JsonValue& entry);

// Copies the file at `path` byte for byte to a new file, the first free name of `path` + ".bak",
// ".bak.1", ".bak.2", ..., and gives the copy's path. Nothing that has one of these names is
// replaced or written, whatever it is. Errors: the system's text.
Result<std::string> keep_pricing_file_copy(const std::string& path);

}  // namespace quarvel
