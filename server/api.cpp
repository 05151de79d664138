#include "server/api.h"

#include <nlohmann/json.hpp>

#include "net/net.h"
#include "net/text.h"

namespace lumo {

using nlohmann::json;

namespace {

// Why a request got no answer, in the user's words: a refused certificate
// is named as such, since waiting or retrying will not help.
std::string noAnswerFrom(const std::string& host) {
  if (net::lastFailure() == net::Failure::Certificate)
    return "the certificate of " + host + " was refused - it is not the server it claims to be";
  return "no answer from " + host;
}

// Strict JSON (no comments, valid UTF-8); false when the body does not parse.
bool parseAnswer(const std::string& body, json& out) {
  if (nestedTooDeep(body)) return false;
  try {
    out = json::parse(body, nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    return false;
  }
  return !out.is_discarded();
}

// Copies a string member when it is one; `present` says whether the key was
// there at all, so callers can tell "missing" from "wrong type".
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

// The airport code goes into the path: encoded like a query value so that a
// code with "/", "?" or "#" cannot reach another endpoint, and a code of dots
// cannot be folded into a parent folder. Real codes are sent unchanged.
std::string pathSegment(const std::string& icao) {
  if (icao == ".") return "%2E";
  if (icao == "..") return "%2E%2E";
  return urlEncode(icao);
}

}  // namespace

std::string urlEncode(const std::string& s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool fetchLatest(const std::string& host, int port, Release& release, std::string& error,
                 const std::string& product) {
  std::string body;
  if (!net::get(host, port, "/api/version?pub=1&platform=" + product, body) || body.empty()) {
    error = noAnswerFrom(host);
    return false;
  }
  json doc;
  if (!parseAnswer(body, doc)) {
    error = "could not read the version answer";
    return false;
  }
  Release r;
  if (doc.is_object()) {
    bool ignored = false;
    stringMember(doc, "version", r.version, ignored);
    stringMember(doc, "url", r.url, ignored);
    stringMember(doc, "notes", r.notes, ignored);
    bool notText = false;
    stringMember(doc, "sha256", r.sha256, notText);
    if (notText || (doc.contains("sha256") && r.sha256.empty())) r.sha256 = "-";
  }
  // Shown in the window and the log. The url stays as published: it is only
  // ever judged by net::publishedPath, which refuses control characters.
  r.version = net::printable(r.version, kShownVersionMax);
  r.notes = net::printable(r.notes, kShownNotesMax);
  release = std::move(r);
  if (release.version.empty()) {
    error = "no version published for " + product;
    return false;
  }
  return true;
}

bool fetchGeometry(const std::string& host, int port, Geometry& geometry, std::string& error,
                   const std::string& knownRev, bool& notModified) {
  notModified = false;
  const bool conditional = isRevision(knownRev);
  std::string path = "/api/suppress/geometry";
  if (conditional) path += "?rev=" + knownRev;
  std::string body;
  int status = 0;
  if (!net::getCond(host, port, path, body, status)) {
    if (status == 304 && conditional) {
      notModified = true;
      return true;
    }
    error = noAnswerFrom(host);
    return false;
  }
  if (body.empty()) {
    error = noAnswerFrom(host);
    return false;
  }
  // The maps are read from the text as it is parsed: at a world-wide scale
  // a parsed JSON value of the document would be the launcher's largest
  // allocation by far. The reader refuses nesting deeper than
  // kMaxJsonDepth itself, so the document is not scanned for it first.
  const MapsRead read = readGeometry(body, geometry);
  std::string().swap(body);
  if (!read.ok) {
    // The detail of an unreadable document is for the server's makers; the
    // user is told whose answer it was.
    error = read.unreadable ? host + " sent something we could not read" : read.message;
    return false;
  }
  return true;
}

std::string publishersQuery(const std::string& icao) {
  return "/api/scenery/publishers?icao=" + urlEncode(icao) + "&platform=xplane";
}

bool readPublishers(bool answered, const std::string& body, const std::string& host, const std::string& icao,
                    std::vector<std::string>& publishers, std::string& error) {
  if (!answered || body.empty()) {
    error = noAnswerFrom(host);
    return false;
  }
  json doc;
  if (!parseAnswer(body, doc)) {
    error = icao + ": could not read the publisher list";
    return false;
  }
  if (!doc.is_object()) return true;
  auto list = doc.find("publishers");
  if (list == doc.end() || !list->is_array()) return true;
  // Far more names than any airport has publishers: a list past the cap is
  // refused whole rather than cut at a point the server chose.
  if (list->size() > kMaxPublishers) {
    error = icao + ": the server lists more than " + std::to_string(kMaxPublishers) + " publishers";
    return false;
  }
  for (const json& e : *list)
    if (e.is_string()) publishers.push_back(publisherName(e.get<std::string>()));
  return true;
}

bool fetchOrvelAirports(const std::string& host, int port, std::set<std::string>& icaos,
                        std::set<std::string>& pairs, std::string& error) {
  std::string body;
  if (!net::get(host, port, "/api/orvel/airports", body) || body.empty()) {
    error = noAnswerFrom(host);
    return false;
  }
  json doc;
  if (!parseAnswer(body, doc)) {
    error = "could not read the ORVEL airport list";
    return false;
  }
  auto list = doc.is_object() ? doc.find("airports") : doc.end();
  if (!doc.is_object() || list == doc.end() || !list->is_array()) {
    error = "no airport list";
    return false;
  }
  for (const json& e : *list) {
    bool wrong = false;
    std::string platform, icao, publisher;
    if (e.is_object()) {
      stringMember(e, "platform", platform, wrong);
      stringMember(e, "icao", icao, wrong);
      stringMember(e, "publisher", publisher, wrong);
    }
    if (!e.is_object() || wrong) {
      error = "could not read the ORVEL airport list";
      return false;
    }
    if (platform != "xplane" || icao.empty()) continue;
    icaos.insert(icao);
    pairs.insert(icao + kUnitSep + publisherName(publisher));
  }
  return true;
}

std::string orvelNetPath(const std::string& icao, const std::string& publisher) {
  std::string path = "/api/orvel/" + pathSegment(icao) + "/net?platform=xplane";
  if (!publisher.empty()) path += "&publisher=" + urlEncode(publisher);
  return path;
}

bool fetchOrvelNet(const std::string& host, int port, const std::string& icao,
                   const std::string& publisher, OrvelNet& net, std::string& error) {
  std::string body;
  if (!net::get(host, port, orvelNetPath(icao, publisher), body)) body.clear();
  return readOrvelNet(body, icao, net, error);
}

}  // namespace lumo
