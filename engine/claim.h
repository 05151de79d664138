// How one airport block is held against its scope, shared by everything
// that must judge a block the way a pass does.
//
// scopeFor points the pass's tolerances at one airport's geometry.
// claimFile is the pass's rewrite of one apt.dat as a stream: bytes in,
// bytes out, each claimed block recorded and split in one LightWalk over the
// rows as read; the scenery layer (orveldb::suppressFile,
// scenery/suppress.cpp) owns the files around it.
// claimBlock is the same work on a block held as rows, for those that write
// nothing (the preview, and the airport picture through it): it first
// collects the runs the plugin will put back (takenByPass, from the rows
// before they change), then rewrites the lights (splitBlockLights) - the
// walk's two halves, which give what its single run gives
// (engine/lightwalk.h). Nothing fails.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "engine/rewrite.h"
#include "engine/scope.h"
#include "engine/taken.h"

namespace orveldb {

// base's tolerances pointed at a's geometry; empty groups stay null, and the
// bar extents are used only when there is one per bar. The result points
// into a, which must outlive it.
orvel::SuppressScope scopeFor(const AirportScope& a, const orvel::SuppressScope& base);

// Rewrites rows against a. runs, when given, receives the taken runs (empty
// when nothing is taken); splits is set to the features split. True when
// rows changed. A scope with no bars, lead-on or network lines changes
// nothing and takes nothing.
bool claimBlock(std::vector<std::string>& rows, const AirportScope& a, const orvel::SuppressScope& base,
                std::vector<TakenRun>* runs, int& splits);

// What claimFile did: the airports of scopes that the stream defines (in
// file order, each block once), and the features split.
struct FileClaim {
  std::vector<std::string> touched;
  int splits = 0;
};

// Reads an apt.dat from in and writes it to out with every block whose
// airport is in scopes held against its scope (scopeFor with base); other
// blocks go through byte for byte. taken, when given, receives each claimed
// block's runs (a later block with runs replaces an earlier block's entry
// for the same code; one without leaves it alone). changed is set when any
// byte differs. False on a read or write failure before the end of in (the
// output is then incomplete and must not be used).
[[nodiscard]] bool claimFile(std::istream& in, std::ostream& out, const ScopeMap& scopes,
                             const orvel::SuppressScope& base, TakenMap* taken, bool& changed, FileClaim& claim);

}  // namespace orveldb
