#include "support/netvalue.h"

#include <cmath>
#include <exception>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/jsontext.h"

namespace tl {

namespace {

using nlohmann::json;

// Strict JSON (no comments, valid UTF-8); false when the body does not parse.
bool parseAnswer(const std::string& body, json& out) {
  if (lumo::nestedTooDeep(body)) return false;
  try {
    out = json::parse(body, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return false;
  }
  return !out.is_discarded();
}

// Copies a string member when it is one; sets wrongType when the key is
// there with another kind of value.
bool stringMember(const json& obj, const char* key, std::string& out, bool& wrongType) {
  auto it = obj.find(key);
  if (it == obj.end()) return false;
  if (!it->is_string()) {
    wrongType = true;
    return false;
  }
  out = it->get<std::string>();
  return true;
}

// (latitude, longitude) of a point in a network answer, when usable.
bool usablePoint(const json& v, orvel::Pt& p) {
  if (!v.is_array() || v.size() < 2 || !v[0].is_number() || !v[1].is_number()) return false;
  p = orvel::Pt{v[0].get<double>(), v[1].get<double>()};
  return std::isfinite(p.lat) && std::isfinite(p.lon);
}

}  // namespace

bool readOrvelNetValue(const std::string& body, const std::string& icao, lumo::OrvelNet& net,
                       std::string& error) {
  if (body.empty()) {
    error = "no answer for " + icao;
    return false;
  }
  const std::string unreadable = icao + ": could not read the network";
  json doc;
  if (!parseAnswer(body, doc) || !doc.is_object()) {
    error = unreadable;
    return false;
  }

  // The three fields are set in order; a fault keeps what was set before it.
  auto avail = doc.find("available");
  if (avail != doc.end() && !avail->is_boolean()) {
    error = unreadable;
    return false;
  }
  net.available = avail != doc.end() && avail->get<bool>();
  bool wrong = false;
  std::string geom;
  stringMember(doc, "geom", geom, wrong);
  if (wrong) {
    error = unreadable;
    return false;
  }
  net.byPublisher = geom == "publisher";
  std::string pubRev;
  stringMember(doc, "pubRev", pubRev, wrong);
  if (wrong) {
    error = unreadable;
    return false;
  }
  net.pubRev = pubRev;

  if (!net.available) return true;
  auto nodes = doc.find("nodes");
  auto edges = doc.find("edges");
  if (nodes == doc.end() || edges == doc.end() || !edges->is_array()) {
    error = icao + ": no network geometry";
    return false;
  }
  for (const json& e : *edges) {
    if (!e.is_object()) {
      error = unreadable;
      return false;
    }
    std::string a, b;
    stringMember(e, "a", a, wrong);
    stringMember(e, "b", b, wrong);
    if (wrong) {
      error = unreadable;
      return false;
    }
    if (!nodes->is_object()) continue;
    auto na = nodes->find(a), nb = nodes->find(b);
    if (na == nodes->end() || nb == nodes->end()) continue;
    std::vector<orvel::Pt> line;
    orvel::Pt p;
    if (!usablePoint(*na, p)) continue;
    line.push_back(p);
    auto shape = e.find("shape");
    if (shape != e.end() && shape->is_array())
      for (const json& s : *shape)
        if (usablePoint(s, p)) line.push_back(p);
    if (!usablePoint(*nb, p)) continue;
    line.push_back(p);
    net.edges.push_back(std::move(line));
  }
  return true;
}

}  // namespace tl
