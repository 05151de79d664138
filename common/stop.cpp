#include "common/stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace lumo {

namespace {

// A lock-free flag, so that a signal handler may set it.
std::atomic<bool> g_stop{false};

// Never destroyed: a job thread may still leave its phase while the main
// thread runs the static destructors on its way out.
std::mutex& gateMtx() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::condition_variable& gateCv() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}
int g_writers = 0;  // guarded by gateMtx()
bool g_held = false;
// The phases this thread is inside; a nested one neither waits nor counts.
thread_local int t_depth = 0;

}  // namespace

void requestStop() { g_stop.store(true); }

bool stopRequested() { return g_stop.load(); }

WritingPhase::WritingPhase() {
  if (t_depth++ > 0) {
    nested_ = true;
    return;
  }
  std::unique_lock<std::mutex> lock(gateMtx());
  gateCv().wait(lock, [] { return !g_held; });
  ++g_writers;
}

WritingPhase::~WritingPhase() {
  --t_depth;
  if (nested_) return;
  {
    std::lock_guard<std::mutex> lock(gateMtx());
    --g_writers;
  }
  gateCv().notify_all();
}

bool writingNow() {
  std::lock_guard<std::mutex> lock(gateMtx());
  return g_writers > 0;
}

void holdWrites() {
  std::unique_lock<std::mutex> lock(gateMtx());
  g_held = true;
  gateCv().wait(lock, [] { return g_writers == 0; });
}

namespace {

int g_signalPipe[2] = {-1, -1};
std::atomic<int> g_stopSignal{0};

void onStopSignal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  const int saved = errno;
  (void)!::write(g_signalPipe[1], &b, 1);
  errno = saved;
}

}  // namespace

int stopSignal() { return g_stopSignal.load(); }

void finishWritingThenExit(int status) {
  requestStop();
  holdWrites();
  std::fflush(nullptr);
  std::_Exit(status);
}

void endOnStopSignals(std::function<void(int sig)> announce) {
  if (::pipe2(g_signalPipe, O_CLOEXEC) != 0) return;
  std::thread([announce = std::move(announce)] {
    unsigned char sig = 0;
    while (::read(g_signalPipe[0], &sig, 1) < 0 && errno == EINTR) {
    }
    // The job takes no new file from now on and gives up its server requests.
    g_stopSignal.store(sig);
    requestStop();
    if (announce) announce(sig);
    finishWritingThenExit(128 + sig);
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = onStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
}

}  // namespace lumo
