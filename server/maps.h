// Published suppression maps: the in-memory form of the maps document and
// its reader.
//
// The server publishes, per airport, a base map (stop bars, their extents,
// lead-on lines) and optional add-on maps ("variants"), one per scenery
// publisher. fetchGeometry (server/api.h) downloads the document and reads
// its text with readGeometry, which fills a Geometry.
//
// Failure: readGeometry's result is not `ok`, with `message` "no airports
// in the database", when the document is not an object, has no "airports",
// or yields no airport. Malformed parts the format allows to be skipped
// (containers of the wrong kind, short points and records, lines of fewer
// than two points, empty airports and variants) are dropped silently. A
// value the format cannot stand for (an airport or variant entry that is not
// an object, a non-number or non-finite coordinate, a "rev" that is not a
// string or not a short revision string) makes the whole document unreadable: not `ok`, `unreadable` set,
// `message` a short description, and `geometry` is left as it was.
#pragma once

#include <string>
#include <unordered_map>

#include "common/jsontext.h"
#include "engine/scope.h"

namespace lumo {

struct AirportGeom {
  orveldb::AirportScope base;
  std::unordered_map<std::string, orveldb::AirportScope> variants;  // by publisher
};

struct Geometry {
  std::unordered_map<std::string, AirportGeom> airports;  // by code as published
  std::string rev;
  int barCount = 0;      // base-map bars over all kept airports
  int leadCount = 0;     // base-map lead-on lines over all kept airports
  int variantCount = 0;  // add-on maps over all kept airports
};

// Every reader of server answers refuses a document nested deeper than
// kMaxJsonDepth (common/jsontext.h).

// A revision as the conditional request sends it back: 1 to 64 ASCII
// letters and digits. The revision goes into the manifest's every row and
// into the taken record, so a "rev" that is anything else (a 20 MiB one
// would be copied into each) makes the document unreadable, with
// kRevNotRevision; an empty one counts as none.
bool isRevision(const std::string& rev);
constexpr const char* kRevNotRevision = "the revision is not a short revision string";

// A publisher name as published, made fit to show (net::printable); every
// reader of server answers stores names through it so that they match.
std::string publisherName(const std::string& published);

// The answer of readGeometry. The two failures are worded apart for the
// user: a server with nothing published, and one that sent a broken document.
constexpr const char* kNoAirports = "no airports in the database";
struct MapsRead {
  bool ok = false;          // `geometry` holds at least one airport
  bool unreadable = false;  // the document holds a value the format cannot stand for
  std::string message;      // why not ok: kNoAirports, or what could not be read
};

// Adds the document's airports to `geometry` (replacing by code) and adds to
// its counts; ok when `geometry` then holds at least one airport. The text
// is read as it goes, without building a JSON value (which would cost
// several times the text in memory), with the results of parsing it
// strictly into one: the last of duplicate keys counts, and an object's
// members are taken in the order of their names. Text that does not parse,
// or nests deeper than kMaxJsonDepth, is unreadable like any other ("the
// document does not parse"); `geometry` is then left as it was.
[[nodiscard]] MapsRead readGeometry(const std::string& text, Geometry& geometry);

}  // namespace lumo
