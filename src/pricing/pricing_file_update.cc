#include "pricing/pricing_file_update.h"

#include <sys/stat.h>

#include <cstdint>
#include <string_view>
#include <utility>

#include "common/file_io.h"
#include "common/number_text.h"
#include "common/unicode_text.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {
namespace {

// A "model" or "provider" value as the merge compares it.
std::string match_key(const JsonValue& object, std::string_view key) {
  const JsonValue* value = object.find(key);
  if (value == nullptr || !value->is_string()) return {};
  return to_lower_unicode(trim_white_space(value->as_string()));
}

}  // namespace

ExistingPricingEntries read_pricing_entries_for_update(const std::string& path) {
  ExistingPricingEntries existing;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return existing;
  // A name for a descriptor we have open (/dev/stdout) leads to our own output, which is no
  // pricing file: not read, and refused as a FIFO in its place is.
  if (names_open_descriptor(path)) {
    existing.unreadable = std::string(kNotARegularFile);
    return existing;
  }
  existing.regular_file = S_ISREG(info.st_mode);
  // The file is about to be replaced: a FIFO or a device in its place is not read (it could
  // block or never end), only reported as unreadable.
  Result<std::optional<std::vector<JsonValue>>> list =
      read_pricing_file_rate_list(path, PricingFileOrigin::kDefault);
  if (!list.ok()) {
    existing.unreadable = list.error().message;
  } else if (!*list) {
    existing.holds_no_rate_list = true;
  } else {
    existing.entries = std::move(**list);
  }
  return existing;
}

std::vector<JsonValue> upsert_pricing_entry(std::span<const JsonValue> entries,
                                            const JsonValue& entry) {
  std::vector<JsonValue> updated(entries.begin(), entries.end());
  if (!entry.is_object()) return updated;
  const std::string model = match_key(entry, "model");
  const std::string provider = match_key(entry, "provider");
  for (JsonValue& element : updated) {
    if (!element.is_object() || match_key(element, "model") != model ||
        match_key(element, "provider") != provider) {
      continue;
    }
    for (std::size_t i = 0; i < entry.size(); ++i) {
      const JsonValue& value = entry.value_at(i);
      if (value.is_null()) {
        element.erase(entry.key_at(i));
      } else {
        element.set(entry.key_at(i), value);
      }
    }
    return updated;
  }
  JsonValue added = JsonValue::object();
  for (std::size_t i = 0; i < entry.size(); ++i) {
    if (!entry.value_at(i).is_null()) added.set(entry.key_at(i), entry.value_at(i));
  }
  updated.push_back(std::move(added));
  return updated;
}

Result<std::string> keep_pricing_file_copy(const std::string& path) {
  Result<std::string> bytes = read_file(path);
  if (!bytes.ok()) return bytes.error();
  // Whatever already has a name (an older copy, the user's own file, a FIFO) is left alone; the
  // directory holds finitely many names, so a free one comes.
  for (std::uint64_t number = 0;; ++number) {
    std::string copy_path = path + ".bak";
    if (number > 0) copy_path += "." + std::to_string(number);
    Result<bool> made = write_new_file(copy_path, *bytes);
    if (!made.ok()) return made.error();
    if (*made) return copy_path;
  }
}

}  // namespace quarvel
