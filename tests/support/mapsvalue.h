// Test support: the maps document read from a parsed JSON value, member by
// member - the plain reading of the format, which the launcher's own reader
// (lumo::readGeometry, straight from the text) must match in every result,
// map and count. Tests hold the two side by side; the launcher never builds
// the value.
#pragma once

#include <nlohmann/json.hpp>

#include "server/maps.h"

namespace tl {

// Adds the document's airports to `geometry` (replacing by code) and adds to
// its counts, with lumo::readGeometry's results and fault texts; `geometry`
// is left as it was when the document is unreadable.
[[nodiscard]] lumo::MapsRead parseGeometry(const nlohmann::json& document, lumo::Geometry& geometry);

}  // namespace tl
