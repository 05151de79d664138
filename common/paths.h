// Whether something is at a path, the one test every layer asks before it
// reads, copies or deletes.
//
// exists follows links (a link to a missing target is not there) and
// answers false for anything it cannot see, an unreadable folder on the way
// included. It goes through stat(2), so the fault-injection shim of the
// tests sees it like every other file operation. It cannot fail.
#pragma once

#include <string>

namespace lumo {

[[nodiscard]] bool exists(const std::string& path);

}  // namespace lumo
