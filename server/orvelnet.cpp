// The reading of one ORVEL network answer (readOrvelNet, declared in
// server/api.h).
//
// A pass reads one answer per published airport, and an answer names every
// node of the airport's network by key and every edge between two of them:
// parsed into a JSON value first, those answers were the larger part of a
// pass's reading. The reader here takes the text event by event into flat
// records (the nodes by key, the edges in order) and decides at the end,
// with exactly the results of reading the parsed value: the last of
// duplicate keys counts, and a fault is judged on the member that survives.
#include <cmath>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/jsontext.h"
#include "server/api.h"
#include "server/jsonscan.h"

namespace lumo {

namespace {

using nlohmann::json;

// A member whose value must be text: absent, text, or of another kind.
struct TextMember {
  bool present = false;
  bool isText = false;
  std::string text;

  void set(const std::string* value) {
    present = true;
    isText = value != nullptr;
    if (value)
      text = *value;
    else
      text.clear();
  }
  bool wrongType() const { return present && !isText; }
};

// A point candidate: an array whose first two elements must be numbers;
// further elements may be anything.
struct Point {
  bool usable = false;
  orvel::Pt pt;
};

struct Edge {
  bool isObject = false;
  TextMember a, b;
  std::vector<orvel::Pt> shape;  // its usable points, when "shape" is an array
};

class NetworkSax : public FoldedEvents<NetworkSax> {
 public:
  bool topIsObject = false;
  int availableIs = 0;  // 0 absent, 1 a boolean, 2 something else
  bool available = false;
  TextMember geom, pubRev;
  bool nodesPresent = false, nodesObject = false;
  std::unordered_map<std::string, Point> nodes;
  bool edgesPresent = false, edgesArray = false;
  std::vector<Edge> edges;

  // The events, as FoldedEvents (server/jsonscan.h) hands them on.
  void keyed(std::string& k) {
    if (open_ > 0) frames_[open_ - 1].key = k;
  }

 private:
  friend class FoldedEvents<NetworkSax>;

  enum class Kind { top, nodes, edges, edge, shape, point };
  struct Frame {
    Kind kind = Kind::top;
    std::string key;  // the last key read, in an object frame
    // point: how many elements, the first two, which of them are numbers
    int count = 0;
    double num[2] = {0, 0};
    bool isNum[2] = {false, false};
  };
  // The frames read are at most top, edges, edge, shape, point deep; kept
  // in place so that their key buffers are reused from one node to the next.
  Frame frames_[5];
  int open_ = 0;       // frames in use

  void push(Kind kind) {
    Frame& f = frames_[open_++];
    f.kind = kind;
    f.count = 0;
    f.isNum[0] = f.isNum[1] = false;
  }

  // A top-level member about to be read replaces an earlier one of its key.
  void replaceTop(const std::string& key, bool isObject, bool isContainer) {
    if (key == "nodes") {
      nodesPresent = true;
      nodesObject = isContainer && isObject;
      nodes.clear();
    } else if (key == "edges") {
      edgesPresent = true;
      edgesArray = isContainer && !isObject;
      edges.clear();
    }
  }

  bool scalar(const JsonScalar& value) {
    const bool isNumber = value.isNumber;
    const double v = value.number;
    const std::string* text = value.text;
    const bool* flag = value.flag;
    if (open_ == 0) return true;  // no frame: a document that is no object
    Frame& f = frames_[open_ - 1];
    switch (f.kind) {
      case Kind::top:
        if (f.key == "available") {
          availableIs = flag ? 1 : 2;
          available = flag && *flag;
        } else if (f.key == "geom") {
          geom.set(text);
        } else if (f.key == "pubRev") {
          pubRev.set(text);
        } else {
          replaceTop(f.key, false, false);
        }
        break;
      case Kind::nodes: nodes.insert_or_assign(f.key, Point{}); break;
      case Kind::edges: edges.emplace_back(); break;
      case Kind::edge:
        if (f.key == "a") {
          edges.back().a.set(text);
        } else if (f.key == "b") {
          edges.back().b.set(text);
        } else if (f.key == "shape") {
          edges.back().shape.clear();
        }
        break;
      case Kind::point:
        if (f.count < 2) {
          f.isNum[f.count] = isNumber;
          f.num[f.count] = v;
        }
        ++f.count;
        break;
      case Kind::shape: break;  // a shape point that is no array: skipped
    }
    return true;
  }

  bool open(bool isObject) {
    if (open_ == 0) {
      topIsObject = isObject;
      if (isObject)
        push(Kind::top);
      else
        skipContainer();
      return true;
    }
    Frame& f = frames_[open_ - 1];
    bool read = false;
    Kind next = Kind::top;
    switch (f.kind) {
      case Kind::top:
        if (f.key == "available") {
          availableIs = 2;
          available = false;
        } else if (f.key == "geom") {
          geom.set(nullptr);
        } else if (f.key == "pubRev") {
          pubRev.set(nullptr);
        } else {
          replaceTop(f.key, isObject, true);
          read = (f.key == "nodes" && isObject) || (f.key == "edges" && !isObject);
          next = f.key == "nodes" ? Kind::nodes : Kind::edges;
        }
        break;
      case Kind::nodes:
        // A node that is no array stands for no point, and replaces one of
        // its key that did.
        if (isObject) nodes.insert_or_assign(f.key, Point{});
        read = !isObject;
        next = Kind::point;
        break;
      case Kind::edges:
        edges.emplace_back();
        edges.back().isObject = isObject;
        read = isObject;
        next = Kind::edge;
        break;
      case Kind::edge:
        if (f.key == "a") {
          edges.back().a.set(nullptr);
        } else if (f.key == "b") {
          edges.back().b.set(nullptr);
        } else if (f.key == "shape") {
          edges.back().shape.clear();
          read = !isObject;
          next = Kind::shape;
        }
        break;
      case Kind::shape:
        read = !isObject;
        next = Kind::point;
        break;
      case Kind::point:
        // A container among a point's elements: counted, not a number.
        ++f.count;
        break;
    }
    if (read)
      push(next);
    else
      skipContainer();
    return true;
  }

  bool close() {
    const Frame& done = frames_[--open_];
    if (done.kind != Kind::point || open_ == 0) return true;
    Point p;
    p.usable = done.count >= 2 && done.isNum[0] && done.isNum[1] && std::isfinite(done.num[0]) &&
               std::isfinite(done.num[1]);
    p.pt = orvel::Pt{done.num[0], done.num[1]};
    const Frame& parent = frames_[open_ - 1];
    if (parent.kind == Kind::nodes)
      nodes.insert_or_assign(parent.key, p);
    else if (p.usable)
      edges.back().shape.push_back(p.pt);
    return true;
  }
};

}  // namespace

bool readOrvelNet(const std::string& body, const std::string& icao, OrvelNet& net, std::string& error) {
  if (body.empty()) {
    error = "no answer for " + icao;
    return false;
  }
  const std::string unreadable = icao + ": could not read the network";
  NetworkSax doc;
  if (!readEvents(body, doc) || !doc.topIsObject) {
    error = unreadable;
    return false;
  }

  // The three fields are set in order; a fault keeps what was set before it.
  if (doc.availableIs == 2) {
    error = unreadable;
    return false;
  }
  net.available = doc.availableIs == 1 && doc.available;
  if (doc.geom.wrongType()) {
    error = unreadable;
    return false;
  }
  net.byPublisher = doc.geom.text == "publisher";
  if (doc.pubRev.wrongType()) {
    error = unreadable;
    return false;
  }
  net.pubRev = doc.pubRev.text;

  if (!net.available) return true;
  if (!doc.nodesPresent || !doc.edgesPresent || !doc.edgesArray) {
    error = icao + ": no network geometry";
    return false;
  }
  for (Edge& e : doc.edges) {
    if (!e.isObject || e.a.wrongType() || e.b.wrongType()) {
      error = unreadable;
      return false;
    }
    if (!doc.nodesObject) continue;
    auto na = doc.nodes.find(e.a.text), nb = doc.nodes.find(e.b.text);
    if (na == doc.nodes.end() || nb == doc.nodes.end()) continue;
    if (!na->second.usable || !nb->second.usable) continue;
    std::vector<orvel::Pt> line;
    line.reserve(e.shape.size() + 2);
    line.push_back(na->second.pt);
    line.insert(line.end(), e.shape.begin(), e.shape.end());
    line.push_back(nb->second.pt);
    net.edges.push_back(std::move(line));
  }
  return true;
}

}  // namespace lumo
