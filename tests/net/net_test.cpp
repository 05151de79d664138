#include "net/net.h"
#include "net/text.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "net/local_http.h"

namespace {

using tl::LocalHttp;

// A port nothing listens on: bound once, then released.
int deadPort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Sends `total` bytes in pieces of `piece` every `gapMs`, giving up as soon
// as the client has gone so the test's time stays bounded.
void trickle(httplib::Response& res, size_t total, size_t piece, int gapMs) {
  res.set_chunked_content_provider("application/octet-stream",
      [=](size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        for (int waited = 0; waited < gapMs; waited += 50) {
          std::this_thread::sleep_for(std::chrono::milliseconds(std::min(50, gapMs - waited)));
          if (!sink.is_writable()) return false;
        }
        std::string chunk(std::min(piece, total - offset), 'x');
        return sink.write(chunk.data(), chunk.size());
      });
}

TEST(NetUrl, PortDecidesSchemeAndWhetherItIsWritten) {
  struct Case { int port; const char* want; } cases[] = {
      {443, "https://h.example/p?q=1"},
      {80, "http://h.example/p?q=1"},
      {8443, "http://h.example:8443/p?q=1"},
  };
  const auto urlOf = [](const std::string& host, int port, const std::string& path) {
    std::string out;
    return net::url(host, port, path, out) ? out : "(refused)";
  };
  for (const auto& c : cases) EXPECT_EQ(urlOf("h.example", c.port, "/p?q=1"), c.want) << c.port;
  // Whatever the path holds, it stays the path.
  EXPECT_EQ(urlOf("h.example", 8080, "@other:9/x"), "http://h.example:8080/@other:9/x");
  EXPECT_EQ(urlOf("h.example", 8080, "/a%2Fb?q=%2E"), "http://h.example:8080/a%2Fb?q=%2E");
  EXPECT_EQ(urlOf("other@h.example", 8080, "/x"), "(refused)") << "libcurl refuses such a host";
  EXPECT_EQ(urlOf("h.example", 443, ".evil.example/x"), "https://h.example/.evil.example/x");
}

TEST(PublishedPath, OnlyAPathOrAnAbsoluteUrlOnOurServer) {
  struct Case {
    const char* published;
    int port;        // the configured port; the host is 127.0.0.1
    const char* want;  // the path, or nullptr: refused
  } cases[] = {
      {"/files/x.zip", 8080, "/files/x.zip"},
      {"/files/x.zip?v=2&a=%20", 8080, "/files/x.zip?v=2&a=%20"},
      {"http://127.0.0.1:8080/files/x.zip?v=2", 8080, "/files/x.zip?v=2"},
      {"HTTP://127.0.0.1:8080/files/x.zip", 8080, "/files/x.zip"},
      {"https://home.example/files/x.zip", 8080, "/files/x.zip"},
      {"https://HOME.example:443/files/x.zip", 8080, "/files/x.zip"},
      {"https://127.0.0.1/files/x.zip", 443, "/files/x.zip"},
      // Another host, port, scheme or a disguise of one.
      {"@other:8080/files/x.zip", 8080, nullptr},
      {".evil.example/x", 443, nullptr},
      {"files/x.zip", 8080, nullptr},
      {"//other/files/x.zip", 8080, nullptr},
      {"http://127.0.0.1:8081/files/x.zip", 8080, nullptr},
      {"https://127.0.0.1:8080/files/x.zip", 8080, nullptr},
      {"http://home.example/files/x.zip", 8080, nullptr},
      {"https://home.example:8443/files/x.zip", 8080, nullptr},
      {"https://home.example.evil/files/x.zip", 8080, nullptr},
      {"https://evil.example/home.example/x.zip", 8080, nullptr},
      {"http://127.0.0.1:8080@other/x.zip", 8080, nullptr},
      {"http://me@127.0.0.1:8080/x.zip", 8080, nullptr},
      {"ftp://127.0.0.1:8080/x.zip", 8080, nullptr},
      {"https://home.example", 8080, nullptr},
      {"https://home.example/", 8080, nullptr},
      {"/files/x.zip\n!! forged", 8080, nullptr},
      {"/files/x y.zip", 8080, nullptr},
      {"/files\\x.zip", 8080, nullptr},
      {"", 8080, nullptr},
  };
  for (const Case& c : cases) {
    std::string path = "untouched";
    const bool ok = net::publishedPath(c.published, "127.0.0.1", c.port, "home.example", path);
    EXPECT_EQ(ok, c.want != nullptr) << c.published;
    EXPECT_EQ(path, c.want ? c.want : "untouched") << c.published;
  }
}

TEST(Printable, ControlCharactersReplacedAndLengthCapped) {
  EXPECT_EQ(net::printable("r1\n!! forged\r\t\x1b[31m\x7f"), "r1?!! forged???[31m?");
  EXPECT_EQ(net::printable("a\xc2\x9b" "b \xc3\xa9"), "a?b \xc3\xa9") << "C1 controls go, other UTF-8 stays";
  EXPECT_EQ(net::printable(std::string(10, 'x'), 4), "xxxx...");
  EXPECT_EQ(net::printable("ab\xc3\xa9", 3), "ab...") << "never half a character";
  EXPECT_EQ(net::printable("abc", 3), "abc");
}

TEST(NetGet, SendsPathAndQueryAsGivenAndReturnsTheBody) {
  LocalHttp s;
  std::string seenTarget, seenAgent;
  s.svr.Get("/api/x", [&](const httplib::Request& req, httplib::Response& res) {
    seenTarget = req.target;
    seenAgent = req.get_header_value("User-Agent");
    res.set_content("{\"ok\":1}", "application/json");
  });
  int port = s.start();
  std::string out = "stale";
  ASSERT_TRUE(net::get("127.0.0.1", port, "/api/x?a=1&b=%20", out));
  EXPECT_EQ(out, "{\"ok\":1}");
  EXPECT_EQ(seenTarget, "/api/x?a=1&b=%20");
  EXPECT_EQ(seenAgent, "Taxilume/1.0");
}

TEST(NetGet, StatusOutcomes) {
  LocalHttp s;
  s.svr.Get("/304", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
  s.svr.Get("/404", [](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("gone away", "text/plain");
  });
  s.svr.Get("/500", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("broken", "text/plain");
  });
  s.svr.Get("/302", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/elsewhere");
  });
  s.svr.Get("/elsewhere", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("followed", "text/plain");
  });
  s.svr.Get("/204", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  int port = s.start();

  struct Case { const char* path; bool ok; int status; const char* body; } cases[] = {
      {"/304", false, 304, ""},
      {"/404", false, 404, "gone away"},
      {"/500", false, 500, "broken"},
      {"/302", false, 302, ""},  // redirects are not followed
      {"/204", true, 204, ""},
  };
  for (const auto& c : cases) {
    int before = s.requests();
    std::string out = "stale";
    int status = -1;
    EXPECT_EQ(net::getCond("127.0.0.1", port, c.path, out, status), c.ok) << c.path;
    EXPECT_EQ(status, c.status) << c.path;
    EXPECT_EQ(out, c.body) << c.path;
    EXPECT_EQ(s.requests() - before, 1) << c.path << ": an answer is never retried";
  }
}

TEST(NetGet, RefusedConnectionFailsWithStatusZero) {
  std::string out = "stale";
  int status = -1;
  EXPECT_FALSE(net::getCond("127.0.0.1", deadPort(), "/x", out, status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
}

// A server that accepts and hangs up at once: each attempt is one accepted
// connection, so the count shows the retry.
TEST(NetGet, DroppedConnectionIsTriedOnceMoreOnAFreshOne) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  listen(ls, 8);
  std::atomic<int> accepted{0};
  std::atomic<bool> quit{false};
  std::thread t([&] {
    while (!quit) {
      int c = accept(ls, nullptr, nullptr);
      if (c < 0) break;
      if (quit) { close(c); break; }
      ++accepted;
      close(c);
    }
  });
  std::string out;
  int status = -1;
  EXPECT_FALSE(net::getCond("127.0.0.1", ntohs(a.sin_port), "/x", out, status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(accepted.load(), 2);
  quit = true;
  shutdown(ls, SHUT_RDWR);
  close(ls);
  t.join();
}

TEST(NetGet, TransferOverFourSecondsFailsAfterTwoAttempts) {
  LocalHttp s;
  // 6 s of body per attempt at most; the client gives up at 4 s each time.
  s.svr.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    trickle(res, 60, 1, 100);
  });
  int port = s.start();
  std::string out;
  int status = -1;
  EXPECT_FALSE(net::getCond("127.0.0.1", port, "/slow", out, status));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(s.requests(), 2);
  EXPECT_EQ(s.connections(), 2);
}

TEST(NetDownload, SlowButMovingTransferArrivesPastFourSeconds) {
  LocalHttp s;
  // About 5 s at 4 KB/s: over the document limit, well above the cut-off.
  s.svr.Get("/files/p.zip", [](const httplib::Request&, httplib::Response& res) {
    trickle(res, 20000, 400, 100);
  });
  int port = s.start();
  std::string out;
  int status = -1;
  EXPECT_TRUE(net::download("127.0.0.1", port, "/files/p.zip", out, &status));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(out.size(), 20000u);
  EXPECT_EQ(s.requests(), 1);
}

TEST(NetDownload, StalledTransferIsGivenUp) {
  LocalHttp s;
  // A few bytes, then nothing for a long while.
  s.svr.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
    trickle(res, 3, 1, 20000);
  });
  int port = s.start();
  // The download limits with a short cut-off window, so the test need not
  // wait the real 30 s; the real limits carry no total time limit.
  net::Limits lim = net::kDownloadLimits;
  EXPECT_EQ(lim.totalSecs, 0);
  EXPECT_GT(lim.lowSpeedBytes, 0);
  lim.lowSpeedSecs = 1;
  std::string out;
  int status = -1;
  EXPECT_FALSE(net::fetch("127.0.0.1", port, "/stall", out, status, lim));
  EXPECT_EQ(status, 0);
}

// The cap is exercised with a small one and a generous time limit, so that a
// busy machine cannot turn a cut-off into a time-out.
TEST(NetGet, BodiesAreCappedWhileTheyArrive) {
  constexpr size_t kCap = 1u << 20;
  LocalHttp s;
  // Chunked: no length is announced, so only the body callback can stop it.
  s.svr.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
        [](size_t offset, httplib::DataSink& sink) {
          if (offset >= (40u << 20)) { sink.done(); return true; }
          std::string chunk(1 << 16, 'x');
          return sink.write(chunk.data(), chunk.size());
        });
  });
  // Compresses to almost nothing; the cap applies to what it unpacks to.
  s.svr.Get("/packed", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4 * kCap, ' '), "text/plain");
  });
  s.svr.Get("/announced", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kCap + 1, 'x'), "application/octet-stream");
  });
  s.svr.Get("/fits", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kCap, 'x'), "application/octet-stream");
  });
  int port = s.start();
  net::Limits lim = net::kDocumentLimits;
  lim.totalSecs = 120;
  lim.maxBody = kCap;
  for (const char* path : {"/chunked", "/packed", "/announced"}) {
    int before = s.requests();
    std::string out;
    int status = -1;
    EXPECT_FALSE(net::fetch("127.0.0.1", port, path, out, status, lim)) << path;
    EXPECT_EQ(status, 0) << path;
    EXPECT_TRUE(out.empty()) << path;
    EXPECT_EQ(s.requests() - before, 1) << path << ": a capped answer is not fetched again";
  }
  std::string out;
  int status = -1;
  EXPECT_TRUE(net::fetch("127.0.0.1", port, "/fits", out, status, lim));
  EXPECT_EQ(out.size(), kCap);
  // The real limits: a document has tens of megabytes, a download more.
  EXPECT_GE(net::kDocumentLimits.maxBody, size_t(16u << 20));
  EXPECT_TRUE(net::download("127.0.0.1", port, "/chunked", out));
  EXPECT_EQ(out.size(), size_t(40u << 20));
}

TEST(NetGet, RequestsShareOneConnection) {
  LocalHttp s;
  s.svr.Get(R"(/doc/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("doc " + req.matches[1].str(), "text/plain");
  });
  int port = s.start();
  for (int i = 0; i < 6; ++i) {
    std::string out;
    ASSERT_TRUE(net::get("127.0.0.1", port, "/doc/" + std::to_string(i), out));
    EXPECT_EQ(out, "doc " + std::to_string(i));
  }
  EXPECT_EQ(s.requests(), 6);
  EXPECT_EQ(s.connections(), 1);
}

TEST(NetGet, ThreadsTakeTurnsOnTheOneHandle) {
  LocalHttp s;
  s.svr.Get(R"(/doc/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(5000, 'a') + req.matches[1].str(), "text/plain");
  });
  int port = s.start();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        std::string id = std::to_string(t * 100 + i), out;
        if (!net::get("127.0.0.1", port, "/doc/" + id, out) || out != std::string(5000, 'a') + id)
          ++wrong;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A batch sends its requests side by side on its own few connections; the
// answers, which here arrive in reverse order (earlier requests are held
// longer), are handed out by index, failures included, with nothing left
// behind once a batch is gone.
TEST(NetBatch, AnswersSideBySideTakenInOrder) {
  LocalHttp s;
  // A kept-alive connection holds one of the server's workers: with fewer
  // workers than the batch has connections, the server would make some of
  // them wait and close idle ones, and the count below would see reconnects.
  s.svr.new_task_queue = [] { return new httplib::ThreadPool(net::kPoolConnections + 1); };
  std::atomic<int> inFlight{0}, most{0};
  const int n = 24;
  s.svr.Get(R"(/doc/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const int i = std::stoi(req.matches[1].str());
    const int now = ++inFlight;
    for (int m = most.load(); now > m && !most.compare_exchange_weak(m, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * (n - i)));
    --inFlight;
    if (i % 7 == 3) {
      res.status = 404;
      res.set_content("missing " + std::to_string(i), "text/plain");
      return;
    }
    res.set_content("doc " + std::to_string(i), "text/plain");
  });
  const int port = s.start();
  std::vector<std::string> paths;
  for (int i = 0; i < n; ++i) paths.push_back("/doc/" + std::to_string(i));
  {
    net::Batch batch("127.0.0.1", port, paths, 4);
    ASSERT_EQ(batch.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      std::string body;
      const bool ok = batch.take(static_cast<std::size_t>(i), body);
      EXPECT_EQ(ok, i % 7 != 3) << i;
      EXPECT_EQ(body, (i % 7 == 3 ? "missing " : "doc ") + std::to_string(i));
    }
    std::string again = "x";
    EXPECT_FALSE(batch.take(0, again));
    EXPECT_EQ(again, "");
    EXPECT_FALSE(batch.take(static_cast<std::size_t>(n), again));
  }
  EXPECT_EQ(s.requests(), n);  // each once, 404s not retried
  EXPECT_GT(most.load(), 1);
  EXPECT_LE(most.load(), static_cast<int>(net::kPoolConnections));
  EXPECT_LE(s.connections(), static_cast<int>(net::kPoolConnections));

  // A batch dropped before its answers were read sends nothing more.
  s.svr.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    res.set_content("s", "text/plain");
  });
  const int before = s.requests();
  {
    net::Batch dropped("127.0.0.1", port, std::vector<std::string>(200, "/slow"), 8);
  }
  EXPECT_LE(s.requests() - before, static_cast<int>(net::kPoolConnections));

  // Answers waiting to be taken hold at most about `heldMax` bytes: past
  // that only the requests in flight finish, until the reader takes some.
  s.svr.Get(R"(/big/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::string(1000, 'b') + req.matches[1].str(), "text/plain");
  });
  const int start = s.requests();
  std::vector<std::string> big;
  for (int i = 0; i < 100; ++i) big.push_back("/big/" + std::to_string(i));
  net::Batch held("127.0.0.1", port, big, 1000, 3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(s.requests() - start, 3 + static_cast<int>(net::kPoolConnections));
  for (int i = 0; i < 100; ++i) {
    std::string body;
    ASSERT_TRUE(held.take(static_cast<std::size_t>(i), body)) << i;
    ASSERT_EQ(body, std::string(1000, 'b') + std::to_string(i));
  }

  // Answers still arriving count too, each at the most one may grow to: a
  // batch allowed two such answers has two requests under way, not one per
  // connection; and an answer past that size is refused.
  std::atomic<int> under{0}, mostUnder{0};
  s.svr.Get(R"(/sized/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const int now = ++under;
    for (int m = mostUnder.load(); now > m && !mostUnder.compare_exchange_weak(m, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    --under;
    res.set_content(std::string(std::stoul(req.matches[1].str()), 's'), "text/plain");
  });
  std::vector<std::string> sized(12, "/sized/1000");
  sized.push_back("/sized/" + std::to_string(net::kBatchAnswerMax + 1));
  net::Batch capped("127.0.0.1", port, sized, 1000, 2 * net::kBatchAnswerMax);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (std::size_t i = 0; i < sized.size(); ++i) {
    std::string body;
    EXPECT_EQ(capped.take(i, body), i + 1 < sized.size()) << i;
  }
  EXPECT_LE(mostUnder.load(), 2);
}

}  // namespace

// A line that keeps moving just above the minimum speed - 200 MB announced
// at 1,200 bytes/s - would hold a download for two days: the caller's
// deadline ends it, and a stop request ends it within about a second.
TEST(NetDownload, TrickleEndsAtTheDeadlineOrOnAStopRequest) {
  tl::LocalHttp s;
  const size_t announced = 200u << 20;
  s.svr.Get("/trickle", [announced](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(announced, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               if (!sink.is_writable()) return false;
                               const std::string piece(120, 'x');
                               return sink.write(piece.data(), piece.size());
                             });
  });
  const int port = s.start();
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };

  std::string out;
  net::DownloadControl byDeadline;
  byDeadline.deadlineSecs = 2;
  auto start = Clock::now();
  EXPECT_FALSE(net::download("127.0.0.1", port, "/trickle", out, byDeadline));
  const double deadlineTook = seconds(start);
  EXPECT_TRUE(byDeadline.timedOut);
  EXPECT_FALSE(byDeadline.stopped);
  EXPECT_GE(deadlineTook, 1.9);
  EXPECT_LT(deadlineTook, 3.5);
  EXPECT_TRUE(out.empty());

  std::atomic<bool> stop{false};
  net::DownloadControl byStop;
  byStop.stop = &stop;
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop = true;
  });
  start = Clock::now();
  EXPECT_FALSE(net::download("127.0.0.1", port, "/trickle", out, byStop));
  const double stopTook = seconds(start);
  stopper.join();
  EXPECT_TRUE(byStop.stopped);
  EXPECT_FALSE(byStop.timedOut);
  EXPECT_LT(stopTook, 1.8) << "half a second, then at most about one more";
  std::printf("trickle: deadline of 2 s ended it after %.2f s; a stop after 0.5 s ended it after %.2f s\n",
              deadlineTook, stopTook);
}
