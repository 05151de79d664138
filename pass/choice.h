// The choice, for one apt.dat file and one published airport, of the map the
// pass holds against the airport there (its base map, a publisher's own map,
// or none) and of the ORVEL taxi-route network that goes with it.
//
// The pass makes one PassShared for the whole pass (the ORVEL lists, the
// network cache and the signature hash), one FileChoice per file, and calls
// chooseAirport for every still unclaimed code of the file in ascending
// order; the file's scope table then goes to the rewrite. Pack rows come from
// the scan through indexPackRows, looked up by file + kUnitSep + code.
// decideAirport is the decision alone (which map, which network, what to
// log), fetching and writing nothing: the pass plans the networks it will
// ask for from it, and chooseAirport fetches around it.
//
// Failure: nothing fails here. A network that cannot be fetched is logged
// ("!! ORVEL network <code>: <error>") and the airport goes on against its
// map alone; choices the user or the server forced are logged and listed in
// notSuppressed. Lines are logged only when a log callback is given.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/log.h"
#include "engine/scope.h"
#include "net/net.h"
#include "packs/scan.h"
#include "server/api.h"
#include "server/maps.h"

namespace lumo {

// The running hash of the networks a pass applied, starting value.
constexpr uint64_t kSignatureStart = 0x14650fb0739d0383ULL;

// Feeds the bytes of `text` into `hash` (FNV-1a step, 64 bits).
void hashBytes(uint64_t& hash, const std::string& text);

// The manifest signature: rev alone while the hash is at its start, else
// rev + "+" + the low 48 bits of the hash as twelve lower-case hex digits.
std::string passSignature(const std::string& rev, uint64_t hash);

// file + kUnitSep + icao -> the row (pointers into `scan`, which must outlive
// the index).
using PackIndex = std::unordered_map<std::string, const PackRow*>;
PackIndex indexPackRows(const PackScan& scan);

// The answers of the networks asked ahead (a net::Batch, one request per
// code of `codes`), read into networks as they arrive. Reading an answer
// costs more than waiting for it on a near server, so the reading is split
// between the walk and one helper thread: the helper reads ahead in the
// order of the requests, and the walk reads any answer it needs that the
// helper has not started on - two threads read at most. The helper starts
// nothing while paused (the walk is rewriting a file and has both cores
// busy), nor while networks read and not yet taken come to heldMax bytes of
// answers: a guess that planned a network nobody takes cannot make the
// read networks pile up.
class AheadNetworks {
 public:
  AheadNetworks(std::shared_ptr<net::Batch> batch, std::vector<std::string> codes,
                std::size_t heldMax = net::kBatchHeldMax);
  ~AheadNetworks();
  AheadNetworks(const AheadNetworks&) = delete;
  AheadNetworks& operator=(const AheadNetworks&) = delete;

  // Request i read as readOrvelNet reads it (a failed request reads as an
  // empty answer): its result, `net` and `error`. Each request is taken
  // once; a second take reads as an empty answer.
  bool take(std::size_t i, OrvelNet& net, std::string& error);
  void pause(bool paused);

 private:
  enum class State { kWaiting, kReading, kRead, kTaken };
  struct Slot {
    State state = State::kWaiting;
    bool ok = false;
    OrvelNet net;
    std::string error;
    std::size_t bytes = 0;  // the answer's size, counted while read and not taken
  };
  // Takes request i from the batch and reads it into `slot` (unlocked).
  std::size_t read(std::size_t i, Slot& slot);
  void run();

  std::shared_ptr<net::Batch> batch_;
  std::vector<std::string> codes_;
  std::size_t heldMax_;
  std::mutex mtx_;
  std::condition_variable cv_;
  std::vector<Slot> slots_;
  std::size_t held_ = 0;
  bool paused_ = false;
  bool stopping_ = false;
  std::thread helper_;
};

// State shared by every file of one pass.
struct PassShared {
  std::string host;
  int port = 0;
  std::set<std::string> orvelAirports;  // codes with any published network
  std::set<std::string> orvelPairs;     // code + kUnitSep + publisher ("" = canonical)
  std::unordered_map<std::string, OrvelNet> netCache;  // code + kUnitSep + publisher
  uint64_t hash = kSignatureStart;

  // Fetching ahead: `planned` holds the networks the pass will ask for (key
  // -> index, in order of first need), found through decideAirport, and
  // plannedCodes their airports. When `ahead` holds a batch of those
  // requests, chooseAirport takes a planned network from it instead of
  // asking on its own; anything not planned is fetched as before.
  std::unordered_map<std::string, std::size_t> planned;
  std::vector<std::string> plannedPaths;
  std::vector<std::string> plannedCodes;
  std::shared_ptr<AheadNetworks> ahead;
};

// What one file's airports came to; emptied before each file.
struct FileChoice {
  std::unordered_map<std::string, orveldb::AirportScope> scopes;  // for the rewrite
  std::vector<std::string> notSuppressed;   // left alone because of a choice or the server
  std::vector<std::string> ownMapPublishers;  // distinct, in order of first use
  int ownMapAirports = 0;
};

// What the pass does with airport C in file F, before anything is fetched.
struct AirportDecision {
  bool notSuppressed = false;  // left alone because of a choice or the server; `line` says why
  std::string line;            // the line to log for it
  bool ownMap = false;         // held against `publisher`'s own map, when it claims at all
  std::string publisher;       // the pack's publisher; "" for the base map
  bool claims = false;         // `map` has bars or lead-on lines: the file claims the airport
  const orveldb::AirportScope* map = nullptr;  // points into the maps
  bool network = false;        // an ORVEL network is to be asked for (when claimed)
  std::string networkKey;      // code + kUnitSep + networkPublisher: the cache key
  std::string networkPublisher;  // "" for the canonical network
};

// Only reads its arguments; shared gives the ORVEL lists.
AirportDecision decideAirport(const std::string& file, const std::string& pack, const std::string& icao,
                              const Geometry& maps, const PackIndex& rows, const PassShared& shared);

// One step of the pass: file F (exactly as the scenery order listed it), its
// pack name K (packName(F)), airport code C (a key of maps.airports).
void chooseAirport(const std::string& file, const std::string& pack, const std::string& icao,
                   const Geometry& maps, const PackIndex& rows, PassShared& shared,
                   FileChoice& out, const LogFn& log);

}  // namespace lumo
