// Suppressing one whole apt.dat against the reference geometry of a pass.
//
// suppressAll is what the pass calls per file, in scenery order: it makes
// sure a trustworthy byte-exact backup exists (P + ".taxilume-orig"), writes
// the provisional cut mark, rewrites the file airport block by airport block
// (taken runs first, then the light split; orvel::rewriteBlocksText of
// engine/aptfile.h), and writes the final mark with the new size and time.
// Just before the new content replaces P, the provisional mark names its
// size and time: a crash between that rename and the final mark then leaves
// P provably ours. An existing backup is used only when P is proven the file
// we wrote or the original it copies (orvel::judge, scenery/verdict.h); a failed rewrite
// that never replaced P removes the backup and mark it made.
//
// Failure: an OpResult with ok false and a one-line message naming where
// the backup is.
#pragma once

#include <string>
#include <vector>

#include "engine/scope.h"
#include "engine/taken.h"
#include "scenery/files.h"
#include "scenery/verdict.h"

namespace orveldb {

// scopes: airport code -> reference geometry of the airports this pass
// suppresses; base: the pass's tolerances (pointers null); touched: codes of
// the blocks found in scopes, appended only when the rewrite succeeded;
// taken: may be null; manifestDir: the plugin folder whose manifest backs up
// a missing cut mark, or empty. flushLater, when given, receives P when it
// was rewritten, and the caller owes a flush of P's folder (before it
// records the pass): the rename and the final mark are then made durable by
// one flush with the other files' instead of one each. The provisional mark
// that proves the rewrite ours is flushed before the rename either way.
// here, when given, is the installation the pass works for (its root and
// manifest, scenery/verdict.h) and stands in for manifestDir; without it
// every mark and manifestDir's every row count as ours. The marks name
// its plugin folder. The new P keeps the old one's owner, group and mode
// (orvel::keepOwner); a P whose owner cannot be kept is not rewritten.
[[nodiscard]] orvel::OpResult suppressAll(const std::string& path,
                            const ScopeMap& scopes,
                            const orvel::SuppressScope& base, std::vector<std::string>& touched,
                            TakenMap* taken,
                            const std::string& manifestDir,
                            std::vector<std::string>* flushLater = nullptr,
                            const orvel::Installation* here = nullptr);

}  // namespace orveldb
