// Reading the environment variables of the CI runner.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "trials/trial_loading.h"

namespace quarvel::detail {

// The variable's value when it is set, valid UTF-8 and not empty; otherwise nothing.
inline std::optional<std::string> read_env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace quarvel::detail
