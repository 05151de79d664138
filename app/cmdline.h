// The options both front ends take, read the way command-line programs are
// expected to read them.
//
//   --root DIR | --root=DIR        the X-Plane 12 folder
//   --host H[:P] | --host=H[:P]    the server (port 443 means HTTPS)
//   --help | -h, --version
//
// Options may stand anywhere, before or after the command, the way scripts
// write them ("status --root DIR"); every other argument, and everything
// after a "--", is a word: the command of taxilume-cli and its arguments, in
// order. Anything else that starts with "-" is a usage error, and so is an
// option without its value: a mistyped option must not quietly start the
// launcher on some other folder or server, nor be taken as an airport code.
// A front end names the further flags (options without a value) it takes.
//
// Calling order: readCommandLine(argc, argv) first thing in main, then
// frontEndAnswer(); when that returns kCarryOn, start-up takes the options
// (startupCore). Nothing here throws or touches g_app.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace lumo {

struct CommandLine {
  std::string error;  // a usage error ("unknown option --rot"); empty when the line reads
  bool help = false;
  bool version = false;
  bool hostGiven = false, rootGiven = false;
  std::string host, root;          // the last value given for each
  std::vector<std::string> words;  // the command and its arguments, as given
  std::set<std::string> flags;     // the front end's own flags that were given
};

CommandLine readCommandLine(int argc, char** argv, const std::set<std::string>& frontEndFlags = {});

constexpr int kCarryOn = -1;

// The exit statuses both front ends share.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitLocked = 3;  // another launcher holds the X-Plane folder

// What a front end answers before it starts: for --version, "program
// version" and the licence line (host/selfupdate.h) on standard output (0); for --help, `usage`
// on standard output (0); for a usage error, the two lines of usageError (2).
// kCarryOn otherwise. --version and --help win over a usage error.
int frontEndAnswer(const CommandLine& cl, const char* program, const char* usage);

// Prints "program: why" and "Try 'program --help'." on standard error - one
// line naming the problem, not the whole usage, which would bury it in a
// script's log; returns 2, the usage-error exit status.
int usageError(const char* program, const std::string& why);

}  // namespace lumo
