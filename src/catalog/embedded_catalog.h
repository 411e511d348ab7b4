// The built-in pricing catalog, default_catalog.json, as compiled into the program.
//
//   Result<JsonValue> doc = parse_json(embedded_catalog_json());
#pragma once

#include <string_view>

namespace quarvel {

// The file's bytes exactly (CRLF line ends included); valid for the life of the process.
std::string_view embedded_catalog_json();

}  // namespace quarvel
