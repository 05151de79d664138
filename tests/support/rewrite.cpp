/*
 * Rewrites a file in two steps: writeRewrite writes the block function's output into next, then
 * commitRewrite puts it in place only when changed.
 */
#include "support/rewrite.h"

#include "scenery/suppress.h"

namespace tl {

bool rewriteBlocks(const std::string& path, bool& changed, const orvel::BlockFn& fn, std::string& error) {
  lumo::ReplaceFile next;
  const orveldb::BlockWalk walk = [&](std::istream& in, std::ostream& out, bool& ch) {
    return orvel::forEachBlock(in, out, fn, ch);
  };
  if (!orveldb::writeRewrite(path, next, walk, changed, error)) return false;
  if (!changed || orveldb::commitRewrite(path, next, error, true)) return true;
  // A failed commit is reported with changed false.
  changed = false;
  return false;
}

}  // namespace tl
