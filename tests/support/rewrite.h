// Test support: a whole apt.dat rewritten through a block function that
// works on copied rows (orvel::BlockFn), made of the scenery layer's two
// halves of a rewrite (orveldb::writeRewrite, orveldb::commitRewrite,
// scenery/suppress.h) with neither backup nor marks, so that a test can
// hold the replace and its failures apart from a pass.
#pragma once

#include <string>

#include "engine/blocks.h"

namespace tl {

// True when path was read to its end and either left alone (changed false)
// or replaced completely (changed true); false fills error, leaves path as
// it was (or, should the rename itself have lost it, brings it back from
// its backup) and no temporary behind.
[[nodiscard]] bool rewriteBlocks(const std::string& path, bool& changed, const orvel::BlockFn& fn,
                                 std::string& error);

}  // namespace tl
