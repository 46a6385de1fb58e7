// The block chain, the package archive and its preload cache, read from files
// that an independent writer (tests/documents/data/package_tool.py) made.
#include "documents/nyLfs.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/Crypto.h"
#include "documents/nyDocuments.h"
#include "documents/nyZipFiles.h"
#include "platform/text/Cp1250.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::ReadRaw;
using test::RunProgram;
using test::WriteRaw;

// The fixtures of the independent writer, made once for the test program.
class Fixtures {
 public:
  static const Fixtures& Get() {
    static Fixtures f;
    return f;
  }
  std::string operator/(const std::string& name) const { return Dir + "/" + name; }
  std::string Dir;

 private:
  Fixtures() {
    std::string tmpl = (fs::temp_directory_path() / "nypkg-fx-XXXXXX").string();
    Dir = ::mkdtemp(tmpl.data());
    auto [code, out] = RunProgram({"python3", std::string(NY_TEST_DATA) + "/package_tool.py", "fixtures", Dir});
    if (code != 0) throw std::runtime_error("the fixture writer failed");
  }
};

// ---- block chain ------------------------------------------------------------

TEST(AppendedBlocks, FoundByNameWithoutCaseTheLaterOfTwo) {
  const Fixtures& fx = Fixtures::Get();
  std::string data;
  struct Case {
    const char* name;
    bool found;
    std::string data;
  };
  const Case cases[] = {
      {"help/a.htm", true, "second"},
      {"HELP/A.HTM", true, "second"},
      {"other", true, std::string(300, 'x')},
      {"žluť", true, "czech"},
      {"missing", false, ""},
      {"help", false, ""},
  };
  for (const Case& c : cases) {
    data = "untouched";
    const std::string name = Utf8ToCp1250(c.name);
    EXPECT_EQ(ReadAppendedBlock(fx / "blocks.bin", name, data), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(data, c.data) << c.name;
    }
    std::string inMemory;
    EXPECT_EQ(FindAppendedBlock(ReadRaw(fx / "blocks.bin"), name, inMemory), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(inMemory, c.data) << c.name;
    }
  }
}

TEST(AppendedBlocks, FilesWithoutAChainHaveNoBlocks) {
  const Fixtures& fx = Fixtures::Get();
  for (const char* file : {"plain.bin", "empty.bin", "short.bin"}) {
    std::string data;
    EXPECT_FALSE(ReadAppendedBlock(fx / file, "want", data)) << file;
  }
  std::string data;
  EXPECT_THROW(ReadAppendedBlock(fx / "no-such-file", "want", data), EFOpenError);
}

TEST(AppendedBlocks, DamagedChainsAreCorruptedNeverLoops) {
  const Fixtures& fx = Fixtures::Get();
  // Each file holds a good block "want" behind a damaged newest one.
  for (const char* file : {"forward.bin", "self.bin", "intoname.bin", "noterm.bin", "zeroname.bin", "huge.bin"}) {
    std::string data;
    try {
      ReadAppendedBlock(fx / file, "want", data);
      ADD_FAILURE() << file << ": no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "File corrupted") << file;
    }
    EXPECT_THROW(FindAppendedBlock(ReadRaw(fx / file), "want", data), Exception) << file;
  }
}

TEST(AppendedBlocks, OurBlocksReadBackAndWalkNewestFirst) {
  std::string file = "image";
  file += AppendedBlockBytes(file.size(), "one", "1");
  file += AppendedBlockBytes(file.size(), "two", std::string(70000, '2'));
  file += AppendedBlockBytes(file.size(), "", "nameless");
  std::vector<std::string> names;
  WalkAppendedBlocks(
      file.size(),
      [&](std::uint64_t Offset, char* Buffer, std::size_t Count) { file.copy(Buffer, Count, Offset); },
      [&](const TAppendedBlock& b) {
        names.push_back(b.Name);
        return true;
      });
  EXPECT_THAT(names, ::testing::ElementsAre("", "two", "one"));
  std::string data;
  ASSERT_TRUE(FindAppendedBlock(file, "TWO", data));
  EXPECT_EQ(data, std::string(70000, '2'));
  EXPECT_THROW(AppendedBlockBytes(0, std::string(70000, 'n'), "x"), Exception);
}

// ---- archive text -----------------------------------------------------------

class ArchiveText : public ::testing::Test {
 protected:
  std::string Text = ReadRaw(Fixtures::Get() / "package.archive");
  std::string Find(const std::string& Path, bool List) {
    std::string out;
    return ArchiveTextLookup(Text, Path, List, out) ? out : "<not found>";
  }
};

TEST_F(ArchiveText, FileLookup) {
  const std::pair<const char*, const char*> cases[] = {
      {"help/index.xml", "<help>index</help>"},
      {"HELP/Index.XML", "<help>index</help>"},
      {"help / index.xml", "<help>index</help>"},
      {"/help/index.xml", "<help>index</help>"},
      {"desktop.xml", "<desktop/>"},
      {"help/pages/A.HTM", "<p>a</p>"},
      {"certificates/desktop.xml", "<not found>"},
      {"help/missing", "<not found>"},
      {"desktop.xml/anything", "<not found>"},
      {"", "<not found>"},
      {"/", "<not found>"},
      {"help/pages/empty", ""},
      {"help/pages", "[a.htm|8|<p>a</p>]{empty|0|}"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(Find(path, false), want) << path;
  std::string bin;
  ASSERT_TRUE(ArchiveTextLookup(Text, "binary.bin", false, bin));
  EXPECT_EQ(bin.size(), 261u);
  EXPECT_EQ(bin.substr(256), "]}|[{");
}

TEST_F(ArchiveText, Listing) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "<app-info>\r\n<certificates>\r\n<help>\r\ndesktop.xml\r\nswitches\r\nbinary.bin"},
      {"/", "<app-info>\r\n<certificates>\r\n<help>\r\ndesktop.xml\r\nswitches\r\nbinary.bin"},
      {"certificates", "certificate.root.pem\r\ncertificate.cert.pem\r\ncertificate.key.pem"},
      {"Help/", "index.xml\r\n<pages>"},
      {"help/pages/empty", ""},
      {"desktop.xml", "<not found>"},
      {"nothing", "<not found>"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(Find(path, true), want) << path;
}

TEST_F(ArchiveText, WalkVisitsEveryEntryInStoredOrder) {
  std::vector<std::string> seen;
  ArchiveTextWalk(
      Text,
      [&](const std::string& User, const std::string& Folder, const std::string& Name, bool IsFolder,
          std::uint64_t Size, std::string_view Content) {
        EXPECT_EQ(User, "Checking");
        EXPECT_EQ(Content.size(), Size);
        seen.push_back((IsFolder ? "D " : "F ") + Folder + "/" + Name + (IsFolder ? "" : " " + std::to_string(Size) + " " + nyMd5(Content)));
        return true;
      },
      "Checking");
  // The independent reader's view of the same package.
  auto [code, out] = RunProgram({"python3", std::string(NY_TEST_DATA) + "/package_tool.py", "tree", Fixtures::Get() / "package.exe"});
  ASSERT_EQ(code, 0);
  std::string joined;
  for (const auto& s : seen) joined += s + "\n";
  EXPECT_EQ(joined, out);

  int calls = 0;
  ArchiveTextWalk(Text, [&](auto&&...) { return ++calls < 3; }, "");
  EXPECT_EQ(calls, 3) << "False stops the walk";
}

TEST(ArchiveTextDamage, SizesBeyondTheirScopeEndTheScan) {
  struct Case {
    const char* text;
    const char* path;
    bool list;
    const char* want;
  };
  const Case cases[] = {
      {"[a|5|xy]", "a", false, "<not found>"},                 // size past the end
      {"{d|3|[a|1|x]}", "d/a", false, "<not found>"},          // folder smaller than its entry
      {"{d|9|[a|1|x]}[b|1|y]", "b", false, "<not found>"},     // folder reaching into the next entry
      {"[a|1|x][b|1|y", "b", false, "<not found>"},            // no closing bracket
      {"[a|1|x}", "a", false, "<not found>"},                  // wrong closing bracket
      {"[a|99999999999999999999999|x]", "a", false, "<not found>"},
      {"[a||x]", "a", false, "<not found>"},
      {"[a1x]", "a", false, "<not found>"},
      {"[a|1|x]garbage[b|1|y]", "a", false, "x"},
      {"[a|1|x]garbage[b|1|y]", "", true, "a"},
      {"{d|7|[a|1|x]}", "d", true, "a"},
      {"{d|7|[a|1|x]}", "d/a", false, "x"},
  };
  for (const Case& c : cases) {
    std::string out;
    const bool found = ArchiveTextLookup(c.text, c.path, c.list, out);
    EXPECT_EQ(found ? out : "<not found>", c.want) << c.text;
  }
  // A deep nesting is walked without recursion.
  std::vector<std::string> heads;  // innermost first
  std::size_t inner = 0;
  for (int i = 0; i < 100000; ++i) {
    heads.push_back("{d|" + std::to_string(inner) + "|");
    inner += heads.back().size() + 1;
  }
  std::string deep;
  for (auto h = heads.rbegin(); h != heads.rend(); ++h) deep += *h;
  deep.append(heads.size(), '}');
  int folders = 0;
  ArchiveTextWalk(deep, [&](auto&&...) { return ++folders > 0; }, "");
  EXPECT_EQ(folders, 100000);
}

// ---- preload cache ------------------------------------------------------------

class Preload : public ::testing::Test {
 protected:
  Preload() {
    std::string tmpl = (fs::temp_directory_path() / "nypkg-tmp-XXXXXX").string();
    Temp = ::mkdtemp(tmpl.data());
    SetPackageTempFolder(Temp);
  }
  ~Preload() override {
    ResetPackage();
    SetPackageStartFile("");
    SetPackageTempFolder("");
    std::error_code ec;
    fs::remove_all(Temp, ec);
  }
  // One run of the program with Start as its start file.
  void StartRun(const std::string& Start) {
    ResetPackage();
    SetPackageStartFile(Start);
    EnsurePackage();
  }
  std::string Cache(const std::string& Start) { return Temp + "/" + fs::path(Start).filename().string() + ".$preload$"; }
  std::string TopListing() {
    std::string out;
    EXPECT_TRUE(ArchiveList("/", out));
    return out;
  }
  std::string Temp;
  const Fixtures& fx = Fixtures::Get();
};

TEST_F(Preload, FirstRunWritesThePrivateCacheNextRunUsesIt) {
  const std::string start = fx / "package.exe";
  StartRun(start);
  EXPECT_EQ(PackageCacheFile(), Cache(start));
  EXPECT_EQ(ReadRaw(Cache(start)), ReadRaw(fx / "package.archive"));
  struct stat st;
  ASSERT_EQ(::stat(Cache(start).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(PackageArchiveText(), ReadRaw(fx / "package.archive"));
  std::string text;
  EXPECT_TRUE(ArchiveFind("HELP/Index.XML", text));
  EXPECT_EQ(text, "<help>index</help>");
  EXPECT_EQ(std::distance(fs::directory_iterator(Temp), {}), 1) << "nothing else left in the folder";

  // A start file whose archive block cannot be inflated: only a cache whose
  // MD5 matches the digest can give its package.
  const std::string cacheOnly = fx / "cacheonly.exe";
  WriteRaw(Cache(cacheOnly), ReadRaw(fx / "cacheonly.archive"));
  StartRun(cacheOnly);
  EXPECT_TRUE(ArchiveFind("from-cache.txt", text));
  EXPECT_EQ(text, "cache");
}

TEST_F(Preload, AStaleOrTamperedCacheIsRewritten) {
  const std::string start = fx / "package.exe";
  WriteRaw(Cache(start), ReadRaw(fx / "package2.archive"));  // an older package
  StartRun(start);
  EXPECT_EQ(ReadRaw(Cache(start)), ReadRaw(fx / "package.archive"));
  std::string tampered = ReadRaw(fx / "package.archive");
  tampered[tampered.find("<desktop/>") + 1] = 'D';
  WriteRaw(Cache(start), tampered);
  StartRun(start);
  EXPECT_EQ(ReadRaw(Cache(start)), ReadRaw(fx / "package.archive"));
  std::string text;
  EXPECT_TRUE(ArchiveFind("desktop.xml", text));
  EXPECT_EQ(text, "<desktop/>");
}

TEST_F(Preload, WithoutADigestTheCacheIsRewrittenEveryRun) {
  const std::string start = fx / "nodigest.exe";
  for (int run = 0; run < 2; ++run) {
    WriteRaw(Cache(start), "left over");
    StartRun(start);
    EXPECT_EQ(ReadRaw(Cache(start)), ReadRaw(fx / "package.archive")) << run;
  }
}

TEST_F(Preload, AnyFailureGivesAnEmptyPackageAndRaisesNothing) {
  // A temporary "folder" that is a file cannot take the cache.
  const std::string notAFolder = Temp + "/file";
  WriteRaw(notAFolder, "x");
  SetPackageTempFolder(notAFolder);
  StartRun(fx / "package.exe");
  EXPECT_EQ(TopListing(), "");
  SetPackageTempFolder(Temp);
  for (const char* start : {"truncated.exe", "plain.bin", "noterm.bin", "no-such-file"}) {
    StartRun(fx / start);
    EXPECT_EQ(TopListing(), "") << start;
    std::string text;
    EXPECT_FALSE(ArchiveFind("desktop.xml", text)) << start;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(Temp), {}), 1) << "no cache, no half-written file";
}

TEST_F(Preload, TheFirstUseRunsOnceEvenFromManyThreads) {
  ResetPackage();
  SetPackageStartFile(fx / "nodigest.exe");
  WriteRaw(Cache(fx / "nodigest.exe"), "marker");
  std::vector<std::thread> threads;
  std::vector<std::string> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { ArchiveList("certificates", seen[i]); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, "certificate.root.pem\r\ncertificate.cert.pem\r\ncertificate.key.pem");
  // Later uses do not load again: a changed cache stays as it is.
  WriteRaw(Cache(fx / "nodigest.exe"), "marker");
  std::string text;
  EXPECT_TRUE(ArchiveFind("switches", text));
  EXPECT_EQ(ReadRaw(Cache(fx / "nodigest.exe")), "marker");
}

TEST_F(Preload, DefaultTemporaryFolderIsPrivate) {
  SetPackageTempFolder("");
  const std::string folder = PackageTempFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.back(), '/');
  struct stat st;
  ASSERT_EQ(::lstat(Cp1250ToUtf8(folder).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

// ---- environment document ---------------------------------------------------------

TEST_F(Preload, EnvironmentDocumentPersistsThroughFiles) {
  StartRun(fx / "plain.bin");
  TNyDocument* env = EnvDocument();
  ASSERT_NE(env, nullptr);
  EXPECT_THAT(env->XmlString(), HasSubstr("<env/>"));
  const std::string file = Temp + "/app.env";
  WriteRaw(file, "<?xml version=\"1.0\" encoding=\"windows-1250\"?><persist><view id=\"a\">1</view><b/></persist>");
  EXPECT_TRUE(nyDocEnvLoad(file));
  EXPECT_EQ(env->Values("/env/persist/view"), "1");
  EXPECT_TRUE(nyDocEnvLoad(file)) << "a second load replaces, not adds";
  EXPECT_EQ(env->Count("/env/persist/view"), 1);
  EXPECT_EQ(env->StackLevel(), 0);

  env->SetValues("/env/persist/view", "2");
  const std::string saved = Temp + "/saved.env";
  EXPECT_TRUE(nyDocEnvSave(saved));
  TNyDocument back(NyUnownedOwner);
  back.LoadFromFile(saved);
  EXPECT_EQ(back.Values("/persist/view"), "2");
  EXPECT_EQ(back.Count("/persist/b"), 1);

  EXPECT_FALSE(nyDocEnvLoad(Temp + "/missing.env")) << "an unreadable file counts as empty";
  EXPECT_EQ(env->Count("/env/persist/*"), 0);
  EXPECT_FALSE(nyDocEnvSave(Temp + "/no/such/folder.env"));
}

}  // namespace
}  // namespace ny
