// Test support: one airport's publisher list asked for alone, the way the
// pass asks for many side by side (lumo::publishersQuery, then
// lumo::readPublishers over the answer), so a test can hold a single answer
// against the server's.
#pragma once

#include <string>
#include <vector>

namespace tl {

// GET lumo::publishersQuery(icao) from host:port, read by
// lumo::readPublishers: the same results and messages as the pass.
[[nodiscard]] bool fetchPublishersFor(const std::string& host, int port, const std::string& icao,
                                      std::vector<std::string>& publishers, std::string& error);

}  // namespace tl
