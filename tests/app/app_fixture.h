// Shared set-up for the app tests: g_app is one process-wide record, so every
// test starts from a clean copy of it and waits for any job it started.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/check.h"
#include "app/state.h"

namespace tl {

inline void resetApp() {
  waitForIdle();
  setLogEcho(nullptr);
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    g_app.state() = {};
  }
  g_app.quitRequested = false;
}

inline std::vector<std::string> logLines() {
  std::lock_guard<std::mutex> lock(g_app.mtx);
  return g_app.log;
}

}  // namespace tl
