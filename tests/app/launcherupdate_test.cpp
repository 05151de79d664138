#include "app/launcherupdate.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/app_fixture.h"
#include "host/selfupdate.h"

namespace {

// A server on 127.0.0.1 that announces 200 MB and sends 120 bytes every
// 100 ms (1,200 bytes/s, just above the transport's minimum speed) until the
// client goes away.
class Trickle {
 public:
  Trickle() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c >= 0) senders_.emplace_back([this, c] { serve(c); });
      }
    });
  }
  ~Trickle() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : senders_) t.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  void serve(int c) {
    std::string request;
    char buf[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 209715200\r\n\r\n";
    bool open = ::send(c, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
    const std::string piece(120, '\x7f');
    while (open && !stop_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      open = ::send(c, piece.data(), piece.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(piece.size());
    }
    ::close(c);
  }
  int fd_ = -1, port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::vector<std::thread> senders_;
};

std::string jobName() {
  std::lock_guard<std::mutex> lock(g_app.mtx);
  return g_app.jobName;
}

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The launcher's own update is a job of its own that gives way: while its
// download trickles, another job starts within about a second; left alone,
// the download is abandoned at its deadline. The running program is never
// touched (the download never completes).
TEST(LauncherUpdateJob, TrickleGivesWayAndEndsAtItsDeadline) {
  tl::resetApp();
  Trickle server;
  ASSERT_GT(server.port(), 0);
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    g_app.host = "127.0.0.1";
    g_app.port = server.port();
  }
  g_launcherDeadlineSecs = 3;
  const std::string path = "/files/xplane-launcher-lin-1.0.2";
  offerLauncher(lumo::Release{"1.0.2", path, "", ""}, path);
  ASSERT_TRUE(startLauncherUpdateIfDue());

  // Progress shows in the job's label.
  const auto started = std::chrono::steady_clock::now();
  while (jobName().find(" of 200 MB") == std::string::npos && since(started) < 3)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(jobName().rfind("updating the launcher to 1.0.2 - ", 0), 0u) << jobName();
  EXPECT_NE(jobName().find(" of 200 MB"), std::string::npos) << jobName();
  EXPECT_TRUE(jobYields());

  // Another button: it waits for the update to give way, not for the download.
  std::atomic<bool> ran{false};
  const auto clicked = std::chrono::steady_clock::now();
  run("restoring", [&ran] { ran = true; });
  const double gaveWayAfter = since(clicked);
  waitForIdle();
  EXPECT_TRUE(ran.load());
  EXPECT_LT(gaveWayAfter, 1.5);
  std::vector<std::string> log = tl::logLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "   The launcher update gave way - it goes on when nothing else runs.");

  // Put off, not failed: it starts again when idle, and the deadline ends it.
  ASSERT_TRUE(startLauncherUpdateIfDue());
  const auto again = std::chrono::steady_clock::now();
  waitForIdle();
  const double deadlineAfter = since(again);
  EXPECT_GE(deadlineAfter, 2.9);
  EXPECT_LT(deadlineAfter, 5.0);
  log = tl::logLines();
  EXPECT_EQ(log.back(), "!! the launcher download took longer than 3 s - gave up; the next start tries again");
  EXPECT_FALSE(startLauncherUpdateIfDue()) << "tried once in this process";
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    EXPECT_FALSE(g_app.launcherUpdated);
  }
  std::printf("trickle: another job started %.2f s after its click; the deadline of 3 s ended the download after %.2f s\n",
              gaveWayAfter, deadlineAfter);
  g_launcherDeadlineSecs = lumo::kLauncherDeadlineSecs;
}

}  // namespace
