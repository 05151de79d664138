/*
 * Decides and applies the map and ORVEL taxi network held against each airport of a file.
 * decideAirport only reads: it picks the base map or a publisher's own map from the pack row, and
 * says whether a network is wanted. chooseAirport acts on that decision: it fills the file's scope
 * entry, fetches the network through the pass's cache or the ahead batch, and folds each applied
 * network's pubRev into the pass hash. AheadNetworks shares its slots between the walk and one
 * helper thread under one mutex, with held bytes capping how far the helper reads ahead.
 */
#include "pass/choice.h"

#include <algorithm>
#include <cstdio>

namespace lumo {

namespace {

// Builds the keys of the pack index and the network cache, e.g. "EGLL" and "" give "EGLL" +
// kUnitSep, the canonical network's key.
std::string joinKey(const std::string& a, const std::string& b) {
  std::string k = a;
  k.push_back(kUnitSep);
  k += b;
  return k;
}

}  // namespace

void hashBytes(uint64_t& hash, const std::string& text) {
  for (unsigned char b : text) {
    // XOR before multiplying by the 64-bit FNV prime is the FNV-1a order; swapping the two steps
    // gives different signatures.
    hash ^= b;
    hash *= 0x100000001b3ULL;
  }
}

std::string passSignature(const std::string& rev, uint64_t hash) {
  if (hash == kSignatureStart) return rev;
  // Sixteen bytes hold the twelve hex digits and the terminator, since the mask keeps 48 bits at
  // most.
  char hex[16];
  std::snprintf(hex, sizeof hex, "%012llx",
                static_cast<unsigned long long>(hash & 0xffffffffffffULL));
  return rev + "+" + hex;
}

PackIndex indexPackRows(const PackScan& scan) {
  PackIndex index;
  // emplace keeps the first row when a file lists the same code twice.
  for (const PackRow& row : scan.rows) index.emplace(joinKey(row.file, row.icao), &row);
  return index;
}

AirportDecision decideAirport(const std::string& file, const std::string& pack, const std::string& icao,
                              const Geometry& maps, const PackIndex& rows, const PassShared& shared) {
  AirportDecision d;
  const auto g = maps.airports.find(icao);
  // A code missing from the maps gives a default decision: no map, no claim, nothing logged.
  if (g == maps.airports.end()) return d;
  const AirportGeom& geom = g->second;
  d.map = &geom.base;

  if (!pack.empty()) {
    const auto it = rows.find(joinKey(file, icao));
    if (it == rows.end()) return d;  // the scan did not find the airport in this pack
    const PackRow& row = *it->second;
    // A dismissed row logs no reason suffix; only the server statuses add one.
    if (row.dismissed || row.status == kPackNeedsPick || row.status == kPackNoList) {
      d.notSuppressed = true;
      d.line = "   " + icao + " not suppressed - " + pack;
      if (!row.dismissed)
        d.line += row.status == kPackNoList ? ": no publisher list from the server" : ": needs a publisher picked";
      return d;
    }
    d.publisher = row.publisher;
    // An empty publisher keeps the base map and leaves ownMap false.
    if (!d.publisher.empty()) {
      const auto v = geom.variants.find(d.publisher);
      if (v == geom.variants.end()) {
        d.notSuppressed = true;
        d.line = "   " + icao + " not suppressed - no " + d.publisher + " map published for it";
        return d;
      }
      d.map = &v->second;
      d.ownMap = true;
    }
  }

  // Without bars or lead-on lines there is nothing to hold the file against;
  // the airport stays unclaimed for files later in scenery order.
  if (d.map->bars.empty() && d.map->lead.empty()) return d;
  d.claims = true;

  // For the simulator's own files (empty pack) the canonical network, publisher "", is asked for.
  if (shared.orvelAirports.count(icao) == 0) return d;
  if (!pack.empty()) {
    // A pack without a publisher of its own has no network drawn for it.
    if (d.publisher.empty()) return d;
    if (shared.orvelPairs.count(joinKey(icao, d.publisher)) == 0) return d;
    d.networkPublisher = d.publisher;
  }
  d.network = true;
  d.networkKey = joinKey(icao, d.networkPublisher);
  return d;
}

namespace {

// The network of a decision: from the pass's cache, from the batch asked
// ahead, or fetched now; a failure is logged and kept, so a failing network
// is asked once per pass.
const OrvelNet& networkOf(const std::string& icao, const AirportDecision& d, PassShared& shared, const LogFn& log) {
  auto cached = shared.netCache.find(d.networkKey);
  if (cached != shared.netCache.end()) return cached->second;
  OrvelNet net;
  std::string error;
  const auto planned = shared.planned.find(d.networkKey);
  bool ok;
  // Without an ahead batch, a planned key is still fetched on its own.
  if (shared.ahead && planned != shared.planned.end()) {
    ok = shared.ahead->take(planned->second, net, error);
  } else {
    ok = fetchOrvelNet(shared.host, shared.port, icao, d.networkPublisher, net, error);
  }
  if (!ok) say(log, "!! ORVEL network " + icao + ": " + error);
  // A failed fetch is cached too, so the same key is not asked again this pass.
  return shared.netCache.emplace(d.networkKey, std::move(net)).first->second;
}

}  // namespace

AheadNetworks::AheadNetworks(std::shared_ptr<net::Batch> batch, std::vector<std::string> codes,
                             std::size_t heldMax)
    : batch_(std::move(batch)), codes_(std::move(codes)), heldMax_(heldMax), slots_(codes_.size()) {
  // helper_ is declared last, so every member the thread reads is initialised before it starts.
  helper_ = std::thread([this] { run(); });
}

AheadNetworks::~AheadNetworks() {
  {
    const std::lock_guard<std::mutex> lock(mtx_);
    stopping_ = true;
  }
  cv_.notify_all();
  // If the helper is inside read, join waits for that read to finish.
  helper_.join();
}

void AheadNetworks::pause(bool paused) {
  {
    const std::lock_guard<std::mutex> lock(mtx_);
    paused_ = paused;
  }
  cv_.notify_all();
}

std::size_t AheadNetworks::read(std::size_t i, Slot& slot) {
  std::string body;
  // A failed take reads as an empty body; the returned size feeds held_.
  if (!batch_->take(i, body)) body.clear();
  slot.ok = readOrvelNet(body, codes_[i], slot.net, slot.error);
  return body.size();
}

void AheadNetworks::run() {
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    Slot read;
    {
      std::unique_lock<std::mutex> lock(mtx_);
      // The limit is checked before reading, so one large answer can take held_ past heldMax.
      cv_.wait(lock, [&] { return stopping_ || (!paused_ && held_ < heldMax_); });
      if (stopping_) return;
      // Slots the walk claimed are kTaken and skipped without counting bytes.
      if (slots_[i].state != State::kWaiting) continue;  // the walk took it on
      slots_[i].state = State::kReading;
    }
    const std::size_t bytes = this->read(i, read);
    {
      const std::lock_guard<std::mutex> lock(mtx_);
      read.state = State::kRead;
      read.bytes = bytes;
      held_ += bytes;
      slots_[i] = std::move(read);
    }
    cv_.notify_all();
  }
}

bool AheadNetworks::take(std::size_t i, OrvelNet& net, std::string& error) {
  Slot got;
  {
    std::unique_lock<std::mutex> lock(mtx_);
    Slot& slot = slots_[i];
    // The walk claims an unstarted slot and reads it itself, outside the lock, so the helper never
    // reads it twice.
    if (slot.state == State::kWaiting) {
      slot.state = State::kTaken;
      lock.unlock();
      (void)this->read(i, got);
      net = std::move(got.net);
      error = std::move(got.error);
      return got.ok;
    }
    cv_.wait(lock, [&] { return slot.state != State::kReading; });
    // A slot already taken reads as an empty answer.
    if (slot.state == State::kTaken) {
      lock.unlock();
      return readOrvelNet(std::string(), codes_[i], net, error);
    }
    got = std::move(slot);
    held_ -= got.bytes;
    slot = Slot{};
    slot.state = State::kTaken;
  }
  // Lowering held_ may release the helper waiting on the byte limit.
  cv_.notify_all();
  net = std::move(got.net);
  error = std::move(got.error);
  return got.ok;
}

void chooseAirport(const std::string& file, const std::string& pack, const std::string& icao,
                   const Geometry& maps, const PackIndex& rows, PassShared& shared,
                   FileChoice& out, const LogFn& log) {
  const AirportDecision d = decideAirport(file, pack, icao, maps, rows, shared);
  if (d.notSuppressed) {
    out.notSuppressed.push_back(icao);
    say(log, d.line);
    return;
  }
  // Own-map publishers are counted even when the map turns out to claim nothing.
  if (d.ownMap) {
    if (std::find(out.ownMapPublishers.begin(), out.ownMapPublishers.end(), d.publisher) ==
        out.ownMapPublishers.end())
      out.ownMapPublishers.push_back(d.publisher);
    ++out.ownMapAirports;
  }
  if (!d.claims) return;

  // operator[] creates the entry, so each claimed code gets a scope even without a network.
  orveldb::AirportScope& entry = out.scopes[icao];
  entry.bars = d.map->bars;
  entry.lead = d.map->lead;
  entry.network = d.map->network;
  entry.barx = d.map->barx;
  if (!d.network) return;

  const OrvelNet& net = networkOf(icao, d, shared, log);
  if (!net.available) return;
  // A pack needs a publisher's network and a base file the canonical one; any other pairing leaves
  // the lights alone.
  const bool fits = net.byPublisher == !pack.empty();
  if (!fits) {
    say(log, "   " + icao + ": ORVEL network published, but not for this scenery - taxiway lights left alone");
    return;
  }
  entry.network = net.edges;
  // Only networks actually applied change the hash, and so the manifest signature.
  hashBytes(shared.hash, net.pubRev);
  const std::string label = pack.empty() ? " [canonical]" : " [" + d.publisher + "'s network]";
  say(log, "   " + icao + ": ORVEL network " + std::to_string(net.edges.size()) + " edge(s)" + label +
               " - its taxiway centreline lights go with the pass");
}

}  // namespace lumo
