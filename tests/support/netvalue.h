// Test support: a network answer read the plain way - parsed strictly into
// a JSON value, then read member by member. The launcher reads the text as
// it goes (lumo::readOrvelNet); tests hold the two side by side, so every
// answer, however odd, must come to the same fields, edges and message.
#pragma once

#include <string>

#include "server/api.h"

namespace tl {

// lumo::readOrvelNet's contract: true with the fields filled, or false with
// `error` set and the fields set before the fault kept.
[[nodiscard]] bool readOrvelNetValue(const std::string& body, const std::string& icao, lumo::OrvelNet& net,
                                     std::string& error);

}  // namespace tl
