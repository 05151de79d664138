#include "server/maps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include <nlohmann/json.hpp>

#include "server/api.h"
#include "server/served.h"
#include "support/mapsvalue.h"
#include "support/netvalue.h"

namespace {

using nlohmann::json;
using Line = std::vector<std::pair<double, double>>;
using Rec = std::vector<double>;

std::vector<Line> lines(const std::vector<std::vector<orvel::Pt>>& v) {
  std::vector<Line> out;
  for (const auto& l : v) {
    out.emplace_back();
    for (const auto& p : l) out.back().emplace_back(p.lat, p.lon);
  }
  return out;
}

template <class Barx>
std::vector<std::vector<Rec>> records(const Barx& barx) {
  std::vector<std::vector<Rec>> out;
  for (const auto& bar : barx) {
    out.emplace_back();
    for (const auto& r : bar) out.back().push_back({r[0], r[1], r[2], r[3]});
  }
  return out;
}

// The maps edge cases, each served as a real answer and read by the fetch.
class Maps : public tl::Served {
 protected:
  lumo::Geometry fetched(const std::string& doc, bool expectOk = true) {
    put("geometry.json", doc);
    lumo::Geometry g;
    bool nm = false;
    std::string error;
    EXPECT_EQ(lumo::fetchGeometry(host(), port(), g, error, "", nm), expectOk) << error << "\n"
                                                                                << doc;
    return g;
  }
};

TEST_F(Maps, BarsAndTheirExtentsStayPaired) {
  struct Case {
    const char* entry;
    std::vector<Line> bars;
    std::vector<std::vector<Rec>> barx;
  } cases[] = {
      // three points, two records: one per segment, in order
      {R"({"bars":[[[1,2],[1,3],[1,4]]],"barx":[[[1,2,3,4],[5,6,7,8]]]})",
       {{{1, 2}, {1, 3}, {1, 4}}}, {{{1, 2, 3, 4}, {5, 6, 7, 8}}}},
      // no "barx": an empty extent list per bar
      {R"({"bars":[[[1,2],[1,3]],[[2,2],[2,3]]]})", {{{1, 2}, {1, 3}}, {{2, 2}, {2, 3}}}, {{}, {}}},
      // a one-number point is skipped, extra elements ignored
      {R"({"bars":[[[51.5],[1,2,77],[1,3]]]})", {{{1, 2}, {1, 3}}}, {{}}},
      // a bar of one point goes with its extents, so the next pair holds
      {R"({"bars":[[[9,9]],[[1,2],[1,3]]],"barx":[[[9,9,9,9]],[[1,2,3,4]]]})", {{{1, 2}, {1, 3}}},
       {{{1, 2, 3, 4}}}},
      // records too short or with a non-number are skipped; a fifth value ignored
      {R"({"bars":[[[1,2],[1,3],[1,4],[1,5]]],
           "barx":[[[1,2,3],[1,2,"3",4],[1,2,3,4,5],null,[true,1,1,1],[6,7,8,9]]]})",
       {{{1, 2}, {1, 3}, {1, 4}, {1, 5}}}, {{{1, 2, 3, 4}, {6, 7, 8, 9}}}},
      // "barx" shorter than "bars", or of the wrong kind
      {R"({"bars":[[[1,2],[1,3]],[[2,2],[2,3]]],"barx":[[[1,1,1,1]]]})",
       {{{1, 2}, {1, 3}}, {{2, 2}, {2, 3}}}, {{{1, 1, 1, 1}}, {}}},
      {R"({"bars":[[[1,2],[1,3]]],"barx":{"0":[[1,1,1,1]]}})", {{{1, 2}, {1, 3}}}, {{}}},
      {R"({"bars":[[[1,2],[1,3]]],"barx":["x"]})", {{{1, 2}, {1, 3}}}, {{}}},
      // bars that are not arrays
      {R"({"bars":[7,{"a":[1,2],"b":[1,3]},[[1,2],[1,3]]],"barx":[0,0,[[4,4,4,4]]]})",
       {{{1, 2}, {1, 3}}}, {{{4, 4, 4, 4}}}},
  };
  for (const auto& c : cases) {
    lumo::Geometry g = fetched(std::string(R"({"airports":{"EDDF":)") + c.entry + "}}");
    ASSERT_EQ(g.airports.count("EDDF"), 1u) << c.entry;
    const auto& base = g.airports["EDDF"].base;
    EXPECT_EQ(lines(base.bars), c.bars) << c.entry;
    EXPECT_EQ(records(base.barx), c.barx) << c.entry;
    EXPECT_EQ(g.barCount, static_cast<int>(c.bars.size()));
  }
}

TEST_F(Maps, LeadOnLines) {
  struct Case {
    const char* lead;
    std::vector<Line> want;
  } cases[] = {
      {R"([[[1,2],[1,3]],[[5,5]]])", {{{1, 2}, {1, 3}}}},
      // object form: member values in the order of the names
      {R"([{"b":[1,3],"a":[1,2],"c":"x"}])", {{{1, 2}, {1, 3}}}},
      {R"([[[1,2],[1,3],7,[4]],"x",null])", {{{1, 2}, {1, 3}}}},
  };
  for (const auto& c : cases) {
    lumo::Geometry g = fetched(std::string(R"({"airports":{"EDDF":{"lead":)") + c.lead + "}}}");
    EXPECT_EQ(lines(g.airports["EDDF"].base.lead), c.want) << c.lead;
  }
}

TEST_F(Maps, AirportsVariantsAndCounts) {
  lumo::Geometry g = fetched(R"({"rev":"r7","airports":{
      "EDDF":{"bars":[[[1,2],[1,3]],[[2,2],[2,3]]],"lead":[[[1,2],[1,3]]],
              "variants":{"Alpha":{"bars":[[[3,3],[3,4]]],"variants":{"x":{}}},
                          "Beta":{"lead":[[[4,4]]]},
                          "Gamma":{"lead":[[[5,5],[5,6]]]}}},
      "LFPG":{"variants":{"Alpha":{"lead":[[[6,6],[6,7]]]}}},
      "EMPT":{},
      "SHRT":{"bars":[[[1,1]]],"lead":[[[2,2]]],"variants":{"A":{"bars":[]}}},
      "ODD1":{"bars":{"x":1},"lead":"y","variants":[1]}}})");
  EXPECT_EQ(g.rev, "r7");
  ASSERT_EQ(g.airports.size(), 2u);
  const auto& eddf = g.airports["EDDF"];
  EXPECT_EQ(eddf.variants.size(), 2u);  // Beta has nothing left
  EXPECT_EQ(lines(eddf.variants.at("Alpha").bars), (std::vector<Line>{{{3, 3}, {3, 4}}}));
  EXPECT_EQ(eddf.variants.at("Alpha").barx.size(), 1u);
  const auto& lfpg = g.airports["LFPG"];
  EXPECT_TRUE(lfpg.base.bars.empty() && lfpg.base.lead.empty());
  EXPECT_EQ(lfpg.variants.size(), 1u);
  // Only the base maps count towards bars and lines.
  EXPECT_EQ(g.barCount, 2);
  EXPECT_EQ(g.leadCount, 1);
  EXPECT_EQ(g.variantCount, 3);

  EXPECT_EQ(fetched(R"({"airports":{"A":{"lead":[[[1,2],[1,3]]]}}})").rev, "");
  fetched(R"({"rev":"r1","airports":{"EMPT":{},"SHRT":{"bars":[[[1,1]]]}}})", false);
}

// Reading adds to what the caller passes and keeps it on an unreadable document.
TEST(MapsReader, AddsByCodeAndKeepsTheMapsOnAFault) {
  lumo::Geometry g;
  ASSERT_TRUE(tl::parseGeometry(
      json::parse(R"({"rev":"a","airports":{"X":{"lead":[[[1,2],[1,3]]]}}})"), g).ok);
  ASSERT_TRUE(tl::parseGeometry(
      json::parse(R"({"rev":"b","airports":{"Y":{"lead":[[[1,2],[1,3]]]}}})"), g).ok);
  EXPECT_EQ(g.airports.size(), 2u);
  EXPECT_EQ(g.leadCount, 2);
  EXPECT_EQ(g.rev, "b");
  const lumo::MapsRead read = tl::parseGeometry(
      json::parse(R"({"rev":"c","airports":{"Z":{"lead":[[[1,2],[1,3]]]},"ZZ":[]}})"), g);
  EXPECT_FALSE(read.ok);
  EXPECT_TRUE(read.unreadable);
  EXPECT_FALSE(read.message.empty());
  EXPECT_EQ(g.airports.size(), 2u);
  EXPECT_EQ(g.rev, "b");
  EXPECT_EQ(g.leadCount, 2);
}

// Fixed-seed structural fuzz: random parts of valid documents are replaced
// by values of every kind. The readers must neither throw nor break the
// shape their users rely on.
json randomValue(std::mt19937& rng, int depth) {
  switch (rng() % (depth > 2 ? 8 : 11)) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<int>(rng() % 200) - 100;
    case 3: return std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 2000) - 1000);
    case 4: return "s" + std::to_string(rng() % 5);
    case 5: return json::array();
    case 6: return json::object();
    case 7: return json::array({static_cast<double>(rng() % 90), static_cast<double>(rng() % 180)});
    case 8: {
      json a = json::array();
      for (int i = rng() % 4; i > 0; --i) a.push_back(randomValue(rng, depth + 1));
      return a;
    }
    default: {
      json o = json::object();
      const char* keys[] = {"bars", "barx", "lead", "variants", "a", "b", "1", "2", "shape"};
      for (int i = rng() % 4; i > 0; --i) o[keys[rng() % 9]] = randomValue(rng, depth + 1);
      return o;
    }
  }
}

void mutate(json& doc, std::mt19937& rng) {
  json* at = &doc;
  for (int step = rng() % 7; step > 0; --step) {
    if (at->is_object() && !at->empty()) {
      auto it = at->begin();
      std::advance(it, rng() % at->size());
      at = &*it;
    } else if (at->is_array() && !at->empty()) {
      at = &(*at)[rng() % at->size()];
    } else {
      break;
    }
  }
  *at = randomValue(rng, 0);
}

// The document the fuzzed ones are made from.
json mapsSeed() {
  return json::parse(R"({"rev":"r1","airports":{
      "EDDF":{"bars":[[[50,8],[50,8.1],[50,8.2]],[[51,8],[51,8.1]]],
              "barx":[[[1,2,3,4],[5,6,7,8]],[[1,1,1,1]]],
              "lead":[[[50,8],[50.1,8]],{"a":[1,2],"b":[3,4]}],
              "variants":{"P":{"bars":[[[1,1],[1,2]]],"barx":[[[1,1,1,1]]],"lead":[[[2,2],[2,3]]]}}},
      "LFPG":{"lead":[[[49,2],[49.1,2.1]]]}}})");
}

TEST(MapsReader, FuzzedDocuments) {
  const json seed = mapsSeed();
  std::mt19937 rng(20250114);
  int readable = 0;
  for (int i = 0; i < 4000; ++i) {
    json doc = seed;
    for (int m = 1 + rng() % 3; m > 0; --m) mutate(doc, rng);
    lumo::Geometry g;
    bool ok = false;
    ASSERT_NO_THROW(ok = tl::parseGeometry(doc, g).ok) << doc.dump();
    if (!ok) continue;
    ++readable;
    int bars = 0, leads = 0, variants = 0;
    auto check = [&](const orveldb::AirportScope& s) {
      ASSERT_EQ(s.bars.size(), s.barx.size()) << doc.dump();
      for (const auto& b : s.bars) ASSERT_GE(b.size(), 2u) << doc.dump();
      for (const auto& l : s.lead) ASSERT_GE(l.size(), 2u) << doc.dump();
      for (const auto& recs : s.barx)
        for (const auto& r : recs)
          for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(r[k]));
      ASSERT_TRUE(s.network.empty());
    };
    for (const auto& [code, a] : g.airports) {
      check(a.base);
      for (const auto& [p, v] : a.variants) {
        check(v);
        ASSERT_FALSE(v.bars.empty() && v.lead.empty()) << doc.dump();
      }
      ASSERT_FALSE(a.base.bars.empty() && a.base.lead.empty() && a.variants.empty());
      bars += static_cast<int>(a.base.bars.size());
      leads += static_cast<int>(a.base.lead.size());
      variants += static_cast<int>(a.variants.size());
    }
    ASSERT_EQ(g.barCount, bars);
    ASSERT_EQ(g.leadCount, leads);
    ASSERT_EQ(g.variantCount, variants);
  }
  EXPECT_GT(readable, 0);  // the fuzz reaches the reading, not only the refusals
}

// A network answer as read, down to each coordinate's bits: the reading
// must give the very doubles a strict parse of the text gives.
std::string networkRead(bool ok, const std::string& error, const lumo::OrvelNet& n) {
  std::string out = (ok ? "ok " : "not ok ") + error + (n.available ? " available" : "") +
                    (n.byPublisher ? " publisher" : "") + " rev=" + n.pubRev + "\n";
  char bits[40];
  for (const auto& e : n.edges) {
    for (const auto& p : e) {
      uint64_t a, b;
      std::memcpy(&a, &p.lat, 8);
      std::memcpy(&b, &p.lon, 8);
      std::snprintf(bits, sizeof bits, "%016llx,%016llx ", static_cast<unsigned long long>(a),
                    static_cast<unsigned long long>(b));
      out += bits;
    }
    out += "\n";
  }
  return out;
}

// The answer read from its text as it goes and read from a parsed value:
// the same verdict, message, fields and edges. Returns whether it was read.
bool expectSameNetwork(const std::string& body) {
  lumo::OrvelNet byText, byValue;
  std::string textError, valueError;
  bool textOk = false;
  EXPECT_NO_THROW(textOk = lumo::readOrvelNet(body, "EDDF", byText, textError)) << body;
  const bool valueOk = tl::readOrvelNetValue(body, "EDDF", byValue, valueError);
  EXPECT_EQ(networkRead(textOk, textError, byText), networkRead(valueOk, valueError, byValue)) << body;
  return textOk;
}

// Answers a parsed value settles in its own way, and numbers at the edges
// of what a double holds.
TEST(NetworkReader, TextReadAsTheParsedValueIsRead) {
  const std::string deep = [] {
    std::string s(lumo::kMaxJsonDepth - 1, '[');
    return s + std::string(lumo::kMaxJsonDepth - 1, ']');
  }();
  const std::string tooDeep = "[" + deep + "]";
  const std::string nodes = R"("nodes":{"1":[50,8],"2":[51,9]})";
  const std::string texts[] = {
      // the last of duplicate keys counts, at every level, faults included
      R"({"available":true,"edges":[3],"edges":[{"a":"1","b":"2"}],)" + nodes + "}",
      R"({"available":true,"edges":[{"a":"1","b":"2"}],"nodes":[],)" + nodes + "}",
      R"({"available":true,)" + nodes + R"(,"nodes":{"1":[50,8]},"edges":[{"a":"1","b":"2"}]})",
      R"({"available":true,"nodes":{"1":[50,8],"2":[51,9],"2":{}},"edges":[{"a":"1","b":"2"}]})",
      R"({"available":true,"nodes":{"1":[50,8],"2":"x","2":[52,9]},"edges":[{"a":"1","b":"2"}]})",
      R"({"available":true,)" + nodes + R"(,"edges":[{"a":1,"a":"1","b":"2","b":[]}]})",
      R"({"available":true,)" + nodes + R"(,"edges":[{"a":"1","a":null,"b":"2"}]})",
      R"({"available":true,)" + nodes + R"(,"edges":[{"a":"1","b":"2","shape":[[1,1]],"shape":7}]})",
      R"({"available":true,)" + nodes + R"(,"edges":[{"a":"1","b":"2","shape":"x","shape":[[1,1],[2]]}]})",
      R"({"available":"no","available":true,"geom":1,"geom":"publisher","pubRev":{},"pubRev":"p",)" + nodes +
          R"(,"edges":[]})",
      R"({"available":true,"available":[],)" + nodes + R"(,"edges":[]})",
      R"({"available":true,"geom":"publisher","pubRev":[],)" + nodes + R"(,"edges":[]})",
      // edges before their nodes; a missing "a" names the node ""
      R"({"edges":[{"b":"2"},{"a":"2","b":"1"}],"available":true,"nodes":{"":[49,7],"1":[50,8],"2":[51,9]}})",
      // point elements past the second may be anything; a container first is no number
      R"({"available":true,"nodes":{"1":[50,8,{"x":[1]}],"2":[[51],9]},"edges":[{"a":"1","b":"2","shape":[[1,2,[[]]],{"0":1,"1":2},[true,1]]}]})",
      // numbers as the library reads them: "-0" is the integer 0, overlong
      // integers and halfway cases rounded as a double
      R"({"available":true,"nodes":{"1":[-0,-0.0],"2":[18446744073709551616,-9223372036854775809]},
          "edges":[{"a":"1","b":"2","shape":[[9007199254740993,12345678901234567890],[5e-324,-0e0],
          [1.7976931348623157e308,-2.2250738585072011e-308],[0.1,1E2],[1,1.00000000000000011102230246251565404236316680908203125]]}]})",
      // an underflow to zero is no fault
      R"({"available":true,"nodes":{"1":[1e-400,-1e-400],"2":[51,9]},"edges":[{"a":"1","b":"2"}]})",
      R"({"available":true,"nodes":{"1":[1e400,8],"2":[51,9]},"edges":[{"a":"1","b":"2"}]})",
      // text outside the plain form: escaped keys, bytes above 0x7F, broken UTF-8, a byte-order mark
      R"({"available":true,"nodes":{"1":[50,8],"2":[51,9]},"edges":[{"a":"1","b":"2"}]})",
      "{\"available\":true,\"nodes\":{\"\xc3\x89\":[50,8],\"2\":[51,9]},\"edges\":[{\"a\":\"\xc3\x89\",\"b\":\"2\"}]}",
      "{\"available\":true,\"nodes\":{\"\xff\":[50,8]},\"edges\":[]}",
      "\xef\xbb\xbf{\"available\":true," + nodes + R"(,"edges":[{"a":"1","b":"2"}]})",
      // not JSON, or not the shape: trailing text, a trailing comma, a cut, comments, nesting
      R"({"available":true,)" + nodes + R"(,"edges":[{"a":"1","b":"2"}]} x)",
      R"({"available":true,)" + nodes + R"(,"edges":[{"a":"1","b":"2"},]})",
      R"({"available":true,)" + nodes + R"(,"edges":[{"a":"1","b":)",
      R"({"available":true, /* c */ )" + nodes + R"(,"edges":[]})",
      R"({"available":true,)" + nodes + R"(,"edges":[],"x":)" + deep + "}",
      R"({"available":true,)" + nodes + R"(,"edges":[],"x":)" + tooDeep + "}",
      R"({"available":false,"x":)" + tooDeep + "}",
      R"(["available"])",
      "  {}\n",
  };
  for (const auto& t : texts) expectSameNetwork(t);
}

// Coordinates written every way JSON allows, many digits or few, near the
// limits of exact doubles and past them: each read to the very double the
// library's own parse gives. One number pair per answer, so that one the
// quick reading leaves to the library does not take the others with it.
TEST(NetworkReader, NumbersAsTheLibraryReadsThem) {
  std::mt19937 rng(2026);
  auto digits = [&](int n) {
    std::string d;
    for (int i = 0; i < n; ++i) d += static_cast<char>('0' + rng() % 10);
    return d;
  };
  auto number = [&]() -> std::string {
    switch (rng() % 4) {
      case 0: {  // shortest text of a random double
        const double v = std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 200) - 130);
        return json(rng() % 2 ? v : -v).dump();
      }
      case 1:  // integers around 2^53 and past 19 digits
        return std::to_string((std::uint64_t{1} << 53) - 2 + rng() % 5) + (rng() % 2 ? "" : digits(rng() % 6));
      default: {
        std::string t = rng() % 3 == 0 ? "-" : "";
        t += rng() % 4 == 0 ? "0" : std::to_string(1 + rng() % 9) + digits(rng() % 12);
        if (rng() % 3) t += "." + digits(1 + rng() % 18);
        if (rng() % 2) {
          t += rng() % 2 ? "e" : "E";
          t += rng() % 3 == 0 ? "-" : rng() % 2 ? "+" : "";
          t += std::to_string(rng() % 2 ? rng() % 26 : rng() % 330);
        }
        return t;
      }
    }
  };
  const char* fixed[] = {"9007199254740992", "9007199254740993", "1e22", "1e23", "123456789e-22", "4.35e-15",
                         "0.1e-22", "-0.0", "-0", "0e999", "1234567890123456789e-27", "1e27",
                         // 19 digits a hair off halfway between two doubles: rounded through a
                         // wider format first, they would land on the half and tie the wrong way
                         "1.066022241494052003", "1.376365057167506456", "1.702607082555403939"};
  std::vector<std::string> numbers(std::begin(fixed), std::end(fixed));
  for (int i = 0; i < 3000; ++i) numbers.push_back(number());
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2)
    expectSameNetwork(R"({"available":true,"nodes":{"1":[)" + numbers[i] + "," + numbers[i + 1] +
                      R"(],"2":[0,0]},"edges":[{"a":"1","b":"2"}]})");
}

TEST(NetworkReader, FuzzedAnswers) {
  const json seed = json::parse(R"({"available":true,"geom":"publisher","pubRev":"p1",
      "nodes":{"1":[50,8],"2":[50.1,8.1],"3":[50.2,8.2]},
      "edges":[{"a":"1","b":"2","shape":[[50.05,8.05]]},{"a":"2","b":"3"}]})");
  std::mt19937 rng(7);
  int read = 0;
  for (int i = 0; i < 4000; ++i) {
    json doc = seed;
    for (int m = 1 + rng() % 3; m > 0; --m) mutate(doc, rng);
    std::string body = doc.dump();
    // Now and then cut the text, too.
    if (rng() % 5 == 0) body.resize(rng() % (body.size() + 1));
    read += expectSameNetwork(body);
    lumo::OrvelNet n;
    std::string error;
    const bool ok = lumo::readOrvelNet(body, "EDDF", n, error);
    ASSERT_EQ(error.empty(), ok) << body;
    ASSERT_TRUE(!ok || n.available || n.edges.empty()) << body;
    for (const auto& e : n.edges) {
      ASSERT_GE(e.size(), 2u) << body;
      for (const auto& p : e) ASSERT_TRUE(std::isfinite(p.lat) && std::isfinite(p.lon));
    }
  }
  EXPECT_GT(read, 0);  // the fuzz reaches the reading, not only the refusals
}

// Reading the text as it is parsed must come to exactly what reading the
// parsed value does: the same verdict, maps and counts, on the fuzzed
// documents (cut short now and then) and on texts a parsed value settles in
// its own way - duplicate keys (the last one wins, faults of the overwritten
// one included) and members taken in key order.
std::string described(bool ok, const std::string& fault, const lumo::Geometry& g) {
  // std::map puts airports and variants in one order for both readers.
  json out = {{"ok", ok}, {"fault", !fault.empty()}, {"rev", g.rev},
              {"counts", {g.barCount, g.leadCount, g.variantCount}}};
  auto scope = [](const orveldb::AirportScope& s) {
    json j = {{"bars", lines(s.bars)}, {"lead", lines(s.lead)}, {"barx", records(s.barx)}};
    return j;
  };
  std::map<std::string, json> airports;
  for (const auto& [code, a] : g.airports) {
    std::map<std::string, json> vars;
    for (const auto& [p, v] : a.variants) vars[p] = scope(v);
    airports[code] = {{"base", scope(a.base)}, {"variants", vars}};
  }
  out["airports"] = airports;
  return out.dump();
}

void expectSameReading(const std::string& text) {
  lumo::Geometry byValue, byText;
  const json doc = json::parse(text, nullptr, false);
  lumo::MapsRead byValueRead;
  if (doc.is_discarded()) {
    byValueRead.unreadable = true;
    byValueRead.message = "does not parse";
  } else {
    byValueRead = tl::parseGeometry(doc, byValue);
  }
  lumo::MapsRead byTextRead;
  ASSERT_NO_THROW(byTextRead = lumo::readGeometry(text, byText)) << text;
  auto fault = [](const lumo::MapsRead& r) { return r.unreadable ? r.message : std::string(); };
  ASSERT_EQ(described(byTextRead.ok, fault(byTextRead), byText), described(byValueRead.ok, fault(byValueRead), byValue))
      << text;
  if (byValueRead.unreadable && !doc.is_discarded()) {
    EXPECT_EQ(byTextRead.message, byValueRead.message) << text;
  }
}

// The reader itself refuses nesting deeper than kMaxJsonDepth, also inside
// a member nobody reads, and takes the deepest nesting allowed.
TEST(MapsReader, NestingDeeperThanTheLimitIsUnreadable) {
  auto nested = [](int depth) {
    // The document's own object is one level; an ignored member of it
    // carries the rest.
    std::string inner = std::string(depth - 1, '[') + std::string(depth - 1, ']');
    return R"({"airports":{"A":{"lead":[[[1,2],[1,3]]]}},"x":)" + inner + "}";
  };
  for (const auto& [depth, readable] : {std::pair{lumo::kMaxJsonDepth, true}, {lumo::kMaxJsonDepth + 1, false}}) {
    lumo::Geometry g;
    const lumo::MapsRead r = lumo::readGeometry(nested(depth), g);
    EXPECT_EQ(r.ok, readable) << depth;
    EXPECT_EQ(r.unreadable, !readable) << depth;
    EXPECT_EQ(g.airports.size(), readable ? 1u : 0u) << depth;
  }
}

TEST(MapsReader, TextReadAsTheParsedValueIsRead) {
  const char* texts[] = {
      // a later duplicate replaces an airport, a list or a point, and its fault goes with it
      R"({"airports":{"A":{"lead":[[[1,"x"],[1,2]]]},"A":{"lead":[[[1,2],[1,3]]]}}})",
      R"({"airports":{"A":{"lead":[[[1,2],[1,3]]]},"A":{"bars":[]}}})",
      R"({"airports":{"A":{"bars":[[[1,"x"],[1,2]]],"bars":[[[1,2],[1,3]]],"lead":5}}})",
      R"({"airports":{"A":{"lead":[{"b":[1,"x"],"a":[2,2],"b":[3,3]}]}}})",
      R"({"airports":{"A":7},"airports":{"B":{"lead":[[[1,2],[1,3]]]}}})",
      R"({"rev":1,"rev":"r2","airports":{"B":{"lead":[[[1,2],[1,3]]]}}})",
      R"({"airports":{"B":{"variants":{"P":1,"P":{"lead":[[[1,2],[1,3]]]}}}}})",
      // members of an object line in key order; variants whose names print alike
      R"({"airports":{"A":{"lead":[{"z":[1,1],"a":[2,2],"m":[3,3]}]}}})",
      "{\"airports\":{\"A\":{\"variants\":{\"P\\u0001\":{\"lead\":[[[1,2],[1,3]]]},\"P\\u0002\":{\"bars\":[[[5,5],[5,6]]]}}}}}",
      // faults: the first in key order decides
      R"({"airports":{"B":[],"A":{"variants":{"Q":{"bars":[[[true,1],[1,2]]]},"P":3}}}})",
      R"({"rev":null,"airports":{}})",
      R"({"rev":null})",
      R"([{"airports":{"A":{"lead":[[[1,2],[1,3]]]}}}])",
      R"({"airports":{"A":{"lead":[[[1,2],[1,3]]]}}} x)",
      R"({"airports":{"A":{"lead":[[[1,2],[1,3e999]]]}}})",
      // numbers as the library reads them: "-0" is the integer 0, huge or tiny ones as doubles
      R"({"airports":{"A":{"lead":[[[-0,1E2],[-0.0,18446744073709551616]],[[-9223372036854775809,0.1],[0,2]]]}}})",
      R"({"airports":{"A":{"lead":[[[1e-400,1],[0.1,2]]]}}})",
      // text outside the plain form: escapes, bytes above 0x7F, broken UTF-8, a byte-order mark
      "{\"airports\":{\"\xc3\x89\":{\"lead\":[[[1,2],[1,3]]]}}}",
      "{\"airports\":{\"\xff\":{\"lead\":[[[1,2],[1,3]]]}}}",
      "\xef\xbb\xbf{\"airports\":{\"A\":{\"lead\":[[[1,2],[1,3]]]}}}",
      R"({"airports":{"A":{"lead":[[[1,2],[1,3]],]}}})",
      // a point's third element and a record's fifth may be anything
      R"({"airports":{"A":{"bars":[[[1,2,{"q":[1]}],[1,3,[[]]]]],"barx":[[[1,2,3,4,{"x":1}],[1,2,[3],4]]]}}})",
  };
  for (const char* t : texts) expectSameReading(t);

  const json seed = mapsSeed();
  std::mt19937 rng(20261211);
  for (int i = 0; i < 3000; ++i) {
    json doc = seed;
    for (int m = 1 + rng() % 3; m > 0; --m) mutate(doc, rng);
    std::string text = doc.dump();
    if (rng() % 8 == 0) text.resize(rng() % (text.size() + 1));
    expectSameReading(text);
  }
}

}  // namespace
