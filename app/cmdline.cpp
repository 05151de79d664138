/*
 * Turns argv into a CommandLine, sorting each argument into a word, a front-end flag,
 * --help/--version, or a --host/--root value given separately or after "=". Parsing keeps going
 * after a bad argument but keeps only the first error. frontEndAnswer then turns the result into
 * an exit status, or kCarryOn.
 */
#include "app/cmdline.h"

#include <cstdio>

#include "host/selfupdate.h"

namespace lumo {

namespace {

// "--root" or "--root=..." names the option `name`.
bool isOption(const std::string& arg, const char* name, std::string& inline_, bool& hasInline) {
  const std::string n = name;
  if (arg == n) {
    hasInline = false;
    return true;
  }
  // The size check keeps arg[n.size()] in range. "--rooted" is not a match, and "--root=" gives an
  // empty inline value, which is rejected later.
  if (arg.size() > n.size() && arg.compare(0, n.size(), n) == 0 && arg[n.size()] == '=') {
    inline_ = arg.substr(n.size() + 1);
    hasInline = true;
    return true;
  }
  return false;
}

}  // namespace

CommandLine readCommandLine(int argc, char** argv, const std::set<std::string>& frontEndFlags) {
  CommandLine cl;
  // i is declared outside the loop so that the loop after it carries on from just past "--".
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i] ? argv[i] : "";
    if (a == "--") {
      ++i;
      break;
    }
    // A lone "-" is a word, as it is for most programs.
    if (a.size() < 2 || a[0] != '-') {
      cl.words.push_back(a);
      continue;
    }
    // Front-end flags are checked before --help and --version, so a front end that names either
    // one in frontEndFlags takes it over.
    if (frontEndFlags.count(a)) {
      cl.flags.insert(a);
      continue;
    }
    if (a == "--help" || a == "-h") {
      cl.help = true;
      continue;
    }
    if (a == "--version") {
      cl.version = true;
      continue;
    }
    std::string value;
    bool inlineValue = false;
    const bool host = isOption(a, "--host", value, inlineValue);
    const bool root = !host && isOption(a, "--root", value, inlineValue);
    if (!host && !root) {
      // The first error wins. Later arguments are still read, so a --help anywhere on the line
      // still answers before the error.
      if (cl.error.empty()) cl.error = "unknown option " + a;
      continue;
    }
    const char* what = host ? "--host needs a server (HOST or HOST:PORT)" : "--root needs the X-Plane 12 folder";
    if (!inlineValue) {
      if (i + 1 >= argc) {
        if (cl.error.empty()) cl.error = what;
        continue;
      }
      // The next argument is taken as it stands, even if it starts with "-": "--root --host" sets
      // root to "--host".
      value = argv[++i];
    }
    // An empty value is a script's unset variable, not a wish to search.
    if (value.empty()) {
      if (cl.error.empty()) cl.error = what;
      continue;
    }
    (host ? cl.hostGiven : cl.rootGiven) = true;
    (host ? cl.host : cl.root) = value;
  }
  // After "--", every argument is a word, even "-x".
  for (; i < argc; ++i) cl.words.push_back(argv[i] ? argv[i] : "");
  return cl;
}

int usageError(const char* program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", program, why.c_str(), program);
  return kExitUsage;
}

int frontEndAnswer(const CommandLine& cl, const char* program, const char* usage) {
  if (cl.version) {
    std::printf("%s %s\n%s\n", program, kLauncherVersion, kLicenceLine);
    return kExitOk;
  }
  if (cl.help) {
    std::fputs(usage, stdout);
    return kExitOk;
  }
  if (!cl.error.empty()) return usageError(program, cl.error);
  return kCarryOn;
}

}  // namespace lumo
