// taxilume-cli: the launcher without its window, for scripted sim starts,
// machines without a desktop, and end-to-end tests.
//
//   taxilume-cli [OPTIONS] COMMAND [ARGS]   (options may also follow the command)
//
// Start-up is the launcher's own (lock, discovery, first log line); each
// command then runs the same job the window's button starts and waits for it.
// Standard output carries only data: the status rows, the pack list, the
// preview's table, or with --json one JSON document (app/report.h). Every
// log line, "!! " line and message goes to standard error as it is appended;
// --quiet keeps only the "!! " lines there. The log's hints name this
// program's commands, not the window's buttons.
//
// Exit status: 0 success; 1 failure (also a --root that is not an X-Plane 12
// folder); 2 usage error, one line naming it on standard error, found before
// anything starts: no lock, no request, no file; 3 another launcher is
// running or holds the X-Plane folder. SIGINT, SIGTERM and SIGHUP end the
// program at once unless a job is writing scenery, the manifest, the taken
// record or the plugin; then it ends as soon as that writing is complete
// (status 130 / 143 / 129). A closed standard output (SIGPIPE ignored) never
// stops a job.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/actions.h"
#include "app/check.h"
#include "app/cmdline.h"
#include "app/launcherupdate.h"
#include "app/packops.h"
#include "app/preview.h"
#include "app/report.h"
#include "app/startup.h"
#include "app/state.h"
#include "app/winrules.h"
#include "host/folderlock.h"
#include "host/selfupdate.h"
#include "packs/choices.h"
#include "net/text.h"
#include "scenery/state.h"
#include "scenery/verify.h"

namespace {

const char* const kProgram = "taxilume-cli";

const char* const kUsage =
    "usage: taxilume-cli [OPTIONS] COMMAND [ARGS]\n"
    "       taxilume-cli help [COMMAND] | --help | --version\n"
    "\n"
    "options, before or after the command (also as --root=DIR, --host=HOST[:PORT]):\n"
    "  --root DIR           the X-Plane 12 folder; without it the launcher's own search\n"
    "  --host HOST[:PORT]   the Taxilume server (port 443 means HTTPS, any other plain HTTP)\n"
    "  --json               status, packs, preview: one JSON document on standard output\n"
    "  -q, --quiet          only warnings and errors on standard error, no progress lines\n"
    "  --without-plugin     suppress (or launch) although the Taxilume plugin is not\n"
    "                       installed: nothing will draw the lights taken out\n"
    "  -h, --help           this text; with a command, that command's help\n"
    "  --version            the version and the licence\n"
    "\n"
    "commands:\n"
    "  status               the launcher's status rows\n"
    "  check                ask the server and match the scenery packs\n"
    "  packs                list the scenery pack airports, with their ROW numbers\n"
    "  pick ROW PUBLISHER   use PUBLISHER's map for ROW's pack (\"\" for the base map)\n"
    "  dismiss ROW          leave ROW's pack out of suppression\n"
    "  undismiss ROW        take ROW's pack back into suppression\n"
    "  suppress             update the maps and suppress the scenery lights\n"
    "  preview [ICAO...]    what suppress would take out, writing nothing\n"
    "  picture ICAO FILE    draw ICAO as the pass sees it into an SVG file\n"
    "  restore              put the original scenery files back\n"
    "  install-plugin [--force]\n"
    "                       install or update the Taxilume plugin; --force also\n"
    "                       installs a release older than the installed one\n"
    "  launch               prepare the scenery and start X-Plane\n"
    "  forget-outdated      delete Taxilume's copies of scenery files that were updated\n"
    "                       since (your current scenery is not touched)\n"
    "  verify [--json]      what the disk proves about every scenery file, reading only;\n"
    "                       exit status 1 when anything is inconsistent\n"
    "  help [COMMAND]       this text, or COMMAND's help\n"
    "\n"
    "Standard output holds only the data; the log goes to standard error.\n"
    "exit status: 0 success, 1 failure, 2 usage error,\n"
    "             3 another launcher is running or holds this X-Plane folder\n";

constexpr size_t kAnyCount = static_cast<size_t>(-1);

// One command: how many arguments it takes, its help, whether --json applies,
// and whether it only looks (needs no lock and writes nothing).
struct CommandSpec {
  const char* name;
  size_t args;
  const char* synopsis;
  const char* help;
  bool json;
  bool lookOnly;
};

const CommandSpec kCommands[] = {
    {"status", 0, "status [--json]",
     "Prints the launcher's status rows: the X-Plane folder, the plugin, the server,\n"
     "the scenery (original or suppressed, and from which map) and the simulator.\n"
     "Asks the server; writes no scenery.\n",
     true, true},
    {"check", 0, "check",
     "Asks the server for the published maps and the newest plugin release, and\n"
     "matches the add-on scenery packs against the maps. Prints no data.\n",
     false, true},
    {"packs", 0, "packs [--json]",
     "Lists the add-on scenery pack airports that have a published map, one row\n"
     "each: ROW, airport, status, the publisher whose map applies, the pack and the\n"
     "publishers offered. pick, dismiss and undismiss take the ROW numbers.\n",
     true, true},
    {"pick", 2, "pick ROW PUBLISHER",
     "Uses PUBLISHER's map for the pack of ROW (see packs); \"\" picks the base map.\n"
     "Saved in the plugin folder; the next suppress uses it.\n",
     false, false},
    {"dismiss", 1, "dismiss ROW", "Leaves the pack of ROW out of suppression (see packs).\n", false, false},
    {"undismiss", 1, "undismiss ROW", "Takes the pack of ROW back into suppression (see packs).\n", false, false},
    {"suppress", 0, "suppress",
     "Updates the published maps, puts back any previous pass, and takes the light\n"
     "runs the plugin draws out of the apt.dat files, keeping a byte-exact backup\n"
     "of each. Refused while X-Plane runs.\n",
     false, false},
    {"preview", kAnyCount, "preview [--json] [ICAO...]",
     "Runs everything suppress does and writes nothing at all: prints per airport\n"
     "the map used, the exclusions, the light runs it would take and the lit\n"
     "stretches it keeps; the log has the pass's own lines and the figures a\n"
     "suppress would report. With ICAO codes, only those airports. Runs beside an\n"
     "open launcher and while X-Plane runs.\n",
     true, true},
    {"picture", 2, "picture ICAO FILE",
     "Draws ICAO as the pass sees it into the SVG file FILE, the one file it writes.\n", false, true},
    {"restore", 0, "restore",
     "Puts the original scenery files back from their backups. Refused while X-Plane\n"
     "runs.\n",
     false, false},
    {"install-plugin", 0, "install-plugin [--force]",
     "Installs or updates the Taxilume plugin from the server. Refused while the\n"
     "scenery is suppressed. A published release older than the installed one is\n"
     "refused, as in the window, unless --force is given.\n",
     false, false},
    {"launch", 0, "launch",
     "Prepares the scenery (a suppress), starts X-Plane in a session of its own,\n"
     "waits up to three minutes for it to come up, and ends.\n",
     false, false},
    {"forget-outdated", 0, "forget-outdated",
     "Deletes Taxilume's copies of scenery files that a scenery update replaced\n"
     "since they were suppressed. Your current scenery is not touched.\n",
     false, false},
    {"verify", 0, "verify [--json]",
     "Reads every apt.dat in scenery order and every manifest row, and prints what\n"
     "the disk proves about each (original, suppressed by this installation,\n"
     "changed since, outdated copy, another installation's row, a transient file\n"
     "left over) and what restore would do with it. The last line is\n"
     "\"verify: N file(s), all consistent\" or \"verify: K problem(s)\". Takes no lock,\n"
     "asks no server and writes nothing; exit status 1 when anything is\n"
     "inconsistent.\n",
     true, true},
    {"help", 1, "help [COMMAND]", "Prints the usage, or COMMAND's help.\n", false, false},
};

const CommandSpec* commandNamed(const std::string& name) {
  for (const CommandSpec& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

int printCommandHelp(const CommandSpec& c) {
  std::printf("usage: taxilume-cli [OPTIONS] %s\n\n%s\noptions: --root DIR, --host HOST[:PORT], --quiet%s; see "
              "taxilume-cli --help\n",
              c.synopsis, c.help, c.json ? ", --json" : "");
  return lumo::kExitOk;
}

bool g_json = false;  // --json: one document on standard output
bool g_quiet = false;

// The reason of the last failure, for the JSON document: the last "!! " line
// of the log or a message of this program. Its own mutex, taken last: the
// echo runs under g_app.mtx, and so do some of the failures.
std::mutex g_errorMtx;
std::string g_lastError;

void noteError(const std::string& why) {
  std::lock_guard<std::mutex> lock(g_errorMtx);
  g_lastError = why;
}

int usage(const std::string& why) { return lumo::usageError(kProgram, why); }

int fail(const std::string& why) {
  std::fprintf(stderr, "taxilume-cli: %s\n", why.c_str());
  noteError(why);
  return lumo::kExitFailed;
}

std::string lastError() {
  std::lock_guard<std::mutex> lock(g_errorMtx);
  return g_lastError;
}

void printData(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

struct Command {
  std::string name;
  std::vector<std::string> args;
};

// Commands that write into the X-Plane folder: each holds its lock
// (host/folderlock.h) from start to end, and refuses with status 3 when
// another launcher keeps it. The per-user lock is left to what writes the
// user's own files (the remembered folder, a self-update); commands that
// only look take neither, so they run beside an open window or a writing
// command.
const std::set<std::string> kWriters = {"suppress", "restore", "install-plugin", "pick",
                                        "dismiss", "undismiss", "forget-outdated", "launch"};

// Suppressing takes the simulator's own taxiway lights out; without the
// plugin nothing draws them, so that is done only when asked for outright.
bool g_withoutPlugin = false;

bool pluginOrConsent() {
  std::lock_guard<std::mutex> lock(g_app.mtx);
  if (g_app.pluginInstalled || g_withoutPlugin) return true;
  g_app.sayLocked(
      "!! the Taxilume plugin is not installed: suppressing would take out the taxiway lights with nothing to "
      "draw them - run taxilume-cli install-plugin first, or add --without-plugin to go on anyway");
  return false;
}

// Runs fn as the job `name` and waits for it, refresh included.
void runJob(const char* name, std::function<void()> fn) {
  run(name, std::move(fn));
  waitForIdle();
}

// The status rows, as the window words them.
void printStatus() {
  const lumo::StatusReport report = lumo::statusReport();
  if (g_json) return printData(lumo::jsonText(lumo::statusJson(report)));
  printData(lumo::statusText(report));
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Parses a 1-based row number; 0 when it is not one.
size_t rowNumber(const std::string& s) {
  if (s.empty() || s.size() > 9) return 0;
  for (char c : s)
    if (c < '0' || c > '9') return 0;
  return static_cast<size_t>(std::strtoul(s.c_str(), nullptr, 10));
}

bool scanReady(std::string& why) {
  std::lock_guard<std::mutex> lock(g_app.mtx);
  if (g_app.root.empty())
    why = "X-Plane 12 was not found - give its folder with --root";
  else if (!g_app.mapsLoaded)
    why = "no published maps - the scenery packs were not matched";
  return why.empty();
}

// pick / dismiss / undismiss: the pack list's operations on a fresh scan.
int packChoice(const Command& cmd) {
  const size_t row = rowNumber(cmd.args[0]);
  runJob("checking", actionStartup);
  std::string why;
  if (!scanReady(why)) return fail(why);

  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    const size_t rows = g_app.scan.rows.size();
    if (row == 0 || row > rows)
      return usage("no row " + cmd.args[0] + " - `packs` lists " + std::to_string(rows) + " row(s)");
    const lumo::PackRow& r = g_app.scan.rows[row - 1];
    if (cmd.name == "pick" && !cmd.args[1].empty()) {
      bool offered = false;
      for (const auto& p : r.publishers) offered = offered || p == cmd.args[1];
      if (!offered)
        return usage("row " + cmd.args[0] + " (" + r.icao + ") offers no map from \"" + cmd.args[1] +
                     "\"; offered: " + (r.publishers.empty() ? "none" : joined(r.publishers)) +
                     "; \"\" picks the base map");
    }
  }

  // The operations log their own outcome.
  if (cmd.name == "pick") return pickPack(row - 1, cmd.args[1]) ? 0 : 1;
  return setPackDismissed(row - 1, cmd.name == "dismiss") ? 0 : 1;
}

// The X-Plane folder and its plugin folder; false when none was found.
bool xplaneFolders(std::string& root, std::string& pluginDir) {
  std::lock_guard<std::mutex> lock(g_app.mtx);
  root = g_app.root;
  pluginDir = g_app.pluginDir;
  return !root.empty();
}

// The window's "Delete the old copies": the copies go, the scenery stays.
int forgetOutdated() {
  std::string root, pluginDir;
  if (!xplaneFolders(root, pluginDir)) return fail("X-Plane 12 was not found - give its folder with --root");
  runJob("clearing old copies", jobDeleteOldCopies);
  // Success is what the disk says afterwards, not what the job meant to do.
  const std::vector<std::string> left = lumo::staleBackups(root, pluginDir);
  for (const std::string& path : left) g_app.say("!! could not delete " + path + ".taxilume-orig");
  return left.empty() ? 0 : 1;
}

// Reads only: no job, no lock, no request. The last line is the one a
// script tests; the status is 1 when anything is inconsistent.
int verifyScenery() {
  std::string root, pluginDir;
  if (!xplaneFolders(root, pluginDir)) return fail("X-Plane 12 was not found - give its folder with --root");
  const lumo::VerifyReport report = lumo::verifyScenery(root, pluginDir);
  if (g_json) {
    printData(lumo::jsonText(lumo::verifyReportJson(report)));
  } else {
    std::string text;
    for (const std::string& line : lumo::verifyLines(report)) text += net::printable(line, line.size() + 64) + "\n";
    printData(text);
  }
  return report.consistent() ? 0 : 1;
}

// SIGINT, SIGTERM and SIGHUP end the program once any writing is complete.
void watchStopSignals() {
  lumo::endOnStopSignals([](int) {
    if (writingNow()) g_app.say("Stopping as soon as the files being written are complete...");
  });
  // A closed output (`| head`) never stops a pass: later lines are dropped.
  signal(SIGPIPE, SIG_IGN);
}

void printPacks(bool ok, const std::string& error) {
  lumo::PackScan scan;
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    if (ok) scan = g_app.scan;
  }
  if (g_json) return printData(lumo::jsonText(lumo::packsJson(scan, ok, error)));
  if (!ok) return;
  printData(lumo::packsText(scan));
  if (scan.rows.empty() && !g_quiet) std::fputs("no add-on scenery pack defines a published airport\n", stderr);
}

int preview(const Command& cmd) {
  lumo::PreviewReport report;
  // files stays -1 when the preview stopped before its pass ran.
  lumo::PassResult pass;
  pass.files = -1;
  runJob("previewing", [&] { report.ok = doPreview(cmd.args, &pass); });
  report.passRan = pass.files >= 0;
  report.summary = pass;
  report.airports = lumo::previewedRows();
  if (!report.ok) report.error = lastError();
  printData(g_json ? lumo::jsonText(lumo::previewJson(report)) : lumo::previewText(report));
  return report.ok ? 0 : 1;
}

// The document a --json command prints when it could not run at all (a
// --root that is not X-Plane): its usual shape, with "ok" false.
void printFailedDocument(const std::string& name) {
  const std::string why = lastError();
  if (name == "status") printData(lumo::jsonText(lumo::statusJson(lumo::statusReport(), false, why)));
  if (name == "packs") printPacks(false, why);
  if (name == "verify") printData(lumo::jsonText(lumo::verifyReportJson(lumo::VerifyReport{}, false, why)));
  if (name == "preview") {
    lumo::PreviewReport report;
    report.error = why;
    printData(lumo::jsonText(lumo::previewJson(report)));
  }
}

int execute(const Command& cmd, bool force) {
  const std::string& c = cmd.name;
  if (c == "status") {
    runJob("checking", actionCheck);
    printStatus();
    return 0;
  }
  if (c == "check" || c == "packs") {
    runJob("checking", actionStartup);
    std::string why;
    const bool ready = scanReady(why);
    if (!ready) fail(why);
    if (c == "packs") printPacks(ready, why);
    return ready ? 0 : 1;
  }
  if (c == "preview") return preview(cmd);
  if (c == "pick" || c == "dismiss" || c == "undismiss") return packChoice(cmd);
  if (c == "forget-outdated") return forgetOutdated();
  if (c == "verify") return verifyScenery();

  bool ok = false;
  if (c == "suppress") {
    if (!pluginOrConsent()) return 1;
    runJob("suppressing", [&ok] { ok = doSuppress(); });
    return ok ? 0 : 1;
  }
  if (c == "picture") {
    runJob("drawing", [&ok, &cmd] { ok = doPicture(cmd.args[0], cmd.args[1]); });
    return ok ? 0 : 1;
  }
  if (c == "restore") {
    runJob("restoring", [&ok] { ok = doRestore(); });
    return ok ? 0 : 1;
  }
  if (c == "install-plugin") {
    runJob("checking", actionCheck);
    bool installed = false;
    {
      std::lock_guard<std::mutex> lock(g_app.mtx);
      if (g_app.root.empty()) return fail("X-Plane 12 was not found - give its folder with --root");
      if (!g_app.latestKnown) return fail("the server did not say which plugin release is current");
      installed = g_app.pluginInstalled;
    }
    runJob(installed ? "updating the plugin" : "installing the plugin", [&ok, force] { ok = installLatestPlugin(force); });
    return ok ? 0 : 1;
  }
  // launch: the window offers it only with a folder, the plugin, and no sim.
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    if (g_app.root.empty()) return fail("X-Plane 12 was not found - give its folder with --root");
    if (g_app.xplaneRunning) {
      g_app.sayLocked("!! X-Plane is running. Close it first.");
      return 1;
    }
  }
  if (!pluginOrConsent()) return 1;
  runJob("preparing and launching", [&ok] { ok = doLaunch(); });
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const lumo::CommandLine options = lumo::readCommandLine(argc, argv, {"--json", "--quiet", "-q", "--force", "--without-plugin"});
  g_withoutPlugin = options.flags.count("--without-plugin") > 0;
  // help COMMAND and COMMAND --help: that command's help.
  if (!options.version && !options.words.empty() && (options.help || options.words[0] == "help")) {
    const bool helpWord = options.words[0] == "help";
    if (helpWord && options.words.size() == 1) {
      std::fputs(kUsage, stdout);
      return lumo::kExitOk;
    }
    const std::string& name = options.words[helpWord ? 1 : 0];
    if (helpWord && options.words.size() > 2) return usage("help takes one command");
    if (const CommandSpec* spec = commandNamed(name)) return printCommandHelp(*spec);
    if (!helpWord) return usage("unknown command " + name);
    return usage("no command " + name + " to help with");
  }
  const int answered = lumo::frontEndAnswer(options, kProgram, kUsage);
  if (answered != lumo::kCarryOn) return answered;
  if (options.words.empty()) return usage("no command given");
  Command cmd{options.words[0], {options.words.begin() + 1, options.words.end()}};
  const CommandSpec* spec = commandNamed(cmd.name);
  if (!spec) return usage("unknown command " + cmd.name);
  if (spec->args != kAnyCount && cmd.args.size() != spec->args)
    return usage(cmd.name + " takes " + std::to_string(spec->args) + " argument(s), not " +
                 std::to_string(cmd.args.size()));
  g_json = options.flags.count("--json") > 0;
  g_quiet = options.flags.count("--quiet") + options.flags.count("-q") > 0;
  if (g_json && !spec->json) return usage(cmd.name + " has no --json output");
  // install-plugin --force: also a release older than the installed one.
  const bool force = options.flags.count("--force") > 0;
  if (force && cmd.name != "install-plugin") return usage("--force goes with install-plugin only");
  // A row is a number whatever the scan finds; a malformed one is turned
  // away before the server is asked anything.
  if ((cmd.name == "pick" || cmd.name == "dismiss" || cmd.name == "undismiss") && rowNumber(cmd.args[0]) == 0)
    return usage("ROW must be a row number from `taxilume-cli packs` (1, 2, ...), not \"" + cmd.args[0] + "\"");

  // Every line, as it is appended and in order, past the log's cap too, on
  // standard error: standard output is the data's alone. --quiet keeps the
  // warnings and errors.
  setLogEcho([](const std::string& line) {
    const bool problem = line.rfind("!", 0) == 0;
    if (problem) noteError(line.rfind("!! ", 0) == 0 ? line.substr(3) : line);
    if (g_quiet && !problem) return;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
  });
  // This program is not the launcher build the server publishes.
  g_app.checkSelfUpdate = false;
#ifdef TL_TEST_LAUNCH_POLL_MS
  // Test builds only: the launch wait's time-out path in seconds, not minutes.
  g_app.launchWait.pollMs = TL_TEST_LAUNCH_POLL_MS;
#endif

  // The log's hints name this program's commands, not the window's buttons.
  g_app.words.pointAtRoot = "Use --root DIR to point at it.";
  g_app.words.packList = "taxilume-cli packs lists them";
  g_app.words.suppress = "Run taxilume-cli suppress";
  g_app.words.restore = "Run taxilume-cli restore";

  watchStopSignals();
  bool rootRefused = false;
  const int rc = startupCore(options, &rootRefused, nullptr, spec->lookOnly);
  // Start-up answers 0 when another launcher holds the lock: right for the
  // window, where the one already open carries on, but a script asked for
  // work that was not done, and must tell that from success and failure.
  if (rc != kStartupGoOn) return rc == 0 ? lumo::kExitLocked : rc;
  confirmTrial();  // holding the lock with its options read: up
  if (rootRefused) {
    if (g_json) printFailedDocument(cmd.name);
    std::fflush(stdout);
    std::_Exit(lumo::kExitFailed);
  }

  lumo::FolderLock folder;
  std::string root;
  {
    std::lock_guard<std::mutex> lock(g_app.mtx);
    root = g_app.root;
  }
  if (kWriters.count(cmd.name) && !root.empty()) {
    std::string message;
    bool busy = false;
    if (!folder.take(root, message, busy)) {
      g_app.say("!! " + message);
      std::fflush(stdout);
      std::_Exit(busy ? lumo::kExitLocked : lumo::kExitFailed);
    }
  }
  const int status = execute(cmd, force);
  // A job a signal stopped ends as that signal says, whatever the job made
  // of being stopped; the watcher may not have got there first.
  if (const int sig = lumo::stopSignal()) lumo::finishWritingThenExit(128 + sig);
  std::fflush(stdout);
  // A job thread may still be unwinding; leave without running destructors
  // under it.
  std::_Exit(status);
}
