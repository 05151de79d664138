// What the disk proves about an installation's scenery files, for a script
// or a user who wants to know before anything is touched
// ("taxilume-cli verify").
//
// verifyScenery walks every apt.dat of the scenery list in scenery order
// (the files whose apt.dat is gone and only the backup is left included),
// then every manifest file not met that way, then the transient files an
// interrupted run left behind. Each file is judged once, by orvel::judge -
// the judgement the pass, the preview, restore and the status use - and
// gets what the disk proves, the sentence for that, what restore would do
// with it, and whether it is a problem: anything but an original, a file
// suppressed by this installation with its record, or a file (or a
// manifest row) of another installation.
//
// It only reads: no lock, no write, no request. Nothing throws.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace lumo {

struct VerifyEntry {
  std::string file;     // the apt.dat, or the transient file
  std::string word;     // 10 characters heading its line: "original  ", "suppressed", "foreign   ", ...
  std::string proves;   // "original", "suppressed by this installation", "foreign row", ...
  std::string text;     // the one sentence for that state (orvel::verdictText)
  std::string restore;  // what restore would do with it
  int rows = 0;         // this installation's manifest rows of the file
  bool problem = false;
};

struct VerifyReport {
  std::vector<VerifyEntry> entries;  // in the order above
  int problems = 0;
  bool consistent() const { return problems == 0; }
};

// root ends in "/"; pluginDir holds the manifest.
VerifyReport verifyScenery(const std::string& root, const std::string& pluginDir);

// One line per entry - "   " (or "!! " for a problem) + a 10-character word
// + the path + "  - " + the sentence + "; restore " + what it would do -
// then the closing line.
std::vector<std::string> verifyLines(const VerifyReport& report);

// The closing line a script tests: "verify: N file(s), all consistent" or
// "verify: K problem(s)".
std::string verifySummary(const VerifyReport& report);

// The report as a document:
//   {"consistent": bool, "problems": K, "files": N, "summary": "verify: ...",
//    "entries": [{"file": path, "proves": words, "text": sentence,
//                 "restore": what restore would do, "rows": n, "problem": bool}, ...]}
// Paths that are not valid UTF-8 use the reversible encoding of
// common/jsontext.h.
nlohmann::json verifyJson(const VerifyReport& report);

}  // namespace lumo
