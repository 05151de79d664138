#include "server/maps.h"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/text.h"
#include "server/jsonscan.h"

namespace lumo {

using nlohmann::json;

std::string publisherName(const std::string& published) { return net::printable(published); }

bool isRevision(const std::string& rev) {
  if (rev.empty() || rev.size() > 64) return false;
  for (unsigned char c : rev)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

namespace {

// The reading of a document's text straight into the maps, event by event,
// with exactly the results of reading a parsed JSON value of it, without the
// value: at the scale of a world-wide document the value costs several times
// the text in memory and most of the reading time.
//
// A JSON value keeps the last of duplicate keys and lists members in key
// order; the reader does the same by collecting what it reads per key and
// deciding at the end of each object. A fault counts only when its value
// survives: a member overwritten by a later one of the same key takes its
// fault with it.
class GeometrySax : public FoldedEvents<GeometrySax> {
 public:
  // What one point candidate (an array in a point's place) came to.
  enum class PointIs { nothing, point, fault };

  struct Scope {  // a map entry being read
    struct Bar {
      bool isArray = false;
      bool fault = false;
      std::vector<orvel::Pt> pts;
    };
    struct Extents {
      bool isArray = false;
      std::vector<orvel::BarExtent> recs;
    };
    std::vector<Bar> bars;
    std::vector<Extents> barx;
    std::vector<std::vector<orvel::Pt>> lead;
    bool leadFault = false;
    bool notObject = false;  // a variant that is not an object
  };

  enum class Kind { top, airports, entry, variants, bars, bar, point, barx, extents, record, lead, line, lineObj };

  struct Frame {
    Kind kind = Kind::top;
    std::string key;  // the last key read in an object frame
    // point / record: how many elements, the first four, which are numbers
    int count = 0;
    double num[4] = {0, 0, 0, 0};
    bool isNum[4] = {false, false, false, false};
    // bar / line: the points so far; fault when a point candidate had a
    // non-number among its first two elements
    std::vector<orvel::Pt> pts;
    bool fault = false;
    std::map<std::string, std::pair<PointIs, orvel::Pt>> members;  // lineObj
    Scope scope;                                                   // entry
    std::map<std::string, Scope> variants;                         // airport entry, variants
    std::vector<Scope::Bar> barList;                               // bars
    std::vector<Scope::Extents> extentList;                        // barx
    std::vector<orvel::BarExtent> recs;                            // extents
    std::vector<std::vector<orvel::Pt>> lines;                     // lead
    bool leadFault = false;                                        // lead
    bool isVariant = false;                                        // entry
  };

  // One airport as read: its fault (empty when none), or its maps; dropped
  // when nothing is left of it.
  struct Airport {
    std::string fault;
    bool dropped = false;
    AirportGeom geom;
  };

  bool topIsObject = false;
  bool airportsPresent = false;
  bool revPresent = false, revIsString = false;
  std::string rev;
  std::map<std::string, Airport> airports;  // in key order, as a JSON value lists them

  // The events, as FoldedEvents (server/jsonscan.h) hands them on.
  void keyed(std::string& k) {
    top().key = k;
  }

 private:
  friend class FoldedEvents<GeometrySax>;

  std::vector<Frame> stack_;
  // A point or an extent record: the most frequent containers by far, and
  // never parents of a frame, so one frame serves them all, on top of the
  // stack while leafOpen_.
  Frame leaf_;
  bool leafOpen_ = false;

  Frame& top() { return leafOpen_ ? leaf_ : stack_.back(); }

  void push(Kind kind) {
    if (kind == Kind::point || kind == Kind::record) {
      leaf_.kind = kind;
      leaf_.count = 0;
      for (int k = 0; k < 4; ++k) {
        leaf_.num[k] = 0;
        leaf_.isNum[k] = false;
      }
      leafOpen_ = true;
      return;
    }
    stack_.emplace_back();
    stack_.back().kind = kind;
  }

  static Airport notAnEntry(const std::string& code) {
    Airport a;
    a.fault = "an airport entry is not an object at airport " + code;
    return a;
  }
  static Scope notAVariant() {
    Scope s;
    s.notObject = true;
    return s;
  }

  // A value about to be read in f's place replaces whatever an earlier
  // member of the same key left: a JSON value keeps the last of them.
  void replace(Frame& f) {
    if (f.kind == Kind::top) {
      if (f.key == "airports") {
        airportsPresent = true;
        airports.clear();
      } else if (f.key == "rev") {
        revPresent = true;
        revIsString = false;
        rev.clear();
      }
    } else if (f.kind == Kind::entry) {
      if (f.key == "bars") {
        f.scope.bars.clear();
      } else if (f.key == "barx") {
        f.scope.barx.clear();
      } else if (f.key == "lead") {
        f.scope.lead.clear();
        f.scope.leadFault = false;
      } else if (f.key == "variants" && !f.isVariant) {
        f.variants.clear();
      }
    }
  }

  // The frame a container in f's place opens; false when it is not read.
  static bool opens(const Frame& f, bool isObject, Kind& next) {
    switch (f.kind) {
      case Kind::top:
        next = Kind::airports;
        return isObject && f.key == "airports";
      case Kind::airports:
      case Kind::variants:
        next = Kind::entry;
        return isObject;
      case Kind::entry:
        if (f.key == "variants") {
          next = Kind::variants;
          return isObject && !f.isVariant;
        }
        next = f.key == "bars" ? Kind::bars : f.key == "barx" ? Kind::barx : Kind::lead;
        return !isObject && (f.key == "bars" || f.key == "barx" || f.key == "lead");
      case Kind::bars:
        next = Kind::bar;
        return !isObject;
      case Kind::bar:
      case Kind::line:
      case Kind::lineObj:
        next = Kind::point;
        return !isObject;
      case Kind::barx:
        next = Kind::extents;
        return !isObject;
      case Kind::extents:
        next = Kind::record;
        return !isObject;
      case Kind::lead:
        next = isObject ? Kind::lineObj : Kind::line;
        return true;
      default:
        return false;  // a container among a point's or a record's numbers
    }
  }

  // A value in f's place that is not read as a container - a scalar, or a
  // container of the wrong kind - and what its place makes of it.
  void unread(Frame& f, bool isNumber, double v, const std::string* text) {
    switch (f.kind) {
      case Kind::top:
        if (f.key == "rev" && text) {
          revIsString = true;
          rev = *text;
        }
        break;
      case Kind::airports: airports[f.key] = notAnEntry(f.key); break;
      case Kind::variants: f.variants[f.key] = notAVariant(); break;
      // Not a bar, or not extents: skipped, but its index still counts.
      case Kind::bars: f.barList.emplace_back(); break;
      case Kind::barx: f.extentList.emplace_back(); break;
      case Kind::lineObj: f.members[f.key] = {PointIs::nothing, orvel::Pt{}}; break;
      case Kind::point:
      case Kind::record:
        if (f.count < 4) {
          f.isNum[f.count] = isNumber;
          f.num[f.count] = v;
        }
        ++f.count;
        break;
      default: break;  // skipped: members of no meaning, points that are no arrays
    }
  }

  bool scalar(const JsonScalar& v) {
    if (stack_.empty()) return true;  // stack empty: a document that is no object
    Frame& f = top();
    replace(f);
    unread(f, v.isNumber, v.number, v.text);
    return true;
  }

  bool open(bool isObject) {
    if (stack_.empty()) {
      topIsObject = isObject;
      if (isObject)
        push(Kind::top);
      else
        skipContainer();
      return true;
    }
    Frame& f = top();
    replace(f);
    Kind next = Kind::top;
    if (!opens(f, isObject, next)) {
      unread(f, false, 0, nullptr);
      skipContainer();
      return true;
    }
    const bool variant = f.kind == Kind::variants;
    push(next);
    top().isVariant = variant;
    return true;
  }

  // The end of a point or a record: what it came to, handed to its parent.
  static void closeLeaf(const Frame& done, Frame& parent) {
    if (done.kind == Kind::record) {
      bool numbers = done.count >= 4;
      for (int k = 0; k < 4 && numbers; ++k) numbers = done.isNum[k] && std::isfinite(done.num[k]);
      if (numbers) parent.recs.push_back(orvel::BarExtent{done.num[0], done.num[1], done.num[2], done.num[3]});
      return;
    }
    PointIs is = PointIs::nothing;
    orvel::Pt p{};
    if (done.count >= 2) {
      is = done.isNum[0] && done.isNum[1] && std::isfinite(done.num[0]) && std::isfinite(done.num[1])
               ? PointIs::point
               : PointIs::fault;
      p = orvel::Pt{done.num[0], done.num[1]};
    }
    if (parent.kind == Kind::lineObj) {
      parent.members[parent.key] = {is, p};
    } else if (is == PointIs::point) {
      parent.pts.push_back(p);
    } else if (is == PointIs::fault) {
      parent.fault = true;
    }
  }

  // The end of the container on top: hand what it came to to its parent.
  bool close() {
    if (leafOpen_) {
      leafOpen_ = false;
      closeLeaf(leaf_, stack_.back());
      return true;
    }
    Frame done = std::move(stack_.back());
    stack_.pop_back();
    if (stack_.empty()) return true;  // the document's end
    Frame& parent = stack_.back();
    switch (done.kind) {
      case Kind::bar: {
        Scope::Bar b;
        b.isArray = true;
        b.fault = done.fault;
        b.pts = std::move(done.pts);
        parent.barList.push_back(std::move(b));
        break;
      }
      case Kind::bars: parent.scope.bars = std::move(done.barList); break;
      case Kind::extents: {
        Scope::Extents e;
        e.isArray = true;
        e.recs = std::move(done.recs);
        parent.extentList.push_back(std::move(e));
        break;
      }
      case Kind::barx: parent.scope.barx = std::move(done.extentList); break;
      case Kind::lineObj:
        for (const auto& m : done.members) {
          if (m.second.first == PointIs::point) done.pts.push_back(m.second.second);
          if (m.second.first == PointIs::fault) done.fault = true;
        }
        [[fallthrough]];
      case Kind::line:
        if (done.fault) parent.leadFault = true;
        if (done.pts.size() >= 2) parent.lines.push_back(std::move(done.pts));
        break;
      case Kind::lead:
        parent.scope.lead = std::move(done.lines);
        parent.scope.leadFault = done.leadFault;
        break;
      case Kind::entry:
        if (done.isVariant)
          parent.variants[parent.key] = std::move(done.scope);
        else
          airports[parent.key] = airportOf(parent.key, done);
        break;
      case Kind::variants: parent.variants = std::move(done.variants); break;
      default: break;  // top and airports end with the document
    }
    return true;
  }

  // A map entry's scope: the bars of at least two points paired with their
  // extents by index, the lead-on lines; false on a coordinate that is not a
  // number.
  static bool fill(Scope& s, orveldb::AirportScope& out) {
    for (std::size_t i = 0; i < s.bars.size(); ++i) {
      Scope::Bar& b = s.bars[i];
      if (!b.isArray) continue;
      if (b.fault) return false;
      if (b.pts.size() < 2) continue;
      std::vector<orvel::BarExtent> recs;
      if (i < s.barx.size() && s.barx[i].isArray) recs = std::move(s.barx[i].recs);
      out.bars.push_back(std::move(b.pts));
      out.barx.push_back(std::move(recs));
    }
    if (s.leadFault) return false;
    out.lead = std::move(s.lead);
    return true;
  }

  static Airport airportOf(const std::string& code, Frame& f) {
    Airport a;
    const std::string at = " at airport " + code;
    if (!fill(f.scope, a.geom.base)) {
      a.fault = "a coordinate is not a number" + at;
      return a;
    }
    for (auto& [name, v] : f.variants) {
      if (v.notObject) {
        a.fault = "the variant " + name + " is not an object" + at;
        return a;
      }
      orveldb::AirportScope scope;
      if (!fill(v, scope)) {
        a.fault = "a coordinate is not a number" + at;
        return a;
      }
      if (scope.bars.empty() && scope.lead.empty()) continue;
      a.geom.variants[publisherName(name)] = std::move(scope);
    }
    a.dropped = a.geom.base.bars.empty() && a.geom.base.lead.empty() && a.geom.variants.empty();
    return a;
  }
};

}  // namespace

MapsRead readGeometry(const std::string& text, Geometry& geometry) {
  GeometrySax sax;
  const bool parsed = readEvents(text, sax);
  MapsRead result;
  auto fail = [&](const std::string& why) {
    result.unreadable = true;
    result.message = why;
    return result;
  };
  if (!parsed) return fail("the document does not parse");
  result.message = kNoAirports;
  if (!sax.topIsObject || !sax.airportsPresent) return result;
  if (sax.revPresent && !sax.revIsString) return fail("the revision is not a string");
  if (!sax.rev.empty() && !isRevision(sax.rev)) return fail(kRevNotRevision);
  for (const auto& [code, a] : sax.airports)
    if (!a.fault.empty()) return fail(a.fault);
  int bars = 0, leads = 0, variants = 0;
  geometry.rev = std::move(sax.rev);
  for (auto& [code, a] : sax.airports) {
    if (a.dropped) continue;
    variants += static_cast<int>(a.geom.variants.size());
    bars += static_cast<int>(a.geom.base.bars.size());
    leads += static_cast<int>(a.geom.base.lead.size());
    geometry.airports[code] = std::move(a.geom);
  }
  geometry.barCount += bars;
  geometry.leadCount += leads;
  geometry.variantCount += variants;
  result.ok = !geometry.airports.empty();
  if (result.ok) result.message.clear();
  return result;
}

}  // namespace lumo
