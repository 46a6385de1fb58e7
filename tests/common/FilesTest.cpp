/*
 * Tests the file helpers against real files, with a fresh scratch folder for each test. It covers
 * path conversions, special folders taken from the XDG settings, queries that answer false or
 * zero, masks, folder listings and cleanup. It also checks the writers, which must keep the old
 * content on failure, leave no companion file, and make files that may hold a key readable by the
 * owner alone. Environment variables, umask, resource limits and hooks that a test changes are put
 * back before it ends.
 */
#include "common/nyCommonFiles.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "CommonTestUtil.h"
#include "common/nyCommonSwitches.h"
#include "common/nyHooks.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FileSystem.h"
#include "platform/core/Streams.h"
#include "platform/sys/SysSettings.h"

using namespace ny;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

// Splits a CRLF-separated listing, and an empty listing gives no names. After each piece pos jumps
// past the CRLF, so for "a\r\nb" it goes 0, 3, 6 and stops once past the size; a trailing CRLF
// would add one empty name.
std::vector<std::string> Names(const std::string& DirList) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (!DirList.empty() && pos <= DirList.size()) {
    std::size_t end = DirList.find("\r\n", pos);
    if (end == std::string::npos) end = DirList.size();
    out.push_back(DirList.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

struct Files : ::testing::Test {
  nytest::ScratchDir Dir;
  // Scratch paths end with "/", so a name is simply appended.
  std::string P(const std::string& Name) const { return Dir.Path + Name; }
};

}  // namespace

TEST(Paths, ConversionsTable) {
  struct Case {
    std::string (*F)(std::string_view);
    std::string In, Out;
  };
  // Slash conversion collapses repeated separators but keeps a leading pair, as for a share. The
  // path part stops at a "#", so a "/" after it does not count. Extensions come back with
  // backslashes, and subst-drive resolution at least trims the surrounding blanks.
  const Case cases[] = {
      {nySlashPath, "\\\\server\\share\\\\a", "//server/share/a"},
      {nySlashPath, "c:\\a\\\\b//c", "c:/a/b/c"},
      {nySlashPath, "///x", "//x"},
      {nyBackslashPath, "//server//share", "\\\\server\\share"},
      {nyBackslashPath, "a//b/c", "a\\b\\c"},
      {nyExtractFilePath, "self.exe!/forms/a.xml#part", "self.exe!/forms/"},
      {nyExtractFilePath, "c:\\dir\\a.xml", "c:/dir/"},
      {nyExtractFilePath, "a.xml#x/y", ""},
      {nyExtractFileExt, "C:\\dir.old\\file", "old\\file"},  // a "." in a folder counts
      {nyExtractFileExt, "C:/dir.old/file", "old\\file"},
      {nyExtractFileExt, "a/b.txt", "txt"},
      {nyExtractFileExt, "a/b", ""},
      {nyExtractFileName, "c:\\a\\b.txt", "b.txt"},
      {nyExtractFileName, "c:b.txt", "b.txt"},
      {nyExtractFileName, "/a/b/", ""},
      {nyResolveSubstDrive, "  c:\\data\\x \t", "c:\\data\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.F(c.In), c.Out) << c.In;

  // Unlike nyExtractFileExt, only the last name is looked at here, so a "." in a folder is no
  // extension and the new one is appended.
  EXPECT_EQ(nyChangeFileExt("/a.b/c", ".env"), "/a.b/c.env");
  EXPECT_EQ(nyChangeFileExt("c:\\x\\a.txt", ".xml"), "c:\\x\\a.xml");
  EXPECT_EQ(nyChangeFileExt("a.tar.gz", ""), "a.tar");
  // Backslashes become slashes and "." and ".." are resolved. A base without a final slash still
  // names a folder, ".." stops at the root, and with no base the result is absolute.
  EXPECT_EQ(nyExpandFileName("dir\\app.exe", "/start/"), "/start/dir/app.exe");
  EXPECT_EQ(nyExpandFileName("../x/./y", "/a/b"), "/a/x/y");
  EXPECT_EQ(nyExpandFileName("/a/../../b/", "/z/"), "/b/");
  EXPECT_EQ(nyExpandFileName("x").front(), '/');
}

TEST(Paths, SpecialFoldersComeFromTheXdgFolders) {
  // HOME points into a scratch folder and XDG_CONFIG_HOME is unset, so the user-dirs file is read
  // from HOME/.config; the guard puts every variable back.
  nytest::ScratchDir home;
  nytest::EnvGuard env;
  env.Set("HOME", home.Path + "u");
  env.Set("XDG_CONFIG_HOME", std::nullopt);
  env.Set("XDG_DATA_HOME", std::nullopt);
  env.Set("XDG_CACHE_HOME", home.Path + "cache");
  std::filesystem::create_directories(home.Path + "u/.config");
  WriteFileAtomic(home.Path + "u/.config/user-dirs.dirs",
                  "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumenty\"\n"
                  "XDG_DESKTOP_DIR=\"/srv/plocha\"\nXDG_MUSIC_DIR=\"relative/not/used\"\n");
  const std::string u = home.Path + "u/";
  // "$HOME" in an entry is replaced, backslashes after the folder name become slashes, and names
  // match in any case.
  EXPECT_EQ(nyResolvePath("$(Personal)data\\a.txt"), u + "Dokumenty/data/a.txt");
  EXPECT_EQ(nyResolvePath("$(personal)"), u + "Dokumenty/");
  EXPECT_EQ(nySpecDir("Desktop"), "/srv/plocha/");
  EXPECT_EQ(nySpecDir("My Music"), u + "Music/");  // a relative entry gives the default
  EXPECT_EQ(nySpecDir("AppData"), u + ".config/");
  EXPECT_EQ(nySpecDir("Local AppData"), u + ".local/share/");
  EXPECT_EQ(nySpecDir("Cache"), home.Path + "cache/");
  EXPECT_EQ(nySpecFile("Startup"), u + ".config/autostart/");
  EXPECT_EQ(nySpecFile("Nope"), "");
  // An unknown name and an unclosed "$(" both raise the same message, naming what follows "$(".
  for (const char* path : {"$(Nope)x", "a/$(Nope"}) {  // a missing ")" takes the rest
    try {
      nyResolvePath(path);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, "Special folder \"Nope\" - not found");
    }
  }
  // The file is read again on each call: with it out of reach the defaults under HOME apply, and
  // AppData follows the new variable.
  env.Set("XDG_CONFIG_HOME", home.Path + "cfg");  // the file now lies elsewhere
  EXPECT_EQ(nySpecDir("Personal"), u + "Documents/");
  EXPECT_EQ(nySpecDir("AppData"), home.Path + "cfg/");
}

TEST_F(Files, QueriesAnswerFalseOrZeroAndNeverRaise) {
  nyStringToFile(P("a.txt"), std::string("ab\0c", 4));
  std::filesystem::create_directory(P("sub"));
  // The same path written with backslashes must be found too.
  std::string back = P("a.txt");
  for (char& c : back)
    if (c == '/') c = '\\';
  EXPECT_TRUE(nyFileExists(back));
  // A "file:" prefix is accepted in any case.
  EXPECT_TRUE(nyFileExists("file:" + P("a.txt")));
  EXPECT_TRUE(nyFileExists("FILE:" + back));
  EXPECT_FALSE(nyFileExists(P("sub")));
  EXPECT_FALSE(nyFileExists(P("none")));
  EXPECT_FALSE(nyFileExists(""));
  EXPECT_EQ(nyFileSize(P("a.txt")), 4);
  EXPECT_EQ(nyFileToString(back), std::string("ab\0c", 4));
  EXPECT_EQ(nyFileSize(P("none")), 0);
  EXPECT_EQ(nyFileAge(P("none")), 0);
  // nyFileCanCreate refuses an existing file and a missing folder; for a new name it creates the
  // file and then removes it.
  EXPECT_FALSE(nyFileCanCreate(P("a.txt")));
  EXPECT_TRUE(nyFileCanCreate("FILE:" + P("new.txt")));
  EXPECT_FALSE(nyFileExists(P("new.txt")));  // made and removed again
  EXPECT_FALSE(nyFileCanCreate(P("nofolder/x.txt")));
  EXPECT_TRUE(nyFileCanWrite("file:" + P("a.txt")));
  EXPECT_FALSE(nyFileCanWrite(P("none")));
  EXPECT_FALSE(nyFileCanWrite(P("sub")));
  // Only reading the content raises; the queries above answer false or 0.
  EXPECT_THROW(nyFileToString(P("none")), EFOpenError);
}

TEST_F(Files, FileAgeIsSetAndReadAsLocalDateTime) {
  nyStringToFile(P("a.txt"), "x");
  // The tolerance is one minute, expressed in days.
  EXPECT_NEAR(nyFileAge(P("a.txt")), Now(), 1.0 / 1440);
  const double t = EncodeDate(2024, 7, 1) + EncodeTime(13, 45, 10, 250);
  nyFileSetAge(P("a.txt"), t);
  // Half a millisecond in days, plus room for rounding.
  EXPECT_NEAR(nyFileAge(P("a.txt")), t, 0.5 / 86400000.0 + 1e-9);
  // A winter date as well as a summer one, so a zone with daylight saving gets both of its offsets
  // checked.
  const double winter = EncodeDate(2023, 12, 24) + EncodeTime(8, 0, 0, 0);
  nyFileSetAge(P("a.txt"), winter);
  EXPECT_NEAR(nyFileAge(P("a.txt")), winter, 1e-8);
  try {
    nyFileSetAge(P("none"), t);
    ADD_FAILURE();
  } catch (const Exception& e) {
    // The number in parentheses is the system error code, which is ENOENT for a missing file.
    EXPECT_EQ(e.Message, "Cannot change file age (2)");
  }
}

TEST(FileMasks, RulesTable) {
  struct Case {
    const char* Name;
    const char* Mask;
    bool Match;
  };
  // "*.*" matches a name without a dot, and "NYvw*.*" matches "NYvw" itself, so a trailing ".*" is
  // optional. "?" stands for exactly one character, case is ignored, and the empty mask rejects
  // "a".
  const Case cases[] = {
      {"a.txt", "*.*", true},     {"Makefile", "*.*", true},   {"a.TXT", "*.txt", true},
      {"a.txt.bak", "*.txt", false}, {"ab.txt", "?.txt", false}, {"a.txt", "?.txt", true},
      {"NYvw0012AB3F001C.html", "NYvw*.*", true}, {"NYvw", "NYvw*.*", true}, {"NYx", "NYvw*.*", false},
      {"\xC8" "esky.txt", "\xE8" "*", true},  // Czech letters without regard to case
      {"", "*", true},            {"a", "", false},            {"c", "?.*", true},
      {"ab", "?.*", false},
  };
  for (const Case& c : cases) EXPECT_EQ(nyMatchesMask(c.Name, c.Mask), c.Match) << c.Name << " ~ " << c.Mask;
}

TEST_F(Files, DirListNamesFilesButNotFolders) {
  for (const char* n : {"a.txt", "b.TXT", "c", ".hidden"}) nyStringToFile(P(n), "x");
  std::filesystem::create_directory(P("sub.txt"));
  // A link to a folder is left out like the folder, while a link to a file is listed; hidden names
  // are listed too.
  std::filesystem::create_symlink(P("sub.txt"), P("link.txt"));
  std::filesystem::create_symlink(P("a.txt"), P("alias.txt"));
  EXPECT_THAT(Names(nyGetDirList(Dir.Path, "*.*")), UnorderedElementsAre("a.txt", "b.TXT", "c", ".hidden", "alias.txt"));
  EXPECT_THAT(Names(nyGetDirList(Dir.Path, "*.txt")), UnorderedElementsAre("a.txt", "b.TXT", "alias.txt"));
  EXPECT_EQ(nyGetDirList(Dir.Path, "*.none"), "");
  EXPECT_EQ(nyGetDirList(P("missing/"), "*.*"), "");
  const std::string list = nyGetDirList(Dir.Path, "?.*");
  // Only the size is compared, since the listing comes in the system's order.
  EXPECT_EQ(list.size(), std::string("a.txt\r\nb.TXT\r\nc").size());  // no line end after the last
}

TEST_F(Files, CleanupKeepsTheNewestCountAndNothingOlderThanDays) {
  const double now = Now();
  struct F {
    const char* Name;
    double AgeDays;
    std::size_t Size;
  };
  // Ages are in days before now; the two five-day files differ only in size, 1023 against 2048
  // bytes.
  const F files[] = {{"new.log", 0, 10}, {"d1.log", 1, 10}, {"d5small.log", 5, 1023}, {"d5big.log", 5, 2048},
                     {"d6.log", 6, 10}, {".hidden.log", 30, 10}, {"other.txt", 30, 10}};
  for (const F& f : files) {
    nyStringToFile(P(f.Name), std::string(f.Size, 'x'));
    nyFileSetAge(P(f.Name), now - f.AgeDays);
  }
  // With five days and ten files, d5big and d6 go while d5small stays, so size takes part in the
  // age rule; the hidden log and the other extension are left alone.
  nyCleanupDir(P("*.log"), 5, 10);
  EXPECT_THAT(nytest::Listing(Dir.Path), UnorderedElementsAre("new.log", "d1.log", "d5small.log", ".hidden.log", "other.txt"));
  // A count of 1 also removes d1 and d5small, although both passed the age rule above.
  nyCleanupDir(P("*.log"), 5, 1);  // the newest only
  EXPECT_THAT(nytest::Listing(Dir.Path), UnorderedElementsAre("new.log", ".hidden.log", "other.txt"));
}

TEST_F(Files, PreparePathMakesEveryMissingFolder) {
  // The path mixes separators; every folder is made, but the file itself is not created.
  nyPreparePath(P("a\\b/c/file.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(P("a/b/c")));
  EXPECT_FALSE(std::filesystem::exists(P("a/b/c/file.txt")));
}

TEST_F(Files, SafeReplaceRefusesAReadOnlyFile) {
  nyStringToFile2(P("new.txt"), "first");
  EXPECT_EQ(nyFileToString(P("new.txt")), "first");
  nyStringToFile2(P("new.txt"), "second");
  EXPECT_EQ(nyFileToString(P("new.txt")), "second");
  // The folder stays writable; only the file becomes read-only for everyone.
  ASSERT_EQ(chmod(P("new.txt").c_str(), 0444), 0);
  try {
    nyStringToFile2(P("new.txt"), "third");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Cannot rename " + P("new.txt"));
  }
  // The failed write leaves the old content and no temporary file beside it.
  EXPECT_EQ(nyFileToString(P("new.txt")), "second");
  EXPECT_THAT(nytest::Listing(Dir.Path), ElementsAre("new.txt"));
}

// A file that may hold a secret is the owner's alone from the moment it
// exists, and stays so when it is replaced; other files get the usual
// permissions, and a replaced one keeps the permissions it had.
TEST_F(Files, SettingsAndConfigurationFilesAreCreatedForTheOwnerOnly) {
  nytest::EnvGuard env;
  env.Set("XDG_CONFIG_HOME", Dir.Path + "config");
  std::filesystem::create_directories(Dir.Path + "config/Corvane");
  // A umask of 022 makes ordinary new files 0644, so a 0600 result shows the writer narrowing the
  // mode.
  const mode_t savedMask = ::umask(022);
  auto mode = [](const std::string& Path) {
    struct stat st {};
    EXPECT_EQ(::stat(Path.c_str(), &st), 0) << Path;
    return st.st_mode & 07777;
  };
  struct Case {
    std::string Path;
    unsigned Mode;
  };
  // Files in the application's folder under XDG_CONFIG_HOME, and any ".ini" file whatever the case
  // of its extension, are the owner's alone; the report gets the usual mode.
  const Case cases[] = {
      {P("config/Corvane/razorure.ini"), 0600},
      {P("config/Corvane/keys.txt"), 0600},
      {P("elsewhere.INI"), 0600},
      {P("report.html"), 0644},
  };
  for (const Case& c : cases) {
    nyStringToFile2(c.Path, "[KurimoServer]\nPasswordKey=K3y-0f-10!\n");
    EXPECT_EQ(mode(c.Path), c.Mode) << c.Path;
  }
  // A settings file widened to 0640 is narrowed again when it is replaced, while the report keeps
  // 0644.
  ASSERT_EQ(::chmod(P("config/Corvane/razorure.ini").c_str(), 0640), 0);
  nyStringToFile2(P("config/Corvane/razorure.ini"), "[General]\n");
  EXPECT_EQ(mode(P("config/Corvane/razorure.ini")), 0600u);
  nyStringToFile2(P("report.html"), "<p/>");
  EXPECT_EQ(mode(P("report.html")), 0644u);
  ::umask(savedMask);
}

// A settings file that others could read before (an installation from
// before, or a link to such a file) and then receives the data server's
// key is the owner's alone after the write, by the script's writers and by
// the settings writer alike; through a link the file it points to gets the
// key and becomes the owner's alone, and the link stays.
TEST_F(Files, AFileThatReceivesAKeyIsTheOwnersAloneWhateverItWasBefore) {
  const mode_t savedMask = ::umask(022);
  // lstat is used, so a link is seen as a link and not as its target.
  auto stat = [](const std::string& Path, struct stat& St) { return ::lstat(Path.c_str(), &St) == 0; };
  const std::string key = "[KurimoServer]\nPasswordKey=K3y-0f-10!\n";
  struct Writer {
    const char* Name;
    std::function<void(const std::string&)> Write;
  };
  // Each writer runs twice, on a plain file and through a symbolic link, giving six cases whose
  // names n keeps apart.
  const Writer writers[] = {
      {"nyStringToFile", [&](const std::string& Path) { nyStringToFile(Path, key); }},
      {"nyStringToFile2", [&](const std::string& Path) { nyStringToFile2(Path, key); }},
      {"the settings writer",
       [](const std::string& Path) { IniSettings(Path).Write("KurimoServer", "PasswordKey", "K3y-0f-10!"); }},
  };
  int n = 0;
  for (const Writer& w : writers) {
    for (const bool link : {false, true}) {
      SCOPED_TRACE(std::string(w.Name) + (link ? ", a link" : ", a file"));
      const std::string path = P("settings" + std::to_string(++n) + ".ini");
      const std::string target = P("shared" + std::to_string(n) + ".txt");
      // The file is created and written before any link is made, and chmod then sets 0644 whatever
      // the umask left, so it starts out readable by others.
      ASSERT_EQ(::close(::open((link ? target : path).c_str(), O_WRONLY | O_CREAT, 0644)), 0);
      nyStringToFile(link ? target : path, "[General]\n");
      ASSERT_EQ(::chmod((link ? target : path).c_str(), 0644), 0);
      if (link) {
        ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
      }
      w.Write(path);
      struct stat st {};
      ASSERT_TRUE(stat(path, st));
      // The link itself must survive, and the data must go to its target.
      EXPECT_EQ(S_ISLNK(st.st_mode), link) << "the link was replaced";
      ASSERT_TRUE(stat(link ? target : path, st));
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      // The result must belong to the running user.
      EXPECT_EQ(st.st_uid, ::geteuid());
      EXPECT_NE(nyFileToString(link ? target : path).find("PasswordKey=K3y-0f-10!"), std::string::npos);
    }
  }
  ::umask(savedMask);
}

TEST_F(Files, FailedWriteLeavesTheOldContentAndNoCompanionFile) {
  nyStringToFile2(P("data.xml"), "<old/>");
  // A file-size limit makes the write fail part-way, as a full disk would.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  // The limit of 1000 bytes is below the 5000 bytes written.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool failed = false;
  try {
    nyStringToFile2(P("data.xml"), std::string(5000, 'n'));
  } catch (const Exception&) {
    failed = true;
  }
  // The limit and the handler are restored before the checks, so the final writes run without
  // them.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(failed);
  EXPECT_EQ(nyFileToString(P("data.xml")), "<old/>");
  // No temporary or backup file remains.
  EXPECT_THAT(nytest::Listing(Dir.Path), ElementsAre("data.xml"));
  nyStringToFile2(P("data.xml"), "<new/>");  // the next call is not blocked
  EXPECT_EQ(nyFileToString(P("data.xml")), "<new/>");
}

TEST(BasePath, ResolveUrlThroughTheHookAgainstTheBasePath) {
  nySetBasePath("http://127.0.0.1:10999/pkg/");
  nySetBasePath("");  // ignored
  EXPECT_EQ(nyGetBasePath(), "http://127.0.0.1:10999/pkg/");
  // The hook is global, so the previous one is put back at the end.
  auto saved = ReadHook(&NyHooks::ResolveUriHook);
  SetHook(&NyHooks::ResolveUriHook, TNyResolveUriProc());
  // With an empty hook the relative name comes back unchanged.
  EXPECT_EQ(nyResolveUrl("a/b.xml", ""), "a/b.xml");
  SetHook(&NyHooks::ResolveUriHook,
          TNyResolveUriProc([](const std::string& R, const std::string& B) { return B + "|" + R; }));
  // An empty base argument means the stored base path.
  EXPECT_EQ(nyResolveUrl("a/b.xml", ""), "http://127.0.0.1:10999/pkg/|a/b.xml");
  EXPECT_EQ(nyResolveUrl("a/b.xml", "file:/x/"), "file:/x/|a/b.xml");
  SetHook(&NyHooks::ResolveUriHook, saved);
}
