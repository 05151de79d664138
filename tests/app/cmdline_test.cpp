/*
 * Checks readCommandLine and frontEndAnswer through a helper that builds a real argv with "prog"
 * in front, so each case lists only what follows the program name. A table of cases pins down both
 * option forms, which value wins, where words go, and the first usage error reported. A second
 * test covers a front end's own flags, and a third captures stdout and stderr to check the exit
 * status and text that frontEndAnswer gives for version, help, errors and the carry-on case.
 */
#include "app/cmdline.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/selfupdate.h"

namespace {

lumo::CommandLine read(std::vector<std::string> args, const std::set<std::string>& flags = {}) {
  // The empty-args cases expect no words, so the prepended "prog" is read as the program name and
  // never as a word.
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  // The pointers point into the strings of the by-value args, which outlive the call below.
  for (auto& a : args) argv.push_back(a.data());
  return lumo::readCommandLine(static_cast<int>(argv.size()), argv.data(), flags);
}

// Empty host or root means "not given": the checks derive hostGiven and rootGiven from emptiness,
// so an empty --root value can only be expected as an error.
struct Case {
  std::vector<std::string> args;
  std::string error;  // empty: reads
  std::string host, root;
  std::vector<std::string> words;
  bool help = false, version = false;
};

TEST(CommandLine, OptionsBothFormsWordsAndUsageErrors) {
  const std::vector<Case> cases = {
      {{}, "", "", "", {}},
      {{"--root", "/games/X-Plane 12", "--host", "h:8443"}, "", "h:8443", "/games/X-Plane 12", {}},
      {{"--root=/games/X-Plane 12", "--host=h"}, "", "h", "/games/X-Plane 12", {}},
      {{"--root=/a", "--root", "/b"}, "", "", "/b", {}},                       // the last one counts
      {{"--root", "--host", "status"}, "", "", "--host", {"status"}},           // a value is a value
      {{"--root=a=b", "x"}, "", "", "a=b", {"x"}},
      // After the command an option is still an option, and never a word.
      {{"preview", "--root", "/x", "LOWI"}, "", "", "/x", {"preview", "LOWI"}},
      {{"status", "--root=/x", "--host", "h"}, "", "h", "/x", {"status"}},
      {{"pick", "1", "--host"}, "--host needs a server (HOST or HOST:PORT)", "", "", {"pick", "1"}},
      {{"undismiss", "-1"}, "unknown option -1", "", "", {"undismiss"}},
      {{"--", "-1", "--root", "x"}, "", "", "", {"-1", "--root", "x"}},     // after "--": words only
      {{"-", "x"}, "", "", "", {"-", "x"}},
      {{"--rot", "/x"}, "unknown option --rot", "", "", {"/x"}},
      {{"-r"}, "unknown option -r", "", "", {}},
      {{"--rootx=/a"}, "unknown option --rootx=/a", "", "", {}},
      {{"--root"}, "--root needs the X-Plane 12 folder", "", "", {}},
      {{"--root="}, "--root needs the X-Plane 12 folder", "", "", {}},
      {{"--root", ""}, "--root needs the X-Plane 12 folder", "", "", {}},       // an unset variable
      {{"--host", "h", "--host"}, "--host needs a server (HOST or HOST:PORT)", "h", "", {}},
      {{"--bad", "--worse"}, "unknown option --bad", "", "", {}},              // the first error
      {{"--help", "--bogus"}, "unknown option --bogus", "", "", {}, true},
      {{"-h"}, "", "", "", {}, true},
      {{"--version", "status"}, "", "", "", {"status"}, false, true},
      {{"status", "--json"}, "unknown option --json", "", "", {"status"}},  // not this front end's
  };
  for (const Case& c : cases) {
    std::string what;
    // Brackets make empty or spaced arguments visible in failure messages, e.g. [--root][] for the
    // unset-variable row.
    for (const auto& a : c.args) what += "[" + a + "]";
    const lumo::CommandLine cl = read(c.args);
    EXPECT_EQ(cl.error, c.error) << what;
    EXPECT_EQ(cl.hostGiven, !c.host.empty()) << what;
    EXPECT_EQ(cl.host, c.host) << what;
    EXPECT_EQ(cl.rootGiven, !c.root.empty()) << what;
    EXPECT_EQ(cl.root, c.root) << what;
    EXPECT_EQ(cl.words, c.words) << what;
    EXPECT_EQ(cl.help, c.help) << what;
    EXPECT_EQ(cl.version, c.version) << what;
  }
}

// A front end's own flags, wherever they stand; other front ends refuse them.
TEST(CommandLine, FrontEndFlags) {
  // Only listed flags are accepted: "--quiet" is allowed but absent, so it stays out of cl.flags,
  // and the repeated "--json" is kept once by the set.
  const lumo::CommandLine cl = read({"--json", "packs", "-q", "--json"}, {"--json", "-q", "--quiet"});
  EXPECT_EQ(cl.error, "");
  EXPECT_EQ(cl.flags, (std::set<std::string>{"--json", "-q"}));
  EXPECT_EQ(cl.words, std::vector<std::string>{"packs"});
  // A flag matches only as a whole word; an "=value" suffix makes it unknown.
  EXPECT_EQ(read({"--json=1"}, {"--json"}).error, "unknown option --json=1");
}

TEST(CommandLine, FrontEndAnswers) {
  const char* usage = "usage: prog\n";
  // The expected version text is the program name and launcher version, then the licence line.
  const std::string version = std::string("prog ") + lumo::kLauncherVersion + "\n" + lumo::kLicenceLine + "\n";
  struct Answer {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // Status is 0 after printing help or version, 2 for a usage error with a hint on stderr, and
  // kCarryOn with no output when the caller should go on.
  const std::vector<Answer> answers = {
      {{"--version"}, 0, version, ""},
      {{"--help"}, 0, "usage: prog\n", ""},
      {{"--bogus", "--version"}, 0, version, ""},  // asked for the version: it gets it
      {{"--bogus"}, 2, "", "prog: unknown option --bogus\nTry 'prog --help'.\n"},
      {{"--root", "/x"}, lumo::kCarryOn, "", ""},
  };
  for (const Answer& a : answers) {
    // Both streams are captured before the call so that nothing it prints reaches the test log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = lumo::frontEndAnswer(read(a.args), "prog", usage);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    // Every row has at least one argument, so args[0] is always there to label a failure.
    EXPECT_EQ(status, a.status) << a.args[0];
    EXPECT_EQ(out, a.out) << a.args[0];
    EXPECT_EQ(err, a.err) << a.args[0];
  }
}

}  // namespace
