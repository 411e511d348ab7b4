#include "baselines/baseline_ref.h"

#include <string>
#include <utility>

#include "baselines/nearest_baselines.h"

namespace quarvel {

Result<BaselineRecord> resolve_baseline_ref(std::string_view ref, const StoreOptions& options) {
  const bool pinned = ref == "pinned";
  if (!pinned && ref != "latest") return load_baseline_at(ref, options);
  BaselineFetchOptions fetch;
  fetch.store = options;
  fetch.pinned = pinned;
  Result<FetchedBaselines> found = fetch_nearest_baselines(fetch);
  if (!found.ok()) return found.error();
  if (found->history_missing) return Error{*found->history_missing};
  if (found->records.empty()) {
    const std::string suite = options.suite.value_or(std::string(kDefaultSuite));
    return Error{(pinned ? "No pinned baseline for suite \"" : "No baseline found for suite \"") +
                 suite + "\"."};
  }
  return std::move(found->records.front());
}

}  // namespace quarvel
