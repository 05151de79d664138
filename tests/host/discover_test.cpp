/*
 * Tests how the launcher finds the X-Plane 12 folder: the folder marks, the ordered search with
 * its probe log, remembering a root, collecting Steam roots, canonical paths and the folder-picker
 * fallback. runFindRoot copies the host_probe program to a path the test chooses, so the search
 * that starts beside the executable walks the tree the test built, then splits its output into the
 * root and the probe lines. The Discovery fixture points HOME at a fresh folder and unsets
 * XDG_CONFIG_HOME, so config, install-record and Steam lookups see only files the test writes.
 * Picker puts shell-script pickers alone on PATH.
 */
#include "host/discover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "host/host_support.h"
#include "support/tmpdir.h"

namespace fs = std::filesystem;

namespace {

// What a copy of the launcher stand-in at exe found: the root, then the
// probe lines.
struct Found {
  std::string root;
  std::vector<std::string> probes;
};

// An empty explicitRoot adds no third argument, so findroot searches instead of taking a given
// root.
Found runFindRoot(const std::string& exe, const std::string& explicitRoot = "") {
  tl::copyExe(TL_HOST_PROBE, exe);
  std::vector<std::string> argv = {exe, "findroot"};
  if (!explicitRoot.empty()) argv.push_back(explicitRoot);
  std::istringstream out(tl::runOutput(argv));
  Found f;
  std::string line;
  while (std::getline(out, line)) {
    // rfind(prefix, 0) == 0 tests for a prefix; substr(5) and substr(7) drop "root " and "probe:
    // ". Any other output line is ignored.
    if (line.rfind("root ", 0) == 0) f.root = line.substr(5);
    else if (line.rfind("probe: ", 0) == 0) f.probes.push_back(line.substr(7));
  }
  return f;
}

// Any one mark is enough, and the file may even be empty, so the version text only makes the file
// exist.
void makeXPlane(const std::string& root) { tl::writeFile(root + "/Resources/version.txt", "12.1.0"); }

class Discovery : public ::testing::Test {
 protected:
  // With XDG_CONFIG_HOME unset, the remembered file is HOME/.config/Taxilume/xproot.txt, the path
  // the probe lines below expect.
  void SetUp() override {
    home = tmp / "home";
    fs::create_directories(home);
    env.set("HOME", home);
    env.unset("XDG_CONFIG_HOME");
  }
  tl::TempDir tmp;
  tl::EnvGuard env;
  std::string home;
};

// An empty path fails, each mark alone passes with or without a trailing slash, and Resources
// without version.txt fails.
TEST(LooksLikeXPlane, AnyOfTheFourMarks) {
  tl::TempDir tmp;
  EXPECT_FALSE(lumo::looksLikeXPlane(tmp.path()));
  EXPECT_FALSE(lumo::looksLikeXPlane(""));
  int n = 0;
  for (const char* mark : {"Resources/version.txt", "X-Plane.exe", "X-Plane.app", "X-Plane-x86_64"}) {
    const std::string dir = tmp / std::to_string(n++);
    tl::writeFile(dir + "/" + mark, "");
    EXPECT_TRUE(lumo::looksLikeXPlane(dir)) << mark;
    EXPECT_TRUE(lumo::looksLikeXPlane(dir + "/")) << mark;
  }
  fs::create_directories(tmp / "d/X-Plane.exe");
  EXPECT_TRUE(lumo::looksLikeXPlane(tmp / "d")) << "a folder named like the program counts too";
  tl::writeFile(tmp / "e/Resources/other.txt", "");
  EXPECT_FALSE(lumo::looksLikeXPlane(tmp / "e"));
}

TEST_F(Discovery, ExplicitRootIsTakenAsGivenAndProbesNothing) {
  // Backslashes become slashes and a slash is appended without checking that the folder exists, so
  // the probe list stays empty.
  const Found f = runFindRoot(tmp / "bin/launcher", "D:\\Games\\X-Plane 12");
  EXPECT_EQ(f.root, "D:/Games/X-Plane 12/");
  EXPECT_TRUE(f.probes.empty());
}

TEST_F(Discovery, BesideTheLauncherUpToFourLevelsAbove) {
  const std::string xp = tmp / "X-Plane 12";
  tl::writeFile(xp + "/X-Plane-x86_64", "");
  // In the folder itself and in the plugin's folder, three levels below.
  EXPECT_EQ(runFindRoot(xp + "/launcher").root, xp + "/");
  Found f = runFindRoot(xp + "/Resources/plugins/Taxilume/launcher");
  EXPECT_EQ(f.root, xp + "/");
  // The walk starts in the launcher's own folder and goes up one parent per probe, stopping at the
  // first folder with a mark: four probes here.
  EXPECT_EQ(f.probes, (std::vector<std::string>{"beside the launcher: " + xp + "/Resources/plugins/Taxilume",
                                                "beside the launcher: " + xp + "/Resources/plugins",
                                                "beside the launcher: " + xp + "/Resources",
                                                "beside the launcher: " + xp}));
  EXPECT_EQ(runFindRoot(xp + "/a/b/c/d/launcher").root, xp + "/") << "four levels below";
  f = runFindRoot(xp + "/a/b/c/d/e/launcher");
  // The walk covers the launcher's folder plus four parents: from .../e it probes e, d, c, b and a
  // (indices 0 to 4) and never reaches xp, so index 5 is already the remembered file.
  EXPECT_EQ(f.root, "") << "five levels below is too far";
  ASSERT_GE(f.probes.size(), 6u);
  EXPECT_EQ(f.probes[4], "beside the launcher: " + xp + "/a");
  EXPECT_EQ(f.probes[5], "remembered (" + home + "/.config/Taxilume/xproot.txt)");
}

// Every later source in one run, each passed over for its own reason, until
// a Steam library holds X-Plane.
TEST_F(Discovery, RememberedThenInstallRecordThenSteam) {
  const std::string cfg = home + "/.config/Taxilume";
  const std::string remembered = tmp / "remembered";
  makeXPlane(remembered);
  tl::writeFile(cfg + "/xproot.txt", remembered + "\r\nignored");  // not trimmed: no X-Plane there
  // Expected probes show trailing blanks and the CR trimmed, the blank line skipped, leading
  // blanks and tabs kept, and a slash appended to each line.
  tl::writeFile(home + "/.x-plane/x-plane_install_12.txt",
                "/games/X-Plane 12  \n\n  /lead/space\r\n\t/tab\n");
  // ~/.steam/steam is missing; ~/.steam/root lists two libraries, one of
  // them twice and one that does not exist; ~/.local/share/Steam is a link
  // to ~/.steam/root and still counts as a root of its own.
  const std::string steamRoot = home + "/.steam/root";
  const std::string lib = tmp / "SteamLibrary";
  // The file holds D:\\SteamLibrary, unescaped and slashed to D:/SteamLibrary. Entries 1 and 2
  // name the same library and yield one probe; the bare "path" broken line adds nothing. The
  // root's own library is probed first.
  tl::writeFile(steamRoot + "/steamapps/libraryfolders.vdf",
                "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n"
                "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + lib + "/\"\n\t\t\"label\"\t\t\"\"\n\t}\n"
                "\t\"2\" { \"path\" \"" + lib + "/\" }\n\t\"path\" broken\n}\n");
  fs::create_directories(home + "/.local/share");
  fs::create_directory_symlink(steamRoot, home + "/.local/share/Steam");
  makeXPlane(lib + "/steamapps/common/X-Plane 12");

  const std::string exeDir = tmp / "bin";
  const Found f = runFindRoot(exeDir + "/launcher");
  EXPECT_EQ(f.root, lib + "/steamapps/common/X-Plane 12/");
  std::vector<std::string> want;
  // The size limit of 5 matches the launcher folder plus four parents. A short path stops earlier
  // when rfind leaves an empty string, e.g. /t/x/bin gives /t/x/bin, /t/x, /t.
  for (std::string d = exeDir; !d.empty() && want.size() < 5; d = d.substr(0, d.rfind('/')))
    want.push_back("beside the launcher: " + d);
  const std::vector<std::string> rest = {
      "remembered (" + cfg + "/xproot.txt)",
      "X-Plane's install record: /games/X-Plane 12/",
      "X-Plane's install record:   /lead/space/",
      "X-Plane's install record: \t/tab/",
      "Steam library: " + steamRoot + "/steamapps/common/X-Plane 12/",
      "Steam library: D:/SteamLibrary/steamapps/common/X-Plane 12/",
      "Steam library: " + lib + "/steamapps/common/X-Plane 12/",
  };
  want.insert(want.end(), rest.begin(), rest.end());
  EXPECT_EQ(f.probes, want);
}

TEST_F(Discovery, RememberedRootAndStopAtFirstMatch) {
  const std::string xp = tmp / "XP";
  makeXPlane(xp);
  env.set("XDG_CONFIG_HOME", tmp / "cfg");
  std::string error;
  EXPECT_TRUE(lumo::rememberRoot(xp, error)) << error;
  EXPECT_EQ(tl::readFile(tmp / "cfg/Taxilume/xproot.txt"), xp) << "exactly as given, no line end";
  tl::writeFile(home + "/.x-plane/x-plane_install_12.txt", xp + "\n");
  const Found f = runFindRoot(tmp / "bin/launcher");
  EXPECT_EQ(f.root, xp + "/");
  // The remembered root matched, so the search ended there even though the install record names
  // the same folder.
  EXPECT_EQ(f.probes.back(), "remembered (" + tmp / "cfg/Taxilume/xproot.txt)") << "install record not read";
  // A file where the configuration folder should be: remembering says so.
  tl::writeFile(tmp / "blocked", "x");
  // blocked is a plain file, so blocked/Taxilume cannot be created and writing fails.
  env.set("XDG_CONFIG_HOME", tmp / "blocked");
  EXPECT_FALSE(lumo::rememberRoot(xp, error));
  EXPECT_EQ(error, "could not write " + tmp / "blocked/Taxilume/xproot.txt");
}

TEST_F(Discovery, FlatpakSteamIsTheFourthRoot) {
  // Only this Flatpak Steam folder holds X-Plane, so the match is the last probe.
  const std::string flat = home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam";
  makeXPlane(flat + "/steamapps/common/X-Plane 12");
  const Found f = runFindRoot(tmp / "bin/launcher");
  EXPECT_EQ(f.root, flat + "/steamapps/common/X-Plane 12/");
  EXPECT_EQ(f.probes.back(), "Steam library: " + f.root);
}

TEST(AddSteamRoot, SkipsMissingAndRepeatedRoots) {
  tl::TempDir tmp;
  const std::string a = tmp / "a";
  // One entry is backslashed and one names a itself, so a must not appear twice.
  tl::writeFile(a + "/steamapps/libraryfolders.vdf", "\"path\" \"E:\\\\\\\\x\\y\"\n\"path\" \"" + a + "\"\n");
  std::vector<std::string> roots;
  lumo::addSteamRoot("", roots);
  lumo::addSteamRoot(tmp / "missing", roots);
  EXPECT_TRUE(roots.empty());
  // The trailing slashes are dropped, so a is stored as given in later calls; its file adds
  // E:/x/y.
  lumo::addSteamRoot(a + "//", roots);
  lumo::addSteamRoot(a, roots);  // listed already: its file is not read again
  EXPECT_EQ(roots, (std::vector<std::string>{a, "E:/x/y"}));
}

TEST(CanonicalRoot, ResolvesLinksAndDots) {
  tl::TempDir tmp;
  fs::create_directories(tmp / "real/XP");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  // The temp folder may itself lie behind a link, so the expected path is built from its canonical
  // form.
  const std::string real = fs::canonical(tmp.path()).string() + "/real/XP/";
  EXPECT_EQ(lumo::canonicalRoot(tmp / "link/XP"), real);
  EXPECT_EQ(lumo::canonicalRoot(tmp / "link/XP/../XP/./"), real);
  // The existing part is resolved through the link; the missing part is kept, with .. applied to
  // it.
  EXPECT_EQ(lumo::canonicalRoot(tmp / "link/not/there/.."), fs::canonical(tmp.path()).string() + "/real/not/");
  EXPECT_EQ(lumo::canonicalRoot(""), "");
}

// The folder picker, with stand-in programs on a search path of our own.
class Picker : public ::testing::Test {
 protected:
  void SetUp() override {
    bin = tmp / "bin";
    fs::create_directories(bin);
    env.set("PATH", bin);
    env.set("HOME", tmp / "home");
  }
  void tool(const std::string& name, const std::string& body) {
    const std::string path = bin + "/" + name;
    tl::writeFile(path, "#!/bin/sh\necho \"$@\" > \"" + tmp / name + ".args\"\n" + body + "\n");
    // owner_all includes execute, so the script can run from PATH.
    fs::permissions(path, fs::perms::owner_all);
  }
  tl::TempDir tmp;
  tl::EnvGuard env;
  std::string bin;
};

TEST_F(Picker, ZenityAnswers) {
  struct Case {
    const char* zenity;
    const char* want;
  } cases[] = {
      {"printf '/games/X-Plane 12\\n'; exit 0", "/games/X-Plane 12/"},
      {"printf 'C:\\\\XP \\r\\n\\n'", "C:/XP/"},
      {"printf '\\n'", ""},
      {"exit 1", ""},                 // cancelled
      {"kill -TERM $$", ""},          // ended by a signal
  };
  // kdialog is present but must never be reached while zenity exists.
  tool("kdialog", "echo /from/kdialog");
  for (const Case& c : cases) {
    tool("zenity", c.zenity);
    std::string folder, error = "untouched";
    EXPECT_TRUE(lumo::browseForRoot(folder, error)) << c.zenity;
    EXPECT_EQ(folder, c.want) << c.zenity;
    EXPECT_EQ(error, "untouched") << c.zenity;
    EXPECT_FALSE(fs::exists(tmp / "kdialog.args")) << "kdialog must not run after zenity answered: " << c.zenity;
  }
  // zenity starts in HOME with a trailing slash; kdialog, below, gets HOME without one.
  EXPECT_EQ(tl::readFile(tmp / "zenity.args"),
            "--file-selection --directory --filename=" + tmp / "home" + "/ --title=Where is X-Plane 12?\n");
}

TEST_F(Picker, KdialogWhenZenityIsMissingThenTheMessage) {
  tool("kdialog", "echo /from/kdialog/");
  std::string folder, error;
  EXPECT_TRUE(lumo::browseForRoot(folder, error));
  EXPECT_EQ(folder, "/from/kdialog/");
  EXPECT_EQ(error, "");
  EXPECT_EQ(tl::readFile(tmp / "kdialog.args"), "--getexistingdirectory " + tmp / "home" +
                                                    " --title Where is X-Plane 12?\n");
  // With neither picker left, the call fails, leaves folder empty and fills error with the message
  // telling the user to pass --root.
  fs::remove(bin + "/kdialog");
  folder.clear();
  EXPECT_FALSE(lumo::browseForRoot(folder, error));
  EXPECT_EQ(folder, "");
  EXPECT_EQ(error,
            "no folder picker on this system (install zenity or kdialog) - start the launcher with --root "
            "\"/path/to/X-Plane 12\" instead");
}

}  // namespace
