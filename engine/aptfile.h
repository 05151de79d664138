// Rewriting one whole apt.dat, block by block.
//
// rewriteBlocks is the reader/writer under the pass's per-file rewrite
// (orveldb::suppressAll, scenery/suppress.h): it cuts the file into airport
// blocks (a block starts at a 1, 16 or 17 row and ends before the next one
// or at 99), hands each to a function, writes the result to
// P + ".taxilume-tmp", and only when something changed flushes it and
// renames it over P.
//
// Failure: rewriteBlocks returns false and leaves P as it was (or, should
// the rename itself have lost P, brings it back from the backup). A read
// error part way through the file is a failure, never taken for its end, so
// a shortened rewrite can never replace P.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/blocks.h"
#include "engine/scope.h"

namespace orvel {

// fn (orvel::BlockFn of engine/blocks.h) gets each block's airport code and
// rows and returns true when it changed them. True when P was read to its
// end and either left alone (changed false) or replaced completely (changed
// true); false fills error with the reason. beforeReplace, when given, runs
// once the new content is complete and on disk, just before it is renamed
// over P; returning false abandons the rewrite with P untouched; such a
// caller also owns the flush of P's folder after the rename (it writes its
// final mark there next). wants, when given, names the airport codes fn
// could change at all; other blocks are copied through without being cut
// into rows, which keeps a rewrite of the world file near the cost of a copy.
[[nodiscard]] bool rewriteBlocks(const std::string& path, bool& changed, const BlockFn& fn, std::string& error,
                                 const std::function<bool()>& beforeReplace = {}, const CodeFilter& wants = {});
// The same with a walk over the rows as read (orvel::BlockTextFn), which is
// what suppressAll uses: no row is copied unless it changes.
[[nodiscard]] bool rewriteBlocksText(const std::string& path, bool& changed, const BlockTextFn& fn,
                                     std::string& error, const std::function<bool()>& beforeReplace = {},
                                     const CodeFilter& wants = {});

}  // namespace orvel
