// Finding the X-Plane 12 folder (the root): without asking the user, from the
// launcher's own folder and those above it, the remembered root, X-Plane's
// install record and the Steam libraries; or with the desktop's folder
// picker when the user presses "Browse...".
//
// Calling order: start-up calls findRoot once, passes the result through
// canonicalRoot and, when not empty, rememberRoot. The window shows
// findRootProbed() (every place examined, in order) while no root is known.
// The Browse job calls browseForRoot, then canonicalRoot and looksLikeXPlane,
// then rememberRoot for an accepted folder.
//
// Failure: nothing here throws or logs. Unreadable files are skipped, folders
// that are not X-Plane are passed over, an empty string means "no root". The
// only messages are browseForRoot's, when no picker program could be run,
// and rememberRoot's, when the file could not be written.
#pragma once

#include <string>
#include <vector>

namespace lumo {

// Steam's Flatpak application id; its data folder is the fourth Steam root.
constexpr const char* kSteamFlatpakId = "com.valvesoftware.Steam";

// Text of the probe line added when not a single place was examined.
constexpr const char* kNothingProbed =
    "no install record, no Steam library and no X-Plane folder above the launcher";

// The root to use: explicitRoot (--root) as given with slashes and a trailing
// "/", unchecked; else the first source that yields an X-Plane folder. Empty
// when none did. Empties and refills findRootProbed().
[[nodiscard]] std::string findRoot(const std::string& explicitRoot);
// The places the last findRoot examined, one line each ("beside the launcher:
// ...", "remembered (...)", "X-Plane's install record: ...", "Steam library:
// ..."). One list per process.
std::vector<std::string>& findRootProbed();

// folder holds "Resources/version.txt", "X-Plane.exe", "X-Plane.app" or
// "X-Plane-x86_64" (file or folder).
[[nodiscard]] bool looksLikeXPlane(const std::string& folder);

// A byte below 0x20 or 0x7f (a line break, a tab, an escape). A folder whose
// path holds one is never taken as the X-Plane folder (looksLikeXPlane is
// false) nor remembered (rememberRoot refuses); the refusal's words:
[[nodiscard]] bool hasControlChar(const std::string& path);
constexpr const char* kControlInPath =
    "holds a control character (a line break or a tab, say), which the launcher cannot keep - rename the folder";

// Why looksLikeXPlane turns `folder` down, in the user's terms: no such
// folder, a file, or what an X-Plane 12 folder would hold and this one lacks.
std::string whyNotXPlane(const std::string& folder);

// Appends the Steam root candidate (when it exists and is not listed yet)
// and then the library folders its steamapps/libraryfolders.vdf names, each
// only once.
void addSteamRoot(const std::string& candidate, std::vector<std::string>& roots);

// path resolved weakly canonically, with slashes and a trailing "/"; path
// unchanged when that fails; empty for empty.
[[nodiscard]] std::string canonicalRoot(const std::string& path);

// Writes root, exactly, to configDir() + "/xproot.txt". False with a reason
// when it was not written.
[[nodiscard]] bool rememberRoot(const std::string& root, std::string& error);

// Runs zenity, else kdialog, opened in `startIn` (the home folder when
// empty). True when one of them ran: `folder` is the picked folder with a
// trailing "/", or empty when the user cancelled. False when neither could
// be run, with a message for the log in `error`.
[[nodiscard]] bool browseForRoot(std::string& folder, std::string& error, const std::string& startIn = "");

}  // namespace lumo
