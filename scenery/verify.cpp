/*
 * Builds the verify report from a single Installation. Each scenery-list apt.dat, each backup and
 * each manifest file is judged once through judge; foreign rows and transient files are then added
 * without judging. Each entry takes its 10-character word, the shared wording, the restore action,
 * this root's manifest row count and whether it is a problem, and problems are counted at the end.
 * verifyLines and verifyJson render the same report, and both close with verifySummary.
 */
#include "scenery/verify.h"

#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "scenery/files.h"
#include "scenery/manifest.h"
#include "scenery/restore.h"
#include "scenery/verdict.h"

namespace {

// The 10-character word that heads a verify line.
const char* wordOf(const orvel::FileVerdict& v) {
  // Every word is padded to 10 characters so that the paths line up in verifyLines. The flags
  // split one verdict into two words, such as suppressed and unrecorded.
  switch (v.verdict) {
    case orvel::Verdict::kOriginal: return v.strayMark ? "stray mark" : "original  ";
    case orvel::Verdict::kSuppressed: return v.recorded ? "suppressed" : "unrecorded";
    case orvel::Verdict::kLeftCopy: return "left copy ";
    case orvel::Verdict::kOutdated: return "outdated  ";
    case orvel::Verdict::kForeignBackup: return "unknown   ";
    case orvel::Verdict::kMissing: return "missing   ";
    case orvel::Verdict::kNoBackup: return "no backup ";
    case orvel::Verdict::kOtherInstallation: return "elsewhere ";
    case orvel::Verdict::kGone: return "gone      ";
  }
  return "          ";
}

// An original is a problem only with a stray mark or a leftover record, a suppressed file only
// without a record, and a gone file only while still recorded. Another installation's file never
// is, and every other verdict is.
bool isProblem(const orvel::FileVerdict& v) {
  switch (v.verdict) {
    case orvel::Verdict::kOriginal: return v.strayMark || v.recorded;  // a record or a mark that names nothing
    case orvel::Verdict::kSuppressed: return !v.recorded;
    case orvel::Verdict::kOtherInstallation: return false;
    case orvel::Verdict::kGone: return v.recorded;
    default: return true;
  }
}

}  // namespace

namespace lumo {

VerifyReport verifyScenery(const std::string& root, const std::string& pluginDir) {
  VerifyReport out;
  const orvel::Installation here = orvel::installationOf(root, pluginDir);
  // Counts every row of this root, duplicates included, unlike here.files: three rows for one file
  // give rows 3.
  std::unordered_map<std::string, int> rows;
  for (const auto& row : here.manifest) {
    const std::string f = orvel::rowText(row, "file");
    if (!f.empty() && orvel::rowIsHere(here, f)) ++rows[f];
  }
  std::set<std::string> seen;
  auto add = [&](const std::string& file) {
    // The shared seen set keeps a path listed in the scenery list, the backups and the manifest to
    // one judged entry.
    if (!seen.insert(file).second) return;
    const orvel::FileVerdict v = orvel::judge(here, file);
    VerifyEntry e;
    e.file = file;
    e.word = wordOf(v);
    e.proves = orvel::verdictWord(v);
    e.text = orvel::verdictText(v);
    e.restore = orvel::restoreWould(v);
    const auto n = rows.find(file);
    e.rows = n == rows.end() ? 0 : n->second;
    e.problem = isProblem(v);
    out.entries.push_back(std::move(e));
  };
  for (const auto& p : here.order.files) add(p);
  // Backups cover apt.dat files that are gone and have only their copy left, which the scenery
  // list alone would miss.
  for (const auto& p : here.order.backups) add(p);
  for (const auto& f : here.files) add(f);
  for (const auto& f : here.foreign) {
    // A foreign path already judged above is not listed again. Foreign entries keep problem false
    // and rows 0.
    if (!seen.insert(f).second) continue;
    VerifyEntry e;
    e.file = f;
    e.word = "foreign   ";
    e.proves = "foreign row";
    e.text = "the manifest names " + f + ", which lies outside " + root +
             " - another installation's record (a copied X-Plane folder?)";
    e.restore = "keeps the row and leaves the file alone";
    out.entries.push_back(std::move(e));
  }
  // Transient files are always problems, since restore removes them.
  for (const auto& t : transientFiles(here)) {
    VerifyEntry e;
    e.file = t;
    e.word = "transient ";
    e.proves = "transient left over";
    e.text = t + " is left over from an interrupted run";
    e.restore = "removes it";
    e.problem = true;
    out.entries.push_back(std::move(e));
  }
  for (const auto& e : out.entries)
    if (e.problem) ++out.problems;
  return out;
}

std::string verifySummary(const VerifyReport& report) {
  if (report.consistent())
    return "verify: " + std::to_string(report.entries.size()) + " file(s), all consistent";
  return "verify: " + std::to_string(report.problems) + " problem(s)";
}

std::vector<std::string> verifyLines(const VerifyReport& report) {
  std::vector<std::string> out;
  for (const auto& e : report.entries) {
    // Every entry gets a prefix of 3 characters: "!! " for a problem and three spaces otherwise.
    std::string line = (e.problem ? "!! " : "   ") + e.word + " " + e.file + "  - " + e.proves;
    if (e.rows > 0) line += " (" + std::to_string(e.rows) + " manifest row(s))";
    line += "; restore " + e.restore;
    // Only problems carry the full sentence, which keeps consistent lines short.
    if (e.problem) line += ". " + e.text;
    out.push_back(std::move(line));
  }
  out.push_back(verifySummary(report));
  return out;
}

nlohmann::json verifyJson(const VerifyReport& report) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& e : report.entries)
    entries.push_back({{"file", e.file},
                       {"proves", e.proves},
                       {"text", e.text},
                       {"restore", e.restore},
                       {"rows", e.rows},
                       {"problem", e.problem}});
  // The word is left out of the document; jsonForText handles paths that are not valid UTF-8.
  return jsonForText(nlohmann::json{{"consistent", report.consistent()},
                                    {"problems", report.problems},
                                    {"files", static_cast<int>(report.entries.size())},
                                    {"summary", verifySummary(report)},
                                    {"entries", std::move(entries)}});
}

}  // namespace lumo
