// Suppressing one whole apt.dat against the reference geometry of a pass.
//
// suppressFile is what the pass calls per file, in scenery order: it makes
// sure a trustworthy byte-exact backup exists (P + ".taxilume-orig"), runs
// the engine's rewrite of the stream (orveldb::claimFile, engine/claim.h:
// bytes in, bytes out) into P's rewrite (writeRewrite),
// names the finished rewrite's size and time in the provisional cut mark,
// puts it in P's place (commitRewrite) and writes the final mark with the
// new size and time. A crash between that rename and the final mark then
// leaves P provably ours. An existing backup is used only when P is proven
// the file we wrote or the original it copies (orvel::judge,
// scenery/verdict.h); a failed rewrite that never replaced P removes the
// backup and mark it made, and so does a file with nothing to take.
//
// Failure: an OpResult with ok false and a one-line message naming where
// the backup is.
#pragma once

#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "common/fileops.h"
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
[[nodiscard]] orvel::OpResult suppressFile(const std::string& path,
                            const ScopeMap& scopes,
                            const orvel::SuppressScope& base, std::vector<std::string>& touched,
                            TakenMap* taken,
                            const std::string& manifestDir,
                            std::vector<std::string>* flushLater = nullptr,
                            const orvel::Installation* here = nullptr);

// The two halves of replacing P by a rewrite of itself, for suppressFile
// and for whatever else rewrites an apt.dat: writeRewrite, then (only when
// changed) whatever must be done to the finished temporary, then
// commitRewrite. Letting `next` go without the commit leaves P as it was.

// One of the engine's block walks with its block function bound in: reads
// P from in, writes the rewrite to out, reports whether a block changed.
using BlockWalk = std::function<bool(std::istream& in, std::ostream& out, bool& changed)>;

// Opens next as P's rewrite (lumo::ReplaceFile::Kind::kRewrite: beside P as
// P + ".taxilume-tmp", with P's permissions) and runs walk from P into it.
// True when P was read to its end and every byte reached next; changed then
// says whether next differs from P. False (changed false, next rolled back)
// fills error with the reason - the write's when one failed, else "could not
// read the file to its end": a read error is never taken for the end, so a
// shortened rewrite can never replace P.
[[nodiscard]] bool writeRewrite(const std::string& path, lumo::ReplaceFile& next, const BlockWalk& walk,
                                bool& changed, std::string& error);

// Commits next over P (flushFolder as for lumo::ReplaceFile::commit). A
// rename that failed after losing P brings P back as a copy of its backup,
// if there is one; error keeps the rename's reason.
[[nodiscard]] bool commitRewrite(const std::string& path, lumo::ReplaceFile& next, std::string& error,
                                 bool flushFolder);

}  // namespace orveldb
