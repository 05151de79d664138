/*
 * Finds the X-Plane 12 folder by probing, in order, the launcher's own folder and the four above
 * it, the remembered xproot.txt, the lines of X-Plane's install record, then each Steam library.
 * The first candidate that looksLikeXPlane accepts is returned, and every place examined is
 * appended to a per-process list that findRoot empties first. The rest of the file supports that
 * search and the Browse job. It explains rejections, canonicalises and remembers a root, and runs
 * zenity or kdialog through the shell.
 */
#include "host/discover.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/paths.h"
#include "host/paths.h"
#include "host/xplane.h"

namespace fs = std::filesystem;

namespace lumo {

namespace {

void trimTrailing(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
}

// The launcher's own folder, from /proc/self/exe; "." when it cannot be told.
std::string ownFolder() {
  char buf[4096];
  // readlink does not add a NUL, so only the n bytes it returned are used.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const std::string exe = slashes(std::string(buf, static_cast<size_t>(n)));
  const size_t cut = exe.rfind('/');
  return cut == std::string::npos ? std::string(".") : exe.substr(0, cut);
}

// Picker outcome for one command.
enum class Pick { Next, Done };

// Next means the next picker should be tried: popen failed, the status was lost, or the shell
// answered 127. Done means the program ran, and any other non-zero exit or a signal counts as a
// cancel that leaves picked empty.
Pick runPicker(const char* command, std::string& picked) {
  FILE* pipe = popen(command, "r");
  if (!pipe) return Pick::Next;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  const int status = pclose(pipe);
  if (status == -1) return Pick::Next;
  if (WIFSIGNALED(status)) return Pick::Done;
  if (!WIFEXITED(status)) return Pick::Next;
  const int code = WEXITSTATUS(status);
  if (code == 127) return Pick::Next;  // the shell found no such program
  if (code != 0) return Pick::Done;    // cancelled
  trimTrailing(out);
  // For example, the output "/home/u/X-Plane 12\n" becomes "/home/u/X-Plane 12/".
  if (!out.empty()) picked = withSlash(slashes(out));
  return Pick::Done;
}

}  // namespace

std::vector<std::string>& findRootProbed() {
  static std::vector<std::string> probed;
  return probed;
}

bool hasControlChar(const std::string& path) {
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

bool looksLikeXPlane(const std::string& folder) {
  // Such a path could not be remembered whole (xproot.txt is one line) nor
  // shown truly; it is never taken, wherever it comes from.
  if (hasControlChar(folder)) return false;
  // The trailing slash lets each mark be appended directly, and one existing mark is enough.
  const std::string f = withSlash(folder);
  for (const char* mark : {kXPlaneVersionFile, "X-Plane.exe", "X-Plane.app", kXPlaneExe})
    if (exists(f + mark)) return true;
  return false;
}

std::string whyNotXPlane(const std::string& folder) {
  std::string path = folder;  // without the slash, so that a file reads as a file
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st {};
  // Any stat failure, not only a missing path, reads to the user as "no such folder".
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return "there is no such folder";
  if (!S_ISDIR(st.st_mode)) return "that is a file, not a folder";
  return std::string("that folder holds no X-Plane 12 (no ") + kXPlaneVersionFile + ", no " + kXPlaneExe + ")";
}

void addSteamRoot(const std::string& candidate, std::vector<std::string>& roots) {
  if (candidate.empty()) return;
  std::string root = slashes(candidate);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The root is added only when it exists and is not listed yet; its vdf is read only when the
  // root was new.
  if (!exists(root)) return;
  for (const std::string& r : roots)
    if (r == root) return;
  roots.push_back(root);

  std::ifstream vdf(withSlash(root) + "steamapps/libraryfolders.vdf", std::ios::binary);
  if (!vdf) return;
  std::string line;
  while (std::getline(vdf, line)) {
    const size_t key = line.find("\"path\"");
    if (key == std::string::npos) continue;
    // key + 6 skips the six characters of "path" with its quotes; the value is the next quoted
    // text.
    const size_t open = line.find('"', key + 6);
    if (open == std::string::npos) continue;
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos) continue;
    std::string value;
    for (size_t i = open + 1; i < close; ++i) {
      // A run of backslashes (the file escapes each one as two) is one.
      if (line[i] == '\\' && i > open + 1 && line[i - 1] == '\\') continue;
      value += line[i] == '\\' ? '/' : line[i];
    }
    bool known = false;
    for (const std::string& r : roots) known = known || r == value;
    // Library paths are listed unchecked; findRoot tests each through looksLikeXPlane.
    if (!known) roots.push_back(value);
  }
}

std::string findRoot(const std::string& explicitRoot) {
  std::vector<std::string>& probed = findRootProbed();
  probed.clear();
  // An explicit root is neither checked nor recorded in the probed list.
  if (!explicitRoot.empty()) return withSlash(slashes(explicitRoot));

  // Beside the launcher and up to four folders above it; the file-system
  // root itself is never examined.
  std::string folder = ownFolder();
  // Up to five folders are examined: the own folder and four parents. For "/opt/a", cutting at
  // position 0 leaves an empty string, so "/" itself is never examined.
  for (int i = 0; i < 5; ++i) {
    if (folder.empty()) break;
    probed.push_back("beside the launcher: " + folder);
    if (looksLikeXPlane(folder)) return withSlash(folder);
    const size_t cut = folder.rfind('/');
    if (cut == std::string::npos) break;
    folder.erase(cut);
  }

  const std::string config = configDir();
  if (!config.empty()) {
    const std::string file = config + "/xproot.txt";
    probed.push_back("remembered (" + file + ")");
    std::ifstream in(file, std::ios::binary);
    std::string line;
    // Only the first line of xproot.txt counts.
    if (in && std::getline(in, line)) {
      const std::string root = withSlash(slashes(line));
      if (looksLikeXPlane(root)) return root;
    }
  }

  const std::string home = homeDir();
  if (!home.empty()) {
    std::vector<std::string> candidates;
    std::ifstream in(home + kInstallRecord, std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
      trimTrailing(line);
      if (line.empty()) continue;
      candidates.push_back(withSlash(slashes(line)));
    }
    // The whole record is read first, then its lines are probed in file order.
    for (const std::string& c : candidates) {
      probed.push_back("X-Plane's install record: " + c);
      if (looksLikeXPlane(c)) return c;
    }

    std::vector<std::string> steam;
    for (const std::string& suffix :
         {std::string("/.steam/steam"), std::string("/.steam/root"), std::string("/.local/share/Steam"),
          std::string("/.var/app/") + kSteamFlatpakId + "/.local/share/Steam"})
      addSteamRoot(home + suffix, steam);
    for (const std::string& lib : steam) {
      const std::string c = withSlash(lib) + "steamapps/common/X-Plane 12/";
      probed.push_back("Steam library: " + c);
      if (looksLikeXPlane(c)) return c;
    }
  }

  // The placeholder line appears only when nothing at all was examined.
  if (probed.empty()) probed.push_back(kNothingProbed);
  return {};
}

std::string canonicalRoot(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  const fs::path canon = fs::weakly_canonical(fs::path(path), ec);
  // On failure the path is returned as given, without a trailing slash added.
  if (ec || canon.empty()) return path;
  return withSlash(slashes(canon.string()));
}

bool rememberRoot(const std::string& root, std::string& error) {
  // The check runs before writing because xproot.txt is read back as a single line.
  if (hasControlChar(root)) {
    error = std::string("the folder's path ") + kControlInPath;
    return false;
  }
  return writeConfigText("xproot.txt", root, error);
}

bool browseForRoot(std::string& folder, std::string& error, const std::string& startIn) {
  // The picker opens in that folder (or the home folder), not on its own
  // "Recent" list. Quoted for the shell, whatever the folder's name holds.
  std::string start = startIn.empty() ? homeDir() : startIn;
  while (start.size() > 1 && start.back() == '/') start.pop_back();
  std::string quoted = "'";
  // Each ' becomes '\'' (close, escaped quote, reopen). For example, Bob's becomes 'Bob'\''s'.
  for (char c : start) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  // For zenity the closing quote is dropped and "/'" appended, so the folder name ends in a slash
  // inside the quotes.
  const std::string pickers[] = {
      "zenity --file-selection --directory --filename=" + quoted.substr(0, quoted.size() - 1) +
          "/' --title=\"Where is X-Plane 12?\" 2>/dev/null",
      "kdialog --getexistingdirectory " + quoted + " --title \"Where is X-Plane 12?\" 2>/dev/null",
  };
  for (const std::string& command : pickers) {
    std::string picked;
    // The first picker that runs decides, even on a cancel with empty picked; kdialog is tried
    // only when zenity could not run.
    if (runPicker(command.c_str(), picked) == Pick::Done) {
      folder = picked;
      return true;
    }
  }
  // This is reached only when every picker answered Next.
  error =
      "no folder picker on this system (install zenity or kdialog) - start the launcher with "
      "--root \"/path/to/X-Plane 12\" instead";
  return false;
}

}  // namespace lumo
