// The networks asked ahead and read as they arrive: whatever thread reads an
// answer, and in whatever order the walk takes them, each take gives what
// reading that answer on the walk's own thread gave.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../net/local_http.h"
#include "pass/choice.h"
#include "server/api.h"

namespace {

const std::map<std::string, std::string> kAnswers = {
    {"GOOD", R"({"available":true,"geom":"canonical","pubRev":"r1",)"
             R"("nodes":{"a":[1,2],"b":[3,4]},"edges":[{"a":"a","b":"b","shape":[[2,3]]}]})"},
    {"PUBL", R"({"available":true,"geom":"publisher","pubRev":"p","nodes":{},"edges":[]})"},
    {"NONE", R"({"available":false})"},
    {"BARE", R"({"available":true,"geom":"canonical"})"},  // no geometry: fails, keeps what it set
    {"JUNK", R"({"available":tru)"},
};

struct Expected {
  bool ok;
  lumo::OrvelNet net;
  std::string error;
};

// What reading the answer on the walk's thread gives; "GONE" is not served.
Expected direct(const std::string& code) {
  Expected e;
  const auto it = kAnswers.find(code);
  e.ok = lumo::readOrvelNet(it == kAnswers.end() ? std::string() : it->second, code, e.net, e.error);
  return e;
}

void expectSame(const std::string& code, bool ok, const lumo::OrvelNet& net, const std::string& error,
                const Expected& want) {
  SCOPED_TRACE(code);
  EXPECT_EQ(ok, want.ok);
  EXPECT_EQ(error, want.error);
  EXPECT_EQ(net.available, want.net.available);
  EXPECT_EQ(net.byPublisher, want.net.byPublisher);
  EXPECT_EQ(net.pubRev, want.net.pubRev);
  ASSERT_EQ(net.edges.size(), want.net.edges.size());
  for (std::size_t i = 0; i < net.edges.size(); ++i) {
    ASSERT_EQ(net.edges[i].size(), want.net.edges[i].size());
    for (std::size_t k = 0; k < net.edges[i].size(); ++k) {
      EXPECT_EQ(net.edges[i][k].lon, want.net.edges[i][k].lon);
      EXPECT_EQ(net.edges[i][k].lat, want.net.edges[i][k].lat);
    }
  }
}

class AheadNetworksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    http_.svr.Get(R"(/net/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
      const auto it = kAnswers.find(req.matches[1]);
      if (it == kAnswers.end()) {
        res.status = 404;
        res.set_content("not here", "text/plain");
        return;
      }
      res.set_content(it->second, "application/json");
    });
    port_ = http_.start();
  }
  std::unique_ptr<lumo::AheadNetworks> ahead(const std::vector<std::string>& codes, std::size_t heldMax) {
    std::vector<std::string> paths;
    for (const auto& c : codes) paths.push_back("/net/" + c);
    auto batch = std::make_shared<net::Batch>("127.0.0.1", port_, paths, paths.size());
    return std::make_unique<lumo::AheadNetworks>(batch, codes, heldMax);
  }
  tl::LocalHttp http_;
  int port_ = 0;
};

TEST_F(AheadNetworksTest, EveryTakeReadsAsTheWalksOwnReadingWouldInAnyOrder) {
  const std::vector<std::string> codes = {"GOOD", "PUBL", "NONE", "BARE", "JUNK", "GONE"};
  // Taken in plan order, out of it, and with the helper barely reading
  // ahead (a one-byte limit) or paused throughout: the walk then reads
  // what the helper did not, and nothing waits for the other.
  const std::vector<std::vector<std::size_t>> orders = {{0, 1, 2, 3, 4, 5}, {5, 3, 0, 4, 1, 2}};
  for (const std::size_t heldMax : {std::size_t(1), net::kBatchHeldMax}) {
    for (const bool paused : {false, true}) {
      for (const auto& order : orders) {
        SCOPED_TRACE(std::to_string(heldMax) + (paused ? " paused" : "") + " from " + codes[order[0]]);
        auto nets = ahead(codes, heldMax);
        if (paused) nets->pause(true);
        for (const std::size_t i : order) {
          lumo::OrvelNet net;
          std::string error;
          const bool ok = nets->take(i, net, error);
          expectSame(codes[i], ok, net, error, direct(codes[i]));
        }
        // Each answer is taken once: again, it reads as no answer.
        lumo::OrvelNet again;
        std::string error;
        EXPECT_FALSE(nets->take(order[0], again, error));
        EXPECT_EQ(error, "no answer for " + codes[order[0]]);
      }
    }
  }
}

TEST_F(AheadNetworksTest, NetworksNobodyTakesAreLeftBehindAtTheEnd) {
  // A plan that guessed wrong: the walk takes only the last one, and the
  // pass ends with the others read or under way.
  auto nets = ahead({"GOOD", "PUBL", "NONE", "GOOD"}, 1);
  lumo::OrvelNet net;
  std::string error;
  EXPECT_TRUE(nets->take(3, net, error));
  expectSame("GOOD", true, net, error, direct("GOOD"));
  nets.reset();
}

}  // namespace
