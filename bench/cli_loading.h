// Loading as the command line loads: lossy UTF-8, the path in failures of several files,
// OpenTelemetry spans priced with the built-in catalog.
//
//   auto loaded = quarvel::bench::load_as_cli(path, quarvel::InputFormat::auto_detect);
#pragma once

#include <string>
#include <vector>

#include "importers/trial_loading.h"
#include "pricing/pricing_catalog.h"

namespace quarvel::bench {

inline Result<std::vector<EvalTrial>, TrialLoadError> load_as_cli(const std::string& path,
                                                                  InputFormat format) {
  return load_trial_file(path, {.format = format, .span_rates = &embedded_catalog_rates});
}

}  // namespace quarvel::bench
