/*
 * Single-file wrappers: recordPass loads the manifest, adds rows and saves it in one go; ourMark
 * prefers the file's own cut mark over the manifest's; restoreFile restores one path as this
 * installation.
 */
#include "support/records.h"

#include <nlohmann/json.hpp>

#include "scenery/manifest.h"
#include "scenery/restore.h"
#include "scenery/verdict.h"

namespace tl {

bool recordPass(const std::string& pluginDir, const std::string& file, const std::vector<std::string>& icaos,
                const std::string& sig, const char* owner, bool quitRestore, std::string& error) {
  nlohmann::json m = orvel::loadManifest(pluginDir);
  orveldb::recordRows(m, file, icaos, sig, owner, quitRestore);
  return orvel::saveManifest(pluginDir, m, error);
}

orvel::CutMark ourMark(const std::string& pluginDir, const std::string& aptPath) {
  const orvel::CutMark m = orvel::readCutMark(aptPath);
  // The manifest is loaded only when the mark read beside the apt.dat is not valid.
  if (m.valid) return m;
  return orvel::manifestMark(orvel::loadManifest(pluginDir), aptPath);
}

orvel::OpResult restoreFile(const std::string& path, const std::string& pluginDir) {
  orvel::Installation here = orvel::installationOf("", pluginDir);
  // One path goes in, so its result is taken from the front.
  return orvel::restoreFiles(here, {path}).front();
}

}  // namespace tl
