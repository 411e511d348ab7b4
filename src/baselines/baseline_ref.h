// The record words of the baseline commands: "pinned", "latest", or any commit text.
//
//   Result<BaselineRecord> record = resolve_baseline_ref("latest", {.suite = "nightly"});
#pragma once

#include <string_view>

#include "baselines/baseline_record.h"
#include "baselines/baseline_store.h"
#include "common/result.h"

namespace quarvel {

// "pinned": the suite's pinned record, else "No pinned baseline for suite "{}".";
// "latest": the record nearest to the default base (500 commits), else "No baseline found for
// suite "{}"."; anything else: load_baseline_at. The suite named is the options' (or "default").
Result<BaselineRecord> resolve_baseline_ref(std::string_view ref, const StoreOptions& options);

}  // namespace quarvel
