// Documents by URL: package URLs against a start file with a package, the
// override folders, HTTP against an independent Python peer, the database and
// data-server roads through fakes, and the listings.
#include "documents/nyDocReader.h"

#include <gmock/gmock.h>
#include <poll.h>
#include <signal.h>

#include <thread>

#include "common/Crypto.h"
#include "common/nyHooks.h"
#include "documents/nyDocCache.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"
#include "platform/text/Cp1250.h"
#include "platform/loop/HeadlessLoop.h"
#include "tests/documents/PackageFiles.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

using ::testing::HasSubstr;
using test::FileEntry;
using test::FolderEntry;
using test::StartFile;
using test::TempFolder;
using test::WriteRaw;

// Restores the reader's flags and the hooks a test changed.
struct FlagsScope {
  // The members are initialized when the scope is built, so they capture the flags (override,
  // strict override, no cache, in SetReaderFlags order) and both hooks as they were before the
  // test changed them.
  bool O = ReaderOverride(), S = ReaderStrictOverride(), H = ReaderNoCache();
  TNyDbUrlProc Db = ReadHook(&NyHooks::DbUrlHook);
  TNyDataServerJobProc Ds = ReadHook(&NyHooks::DataServerJobHook);
  ~FlagsScope() {
    SetReaderFlags(O, S, H);
    SetHook(&NyHooks::DbUrlHook, Db);
    SetHook(&NyHooks::DataServerJobHook, Ds);
  }
};

// A start file "start.exe" with a package, a module "myself.exe" with
// appended blocks, and room for override folders beside them.
class PackageUrls : public ::testing::Test {
 protected:
  // The archive holds a root file, two folders and one encoded entry. "myself.exe" carries no
  // package, only an appended block named "x", so reads from it never touch the archive.
  PackageUrls() {
    Archive = FileEntry("desktop.xml", "<desktop/>") +
              FolderEntry("help", FileEntry("index.xml", "<help>package</help>") + FileEntry("b.xml", "<b/>")) +
              FolderEntry("views", FileEntry("a.xml", "<a>package</a>") + FileEntry("b.xml", "<b>package</b>")) +
              FileEntry("enc.xml", EncodeDocument("<encoded/>"));
    WriteRaw(Dir / "start.exe", StartFile(Archive));
    WriteRaw(Dir / "myself.exe", StartFile("", "x", "blocks of myself"));
    // ResetPackage drops any package already read, so the next read opens the package of the start
    // file set here.
    SetPackageTempFolder(Temp.Path);
    SetPackageStartFile(Dir / "start.exe");
    ResetPackage();
    // All reader switches start off, so only the package answers until a test turns overrides on.
    SetReaderFlags(false, false, false);
  }
  // The settings are process-wide. Clearing them keeps later tests from reading this fixture's
  // folders, which are deleted when Dir and Temp are destroyed.
  ~PackageUrls() override {
    ResetPackage();
    SetPackageStartFile("");
    SetPackageTempFolder("");
  }
  std::string Read(const std::string& URL) { return ResolveUrlContent(URL); }
  // The message of what reading URL raises, "" when it reads.
  std::string Failure(const std::string& URL) {
    try {
      Read(URL);
    } catch (const Exception& e) {
      // The class name is put in front of the message, so tests can tell EDocNotFound, EFOpenError
      // and the other failures apart.
      return std::string(e.ClassName()) + ": " + e.Message;
    }
    return "";
  }

  TempFolder Dir{"nyreader"};
  TempFolder Temp{"nyreader-tmp"};
  std::string Archive;
  // Flags is declared after Dir, Temp and Archive but initialized before the constructor body
  // runs. It therefore records the flags from before the constructor switches them off, and
  // restores them as the first member destroyed.
  FlagsScope Flags;
};

TEST_F(PackageUrls, ModulesAndPaths) {
  const std::string myself = "file:" + Dir.Path + "/myself.exe!x";
  struct Case {
    std::string Url, Text;
  };
  // The leading slash is optional, and module and path names ignore case. A ".nya" module, a
  // module with no extension and a quoted module name all mean the start file's package.
  const Case cases[] = {
      {"file:self.exe!/desktop.xml", "<desktop/>"},
      {"file:self.exe!desktop.xml", "<desktop/>"},
      {"file:SELF.EXE!desktop.xml", "<desktop/>"},
      {"FILE:self.exe!Help/INDEX.xml", "<help>package</help>"},
      {"file:self.nya!desktop.xml", "<desktop/>"},
      {"file:\"self.exe\"!desktop.xml", "<desktop/>"},
      // not a self module (a letter before SELF): the module file's own blocks,
      // opened as written
      {myself, "blocks of myself"},
      {"file:self.exe!$L$F$S$S$", nyMd5(Archive)},
      // encoded entries come back decoded
      {"file:self.exe!enc.xml", "<encoded/>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.Url), c.Text) << c.Url;

  // The digest comes from the start file even when an override folder has a
  // file of that name.
  WriteRaw(Dir / "start.exe.ovr/$L$F$S$S$", "forged");
  SetReaderFlags(true, false, false);
  EXPECT_EQ(Read("file:self.exe!$L$F$S$S$"), nyMd5(Archive));

  // The message shows the resolved module, with the start file's stem and the URL's extension, and
  // the path without its leading slash.
  EXPECT_EQ(Failure("file:self.exe!views/x.xml"), "EDocNotFound: Module " + Dir.Path + "/start.exe!views/x.xml not found");
  EXPECT_EQ(Failure("file:self.nya!/views/x.xml"), "EDocNotFound: Module " + Dir.Path + "/start.nya!views/x.xml not found");
  // A module that is not a self module shows up fully upper-cased in the message. A module file
  // that does not exist fails earlier, with EFOpenError.
  EXPECT_EQ(Failure("file:" + Dir.Path + "/myself.exe!y"),
            "EDocNotFound: Module " + AnsiUpperCase(Dir.Path) + "/MYSELF.EXE!y not found");
  EXPECT_THAT(Failure("file:" + Dir.Path + "/nothere.exe!y"), HasSubstr("EFOpenError"));
}

TEST_F(PackageUrls, SelfModules) {
  struct Case {
    std::string Module;
    bool Self;
    std::string Resolved;
  };
  const std::string stem = Dir.Path + "/start";
  // A self module has the base name "self", with or without an extension, behind any folder, with
  // backslashes counted as separators. It resolves to the start file's stem plus what follows
  // "self". Other modules come back upper-cased.
  const Case cases[] = {
      {"self.exe", true, stem + ".exe"},   {"SELF.nya", true, stem + ".nya"}, {"self", true, stem},
      {"c:\\self.exe", true, stem + ".exe"}, {"myself.exe", false, "MYSELF.EXE"}, {"selfish.exe", false, "SELFISH.EXE"},
      {"a/self\\x", true, stem + "/x"},
  };
  for (const Case& c : cases) {
    // The flag starts as the opposite of the expected answer, so the check proves that the call
    // wrote it.
    bool self = !c.Self;
    std::string resolved;
    IsSelfModule(c.Module, self, resolved);
    EXPECT_EQ(self, c.Self) << c.Module;
    EXPECT_EQ(resolved, c.Resolved) << c.Module;
  }
}

// A damaged package is told as such wherever a package path is read or
// listed, not as a path missing from an empty package; paths that never
// touch the archive read as before.
TEST_F(PackageUrls, ADamagedPackageSaysWhatIsWrong) {
  std::string damaged = StartFile(Archive);
  const std::size_t end = damaged.size();
  // The four bytes write end with the low byte first. For example, an end of 0x1234 appends 34 12
  // 00 00.
  for (int i = 0; i < 4; ++i) damaged += static_cast<char>((end >> (8 * i)) & 0xFF);
  damaged += "nyZip";  // a block starting at its own trailer
  WriteRaw(Dir / "start.exe", damaged);
  ResetPackage();
  const std::string why = "EPackageError: The package of " + (Dir / "start.exe") + " is damaged: the block whose "
                          "trailer is at offset " + std::to_string(end);
  // A path that does not exist reports the damage too, instead of EDocNotFound.
  for (const char* url : {"file:self.exe!desktop.xml", "file:self.nya!help/index.xml", "file:self.exe!missing"})
    EXPECT_THAT(Failure(url), ::testing::StartsWith(why)) << url;
  try {
    ListUrl("file:self.exe!/help/");
    ADD_FAILURE() << "listed";
  } catch (const EPackageError& e) {
    EXPECT_THAT("EPackageError: " + e.Message, ::testing::StartsWith(why));
  }
  // Another module file is read without the package, so the damage does not reach it.
  EXPECT_EQ(Read("file:" + (Dir / "myself.exe") + "!x"), "blocks of myself");
  // A start file without any package: paths are missing, as before.
  WriteRaw(Dir / "start.exe", "IMAGE-BYTES");
  ResetPackage();
  EXPECT_THAT(Failure("file:self.exe!desktop.xml"), ::testing::StartsWith("EDocNotFound: "));
}

TEST_F(PackageUrls, OverrideFolders) {
  WriteRaw(Dir / "start.exe.ovr/help/index.xml", "<help>override</help>");
  WriteRaw(Dir / "start.exe.ovr/extra.xml", "<extra/>");
  WriteRaw(Dir / "start.nya.ovr/desktop.xml", "<desktop>nya</desktop>");

  // off: the package only
  EXPECT_EQ(Read("file:self.exe!help/index.xml"), "<help>package</help>");
  // With overrides off, a file found only in the override folder does not exist.
  EXPECT_THAT(Failure("file:self.exe!extra.xml"), HasSubstr("EDocNotFound"));

  // With plain overrides, the folder wins over the package and adds files of its own.
  // "start.nya.ovr" serves "self.nya", and "self.exe" still gets the package's desktop.xml.
  SetReaderFlags(true, false, false);  // O
  EXPECT_EQ(Read("file:self.exe!/help/index.xml"), "<help>override</help>");
  EXPECT_EQ(Read("file:self.exe!extra.xml"), "<extra/>");
  EXPECT_EQ(Read("file:self.nya!desktop.xml"), "<desktop>nya</desktop>");
  EXPECT_EQ(Read("file:self.exe!desktop.xml"), "<desktop/>");

  // Strict overrides replace only files the package has. extra.xml, absent from the package, is
  // not found.
  SetReaderFlags(true, true, false);  // o
  EXPECT_EQ(Read("file:self.exe!/help/index.xml"), "<help>override</help>");
  EXPECT_EQ(Failure("file:self.exe!extra.xml"), "EDocNotFound: Module " + Dir.Path + "/start.exe!extra.xml not found");

  // While the switches file is merged: on and not strict, then back.
  {
    // The merge scope turns overrides on without strictness while it lives. The strict setting
    // returns when it ends.
    TReaderSwitchesMergeScope merge;
    EXPECT_EQ(Read("file:self.exe!extra.xml"), "<extra/>");
  }
  EXPECT_TRUE(ReaderStrictOverride());

  // views.LINK sends the views folder beside the program; what it lacks comes
  // from the package.
  SetReaderFlags(true, false, false);
  // The link text is trimmed of spaces and CRLF and taken relative to the override folder, which
  // leads to Dir/views2, as the ResolveLinks check confirms.
  WriteRaw(Dir / "start.exe.ovr/views.LINK", "  ../views2 \r\n");
  WriteRaw(Dir / "views2/a.xml", "<a>linked</a>");
  EXPECT_EQ(Read("file:self.exe!/views/a.xml"), "<a>linked</a>");
  // The linked folder has no b.xml, so that file comes from the package.
  EXPECT_EQ(Read("file:self.exe!/views/b.xml"), "<b>package</b>");
  std::string found;
  EXPECT_TRUE(ResolveLinks(Dir / "start.exe.ovr", "/views/a.xml", found));
  EXPECT_EQ(found, Dir / "views2/a.xml");
  EXPECT_FALSE(ResolveLinks(Dir / "start.exe.ovr", "views", found)) << "a folder is no file";
}

TEST_F(PackageUrls, PathsThatClimbOutAreRefused) {
  WriteRaw(Dir / "secret.txt", "secret");
  WriteRaw(Dir / "start.exe.ovr/inner/x.txt", "x");
  SetReaderFlags(true, false, false);
  // "..", a "./" segment, ".." padded with spaces and backslash separators are all refused.
  const char* urls[] = {
      "file:self.exe!../secret.txt", "file:self.exe!/inner/../../secret.txt",
      "file:self.exe!./inner/x.txt", "file:self.exe!inner/ .. /../secret.txt", "file:self.exe!inner\\..\\..\\secret.txt",
  };
  for (const char* url : urls) EXPECT_THAT(Failure(url), HasSubstr("Illegal package path")) << url;
  // The length argument keeps the NUL byte and the bytes after it, which a plain char pointer
  // would cut off. The embedded NUL is refused as well.
  EXPECT_THAT(Failure(std::string("file:self.exe!inner/x.txt\0/../../secret.txt", 42)), HasSubstr("Illegal package path"));
  EXPECT_EQ(Read("file:self.exe!inner/x.txt"), "x");
  EXPECT_EQ(Read("file:self.exe!inner//x.txt"), "x") << "repeated separators are one";
  std::string found;
  // The link resolver refuses a climbing path by throwing rather than returning false.
  EXPECT_THROW(ResolveLinks(Dir / "start.exe.ovr", "../secret.txt", found), Exception);
}

TEST_F(PackageUrls, DiskFilesOtherSchemesAndListings) {
  WriteRaw(Dir / "plain.xml", "<plain/>");
  WriteRaw(Dir / "enc.xml", EncodeDocument("<from-disk/>"));
  EXPECT_EQ(Read("file:" + Dir.Path + "/plain.xml"), "<plain/>");
  // An encoded file on disk is decoded just as an encoded package entry is.
  EXPECT_EQ(Read("file:" + Dir.Path + "/enc.xml"), "<from-disk/>");
  EXPECT_THAT(Failure("file:" + Dir.Path + "/none.xml"), HasSubstr("EFOpenError"));
  // https is an HTTP GET (a refused connection raises).
  EXPECT_THAT(Failure("https://127.0.0.1:1/x"), HasSubstr("EHttpError: Cannot connect to 127.0.0.1:1"));
  // No local server runs: the built-in volumes still resolve in the
  // process (the package's own files, as a headless program reads its map),
  // the desktop's own volumes do not exist, and a path of theirs says so.
  EXPECT_THAT(Failure("/help/index.xml"), HasSubstr("No volume maps /help/index.xml"));
  EXPECT_EQ(Read("self.exe!desktop.xml"), "<desktop/>");
  EXPECT_EQ(Read("/self.exe!/help/index.xml"), "<help>package</help>");

  // An HTTP URL cannot be listed and answers "?".
  EXPECT_EQ(ListUrl("http://x/"), "?");
  // Entries are separated by CRLF, in archive order, and folders appear in angle brackets. A
  // module with only blocks lists as empty.
  EXPECT_EQ(ListUrl("file:self.exe!/help/"), "index.xml\r\nb.xml");
  EXPECT_EQ(ListUrl("file:self.exe!"), "desktop.xml\r\n<help>\r\n<views>\r\nenc.xml");
  EXPECT_EQ(ListUrl("file:" + Dir.Path + "/myself.exe!x"), "");
  WriteRaw(Dir / "start.exe.ovr/help/o.xml", "o");
  SetReaderFlags(true, false, false);
  // With overrides on, the override folder's listing replaces the package's, so index.xml and
  // b.xml no longer show.
  EXPECT_EQ(ListUrl("file:self.exe!/help/"), "o.xml");
  EXPECT_THAT(ListUrl("FILE:" + Dir.Path + "/"), HasSubstr("plain.xml"));
}

// ---- HTTP --------------------------------------------------------------------------------

// The Python peer, stopped when its standard input closes.
class HttpPeer {
 public:
  // The peer prints the port it listens on as its first line. An empty first line means it never
  // started, and the test stops with an exception.
  explicit HttpPeer(const std::string& Folder)
      : Child({"python3", std::string(NY_TEST_DATA) + "/http_peer.py", Folder}) {
    if (Child.FirstLine.empty()) throw std::runtime_error("the HTTP peer did not start");
  }
  std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + Child.FirstLine + Path; }

 private:
  test::ChildProcess Child;
};

TEST_F(PackageUrls, HttpThroughAnIndependentPeer) {
  ::signal(SIGPIPE, SIG_IGN);
  WriteRaw(Dir / "enc.bin", EncodeDocument("<over-http/>"));
  HttpPeer peer(Dir.Path);
  THttpGetOptions saved = ReaderHttpOptions();
  THttpGetOptions quick = saved;
  // A 700 ms read limit makes "/silent" fail quickly. A 1 MiB body limit is what "/big" exceeds.
  quick.ReadTimeoutMs = 700;
  quick.MaxBodySize = 1 << 20;
  SetReaderHttpOptions(quick);

  EXPECT_EQ(Read(peer.Url("/charset")), "windows-1250");
  EXPECT_EQ(Read(peer.Url("/files/enc.bin")), "<over-http/>");
  EXPECT_EQ(Failure(peer.Url("/missing")), "EHttpError: HTTP/1.1 404 Not Found");
  EXPECT_THAT(Failure(peer.Url("/big")), HasSubstr("too large"));
  // The read's own time limit ends a silent peer ("timed out").
  EXPECT_THAT(Failure(peer.Url("/silent")), HasSubstr("timed out"));

  // A 404 leaves nothing in the cache; the next read asks again.
  const std::size_t before = DocCache().Count();
  EXPECT_THROW(ReadDocumentCached(peer.Url("/missing"), true), EHttpError);
  EXPECT_EQ(DocCache().Count(), before);
  // The reader's HTTP options are process-wide, so the saved ones are put back.
  SetReaderHttpOptions(saved);
}

TEST(HttpClient, NoPeerAndBadUrls) {
  THttpGetOptions o;
  o.ConnectTimeoutMs = 2000;
  // A port nobody listens on: refused at once.
  try {
    HttpGet("http://127.0.0.1:1/x", o);
    ADD_FAILURE();
  } catch (const EHttpError& e) {
    EXPECT_THAT(e.Message, HasSubstr("Cannot connect to 127.0.0.1:1"));
  }
  // HttpGet raises EHttpError for a scheme other than http, an empty host and a port that is not a
  // number.
  EXPECT_THROW(HttpGet("ftp://x/", o), EHttpError);
  EXPECT_THROW(HttpGet("http://:80/", o), EHttpError);
  EXPECT_THROW(HttpGet("http://h:8x/", o), EHttpError);
}

// ---- database and data server ----------------------------------------------------------------

TEST(DbUrls, QueriesReachTheEngine) {
  FlagsScope scope;
  std::vector<TNyDbUrlQuery> seen;
  SetHook(&NyHooks::DbUrlHook, TNyDbUrlProc([&](const TNyDbUrlQuery& q) {
            seen.push_back(q);
            return q.Method == "xml" ? std::string("<rows/>") : std::string("42");
          }));
  // The query string is decoded with "+" as a space and %xx escapes. "record" names the record,
  // and the method is the path after the connection.
  EXPECT_EQ(ResolveUrlContent("db://main/xml?sql=select+*+from+t%20where+a%3D1&record=row&user=u&password=p%26w"
                              "&role=r&path=/d/x.fdb&mode=m"),
            "<rows/>");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Connection, "main");
  EXPECT_EQ(seen[0].Sql, "select * from t where a=1");
  EXPECT_EQ(seen[0].RecordName, "row");
  EXPECT_EQ(seen[0].UserName, "u");
  EXPECT_EQ(seen[0].Password, "p&w");
  EXPECT_EQ(seen[0].Role, "r");
  EXPECT_EQ(seen[0].Path, "/d/x.fdb");
  EXPECT_EQ(seen[0].Mode, "m");

  // An empty connection is allowed, and the method name ignores case. Without a record parameter,
  // the record name is "record".
  EXPECT_EQ(ResolveUrlContent("db:///VALUE?sql=select+1"), "42");
  EXPECT_EQ(seen[1].Connection, "");
  EXPECT_EQ(seen[1].Method, "value");
  EXPECT_EQ(ResolveUrlContent("db://c/xml?sql=x"), "<rows/>");
  EXPECT_EQ(seen[2].RecordName, "record");

  struct Bad {
    const char* Url;
    const char* Message;
  };
  // The "db" scheme must be lower case, needs "//" and a sql parameter, and a connection name may
  // not contain "-". An unknown method gets its own message.
  const Bad bad[] = {
      {"DB://c/xml?sql=x", "Illegal db URL"},  {"db://c/xml", "Illegal db URL"},
      {"db://c/?sql=x", "Illegal db URL"},     {"db:c/xml?sql=x", "Illegal db URL"},
      {"db://c-d/xml?sql=x", "Illegal db URL"}, {"db://c/rows?sql=x", "Unknown db url method"},
  };
  for (const Bad& b : bad) {
    try {
      ResolveUrlContent(b.Url);
      ADD_FAILURE() << b.Url;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message, b.Message) << b.Url;
    }
  }
  // No bad URL reached the engine, so only the three good queries were seen.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(DbUrls, PasswordsAreMasked) {
  EXPECT_EQ(nyMaskUrlPassword("db://c/xml?sql=x&password=secret&user=u"), "db://c/xml?sql=x&password=***&user=u");
  EXPECT_EQ(nyMaskUrlPassword("db://c/xml?PASSWORD=s"), "db://c/xml?PASSWORD=***");
  // The key is matched ignoring case and after decoding its escapes. The escaped spelling is kept
  // as written.
  EXPECT_EQ(nyMaskUrlPassword("db://c/xml?pass%77ord=s&x=1"), "db://c/xml?pass%77ord=***&x=1");
  EXPECT_EQ(nyMaskUrlPassword("file:/a/b"), "file:/a/b");

  // A read that nests without end is cut, and its message hides the password.
  FlagsScope scope;
  int depth = 0;
  // Each call of the hook resolves the same URL again, so nesting never ends until the reader cuts
  // it at kMaxUrlNesting levels.
  SetHook(&NyHooks::DbUrlHook, TNyDbUrlProc([&](const TNyDbUrlQuery&) {
            ++depth;
            return ResolveUrlContent("db://c/value?sql=x&password=secret");
          }));
  try {
    ResolveUrlContent("db://c/value?sql=x&password=secret");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "URL nested too deeply: db://c/value?sql=x&password=***");
  }
  EXPECT_EQ(depth, kMaxUrlNesting);
}

TEST(DataServerUrls, JobsReachTheClient) {
  FlagsScope scope;
  struct Call {
    std::string Affinity, Caption, Job;
    bool Binary;
    int Timeout;
  };
  std::vector<Call> calls;
  std::string error;
  SetHook(&NyHooks::DataServerJobHook,
          TNyDataServerJobProc([&](const std::string& A, const std::string& C, const std::string& J, bool B, int T,
                                   std::string& Reply) {
            calls.push_back({A, C, J, B, T});
            // The literal is assigned as a const char*, so Reply stops at the NUL and holds "raw".
            // That is the text the file URLs return.
            Reply = B ? "raw\0bytes" : "<reply/>";
            return error;
          }));
  // The first path segment after "affinity:" is the affinity. "server:" and "smartfile:" use
  // "default". Backslashes become slashes, and smartfile jobs are not binary and escape "&".
  EXPECT_EQ(ResolveUrlContent("affinity:lab/reports/a.pdf"), "raw");
  EXPECT_EQ(ResolveUrlContent("affinity:/lab/x\\y.txt"), "raw");
  EXPECT_EQ(ResolveUrlContent("SERVER:/a.txt"), "raw");
  EXPECT_EQ(ResolveUrlContent("smartfile:d/a&b.xml"), "<reply/>");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].Affinity, "lab");
  EXPECT_EQ(calls[0].Caption, "Reading file /reports/a.pdf");
  EXPECT_EQ(calls[0].Job, "<job _binary=\"1\" _select=\"file\"><path>/reports/a.pdf</path></job>");
  EXPECT_TRUE(calls[0].Binary);
  EXPECT_EQ(calls[0].Timeout, 5000);
  EXPECT_EQ(calls[1].Job, "<job _binary=\"1\" _select=\"file\"><path>/x/y.txt</path></job>");
  EXPECT_EQ(calls[2].Affinity, "default");
  EXPECT_EQ(calls[2].Job, "<job _binary=\"1\" _select=\"file\"><path>/a.txt</path></job>");
  EXPECT_EQ(calls[3].Affinity, "default");
  EXPECT_EQ(calls[3].Job, "<job _select=\"smartfile\"><file>d/a&amp;b.xml</file></job>");
  EXPECT_FALSE(calls[3].Binary);

  // A non-empty string returned by the hook is an error. It is raised as "Error reading file
  // <path>", followed by CRLF and that text.
  error = "no such file";
  try {
    ResolveUrlContent("server:/a.txt");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message, "Error reading file /a.txt\r\nno such file");
  }
}

TEST(DataServerUrls, ReadsFromOtherThreadsRunOnTheMainThread) {
  FlagsScope scope;
  HeadlessLoop loop;
  SetMainEventLoop(&loop);
  const auto mainId = std::this_thread::get_id();
  std::vector<bool> onMain;
  SetHook(&NyHooks::DbUrlHook, TNyDbUrlProc([&](const TNyDbUrlQuery&) {
            onMain.push_back(std::this_thread::get_id() == mainId);
            return std::string("v");
          }));
  SetHook(&NyHooks::DataServerJobHook, TNyDataServerJobProc([&](auto&&, auto&&, auto&&, bool, int, std::string& R) {
            onMain.push_back(std::this_thread::get_id() == mainId);
            R = "file";
            return std::string("boom");
          }));
  std::atomic<bool> done{false};
  std::string value, error;
  // The worker resolves both URLs, and both hooks record whether they ran on the test's main
  // thread.
  std::thread worker([&] {
    value = ResolveUrlContent("db://c/value?sql=x");
    try {
      ResolveUrlContent("server:/f");
    } catch (const Exception& e) {
      error = e.Message;
    }
    done = true;
    // Setting done alone does not wake a loop that waits for events. The empty job wakes it so
    // that runModal checks done again.
    loop.post([] {});  // wakes the loop to see it
  });
  loop.runModal([&] { return done.load(); });
  // The worker is joined only after the loop has ended, since its reads wait for the main thread
  // to run them.
  worker.join();
  SetMainEventLoop(nullptr);
  EXPECT_EQ(value, "v");
  EXPECT_EQ(error, "Error reading file /f\r\nboom");
  EXPECT_EQ(onMain, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace ny
