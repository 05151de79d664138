// A stop request (the process is ending) during a pass: nothing is started
// that a stop would cut short, and what was written is recorded. The stop
// request is process-wide and never cleared, so each case runs in a child
// process of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "common/stop.h"
#include "pass/pass.h"
#include "world.h"

namespace fs = std::filesystem;
using tlpass::World;

namespace {

// Two files the pass changes: the pack (LOWI, the base map), then the
// global file (EDDF, LZIB).
void twoFileWorld(World& w) {
  w.build({{"Plain Innsbruck", {"LOWI"}}}, {"LZIB", "EDDF", "LOWI"});
  w.serve({});
  w.start();
}

bool has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Ends the child process: 0 when `problems` is empty, else 1 after saying them.
[[noreturn]] void verdict(const std::string& problems) {
  std::fputs(problems.c_str(), stderr);
  std::fflush(stderr);
  _exit(problems.empty() ? 0 : 1);
}

// Asked for while the pass only read (the ORVEL list, the plan): no file
// is touched, and the pass says it stopped.
void stopBeforeTheFirstRewrite() {
  World w;
  twoFileWorld(w);
  const lumo::Geometry maps = w.maps();
  const lumo::PackScan scan = w.scan(maps);
  const auto before = w.snapshot();
  lumo::requestStop();
  const tlpass::PassRun run = w.pass(maps, scan);
  std::string problems;
  if (run.result.ok || !run.result.stopped) problems += "not reported as stopped\n";
  if (w.snapshot() != before) problems += "files changed\n";
  if (fs::exists(w.plugin + "/orvel_manifest.json") || fs::exists(w.plugin + "/tlm_taken.json"))
    problems += "something was recorded\n";
  if (!has(run.lines, "!! stopped before any file was changed")) problems += "no stop line\n";
  verdict(problems);
}

TEST(PassStopDeathTest, StopBeforeTheFirstRewriteChangesNothing) {
  EXPECT_EXIT(stopBeforeTheFirstRewrite(), ::testing::ExitedWithCode(0), "");
}

// Asked for once the first file is rewritten: the second is left as it
// was, the first is recorded in the manifest and the taken record.
void stopBetweenFiles() {
  World w;
  twoFileWorld(w);
  const lumo::Geometry maps = w.maps();
  const lumo::PackScan scan = w.scan(maps);
  const std::string pack = w.packFile("Plain Innsbruck"), global = w.globalFile();
  const std::string globalBytes = tl::readFile(global);
  const tlpass::PassRun run = w.pass(maps, scan, [&](const std::string& line) {
    if (line.rfind("   " + pack + "  - ", 0) == 0) lumo::requestStop();
  });
  std::string problems;
  if (run.result.ok || !run.result.stopped || run.result.files != 1) problems += "not stopped after one file\n";
  if (tl::readFile(global) != globalBytes || fs::exists(global + ".taxilume-orig"))
    problems += "the global file was touched\n";
  if (!fs::exists(pack + ".taxilume-orig")) problems += "the pack was not rewritten\n";
  const std::string manifest = tl::readFile(w.plugin + "/orvel_manifest.json");
  if (manifest.find(pack) == std::string::npos || manifest.find(global) != std::string::npos)
    problems += "the manifest is not the pack alone\n";
  if (!fs::exists(w.plugin + "/tlm_taken.json")) problems += "no taken record\n";
  if (!has(run.lines, "!! stopped: 1 file(s) were suppressed and recorded before the stop; the others were "
                      "not touched"))
    problems += "no stop line\n";
  verdict(problems);
}

TEST(PassStopDeathTest, StopBetweenFilesRecordsWhatWasWritten) {
  EXPECT_EXIT(stopBetweenFiles(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
