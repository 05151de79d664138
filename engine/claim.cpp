#include "engine/claim.h"

#include <functional>

#include "engine/blocks.h"
#include "engine/lightwalk.h"

namespace orveldb {

orvel::SuppressScope scopeFor(const AirportScope& a, const orvel::SuppressScope& base) {
  orvel::SuppressScope s = base;
  s.leads = a.lead.empty() ? nullptr : &a.lead;
  s.bars = a.bars.empty() ? nullptr : &a.bars;
  s.barx = (s.bars && a.barx.size() == a.bars.size()) ? &a.barx : nullptr;
  s.network = a.network.empty() ? nullptr : &a.network;
  return s;
}

bool claimBlock(std::vector<std::string>& rows, const AirportScope& a, const orvel::SuppressScope& base,
                std::vector<TakenRun>* runs, int& splits) {
  splits = 0;
  if (runs) runs->clear();
  const orvel::SuppressScope s = scopeFor(a, base);
  if (!s.leads && !s.bars && !s.network) return false;
  // From the rows as they are before the split below changes them.
  if (runs) *runs = takenByPass(rows, s);
  return orvel::splitBlockLights(rows, s, splits);
}

namespace {

// The per-block work of one file: look the block's airport up, point a copy
// of the base scope at its geometry, then record what will be taken and
// split the lights in one walk over the rows as read.
struct ClaimBlocks {
  const ScopeMap& scopes;
  const orvel::SuppressScope& base;
  TakenMap* taken;
  FileClaim& claim;
  orvel::LightWalk walk;
  std::vector<TakenRun> runs;

  bool operator()(const std::string& code, const std::vector<std::string_view>& rows, std::string& text) {
    auto it = scopes.find(code);
    if (it == scopes.end()) return false;
    claim.touched.push_back(code);
    const orvel::SuppressScope s = scopeFor(it->second, base);
    if (!s.leads && !s.bars && !s.network) return false;
    runs.clear();
    int n = 0;
    const bool changed = walk.walk(rows, s, &text, nullptr, n, taken ? &runs : nullptr);
    if (taken && !runs.empty()) (*taken)[code] = std::move(runs);
    claim.splits += n;
    return changed;
  }
};

}  // namespace

bool claimFile(std::istream& in, std::ostream& out, const ScopeMap& scopes, const orvel::SuppressScope& base,
               TakenMap* taken, bool& changed, FileClaim& claim) {
  claim = FileClaim{};
  ClaimBlocks blocks{scopes, base, taken, claim, {}, {}};
  blocks.walk.rowsInOneText(true);
  // Blocks of airports outside the scope map are copied through uncut; the
  // filter only reads the map, which nothing changes during the walk.
  return orvel::forEachBlockText(in, out, std::ref(blocks), changed,
                                 [&scopes](const std::string& code) { return scopes.count(code) > 0; });
}

}  // namespace orveldb
