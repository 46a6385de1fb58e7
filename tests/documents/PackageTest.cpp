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
#include "tests/documents/PackageFiles.h"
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
  // The fixture folder is built on the first call only, through the function-local static, so
  // every test shares one run of the writer however many tests ask for it.
  static const Fixtures& Get() {
    static Fixtures f;
    return f;
  }
  // Lets tests write fx / "blocks.bin" for a path inside the fixture folder.
  std::string operator/(const std::string& name) const { return Dir + "/" + name; }
  std::string Dir;

 private:
  Fixtures() {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, which is why the
    // writable buffer tmpl.data() is passed and not a copy.
    std::string tmpl = (fs::temp_directory_path() / "nypkg-fx-XXXXXX").string();
    Dir = ::mkdtemp(tmpl.data());
    // A non-zero exit of package_tool.py throws here, so the first test that calls Get fails at
    // once instead of later reading fixtures that are not there.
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
  // "help/a.htm" is stored twice and only the later copy ("second") may be returned; the name
  // "help" is a prefix of a stored name but is not found, so names match whole.
  const Case cases[] = {
      {"help/a.htm", true, "second"},
      {"HELP/A.HTM", true, "second"},
      {"other", true, std::string(300, 'x')},
      {"žluť", true, "czech"},
      {"missing", false, ""},
      {"help", false, ""},
  };
  for (const Case& c : cases) {
    // Reset before each lookup, so a found case proves the read replaced the value.
    data = "untouched";
    // Lookups take names in CP1250, so "žluť" is found only after conversion from the UTF-8
    // literal.
    const std::string name = Utf8ToCp1250(c.name);
    EXPECT_EQ(ReadAppendedBlock(fx / "blocks.bin", name, data), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(data, c.data) << c.name;
    }
    std::string inMemory;
    // The in-memory search over the whole file's bytes must agree with the file-based read in both
    // the result and the data.
    EXPECT_EQ(FindAppendedBlock(ReadRaw(fx / "blocks.bin"), name, inMemory), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(inMemory, c.data) << c.name;
    }
  }
}

TEST(AppendedBlocks, FilesWithoutAChainHaveNoBlocks) {
  const Fixtures& fx = Fixtures::Get();
  // A file with no chain, an empty file and a file too short for a trailer all give false, not an
  // error.
  for (const char* file : {"plain.bin", "empty.bin", "short.bin"}) {
    std::string data;
    EXPECT_FALSE(ReadAppendedBlock(fx / file, "want", data)) << file;
  }
  std::string data;
  // A missing file is an error of its own, unlike a file that merely lacks blocks.
  EXPECT_THROW(ReadAppendedBlock(fx / "no-such-file", "want", data), EFOpenError);
}

TEST(AppendedBlocks, DamagedChainsAreCorruptedNeverLoops) {
  const Fixtures& fx = Fixtures::Get();
  // Each file holds a good block "want" behind a damaged newest one.
  for (const char* file : {"forward.bin", "self.bin", "intoname.bin", "noterm.bin", "zeroname.bin", "huge.bin"}) {
    std::string data;
    try {
      ReadAppendedBlock(fx / file, "want", data);
      // Reached only when the read returned without throwing.
      ADD_FAILURE() << file << ": no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "File corrupted") << file;
    }
    EXPECT_THROW(FindAppendedBlock(ReadRaw(fx / file), "want", data), Exception) << file;
  }
}

TEST(AppendedBlocks, OurBlocksReadBackAndWalkNewestFirst) {
  std::string file = "image";
  // The first argument is the offset at which the block will start, so each call takes the current
  // size of everything before it.
  file += AppendedBlockBytes(file.size(), "one", "1");
  file += AppendedBlockBytes(file.size(), "two", std::string(70000, '2'));
  file += AppendedBlockBytes(file.size(), "", "nameless");
  std::vector<std::string> names;
  // The reader callback copies Count bytes at Offset out of the string; the visitor returns true
  // to go on, and the blocks arrive newest first.
  WalkAppendedBlocks(
      file.size(),
      [&](std::uint64_t Offset, char* Buffer, std::size_t Count) { file.copy(Buffer, Count, Offset); },
      [&](const TAppendedBlock& b) {
        names.push_back(b.Name);
        return true;
      });
  EXPECT_THAT(names, ::testing::ElementsAre("", "two", "one"));
  std::string data;
  // "TWO" finds the block written as "two", and 70000 bytes of data are accepted.
  ASSERT_TRUE(FindAppendedBlock(file, "TWO", data));
  EXPECT_EQ(data, std::string(70000, '2'));
  // A name of 70000 bytes is refused; the name length is a 2-byte little-endian field (see
  // "\x28\x00" for 40 in Damages), so 65535 is the most it can hold.
  EXPECT_THROW(AppendedBlockBytes(0, std::string(70000, 'n'), "x"), Exception);
}

// ---- archive text -----------------------------------------------------------

class ArchiveText : public ::testing::Test {
 protected:
  // Each test gets its own copy of the fixture's archive text.
  std::string Text = ReadRaw(Fixtures::Get() / "package.archive");
  std::string Find(const std::string& Path, bool List) {
    std::string out;
    // A false return becomes "<not found>", so a found empty file ("") stays distinct from a miss.
    return ArchiveTextLookup(Text, Path, List, out) ? out : "<not found>";
  }
};

TEST_F(ArchiveText, FileLookup) {
  // Case, spaces around "/" and a leading "/" do not matter; a path through a file is not found;
  // looking up a folder as a file gives its raw entry text, e.g. "[a.htm|8|<p>a</p>]{empty|0|}",
  // where 8 is the length of "<p>a</p>".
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
  // The content is taken by its declared size, so its last five bytes may be the delimiter
  // characters themselves.
  EXPECT_EQ(bin.substr(256), "]}|[{");
}

TEST_F(ArchiveText, Listing) {
  // Names are joined by CRLF with folders in angle brackets; a trailing "/" is accepted, an empty
  // folder lists as found with "", and listing a file is not found.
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
        // One line per entry in the form package_tool.py "tree" prints: "D folder/name" or "F
        // folder/name size md5".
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
  // The visitor returns true for calls 1 and 2 (1 < 3, 2 < 3) and false on call 3, so exactly
  // three calls prove that false ends the walk.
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
  // A bad size or delimiter makes a lookup fail quietly; the scan stops there, so
  // "[a|1|x]garbage[b|1|y]" still finds "a" but neither finds nor lists "b". "{d|7|[a|1|x]}" is
  // sound because "[a|1|x]" is 7 bytes, while the 23-digit size overflows 64 bits.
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
  // Built from the inside out: level 0 is "{d|0|" (5 bytes) with empty content, so level 1
  // declares 5 + 1 = 6 for "{d|0|}", level 2 declares 6 + 5 + 1 = 12, and so on.
  for (int i = 0; i < 100000; ++i) {
    heads.push_back("{d|" + std::to_string(inner) + "|");
    inner += heads.back().size() + 1;
  }
  std::string deep;
  for (auto h = heads.rbegin(); h != heads.rend(); ++h) deep += *h;
  // Each level's closing "}" comes after all of its inner levels.
  deep.append(heads.size(), '}');
  int folders = 0;
  // The visitor always returns true, so the count is the number of folders reached: all 100000
  // levels.
  ArchiveTextWalk(deep, [&](auto&&...) { return ++folders > 0; }, "");
  EXPECT_EQ(folders, 100000);
}

// ---- damaged packages -----------------------------------------------------------

std::string Le32(std::uint32_t V) {
  std::string out;
  // Least significant byte first: 0xFFFFFFF0 becomes F0 FF FF FF.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((V >> (8 * i)) & 0xFF);
  return out;
}

// The header of a 64-bit little-endian ELF file with no tables: an image
// that ends after its 64 bytes.
std::string ElfImage() {
  std::string h(64, '\0');
  // The ELF magic, then class, data encoding and version in e_ident.
  h.replace(0, 4, "\x7f" "ELF");
  h[4] = 2;   // 64-bit
  h[5] = 1;   // little-endian
  h[6] = 1;   // version
  // e_ehsize at offset 52 and e_shentsize at offset 58; with zero section and program header
  // counts the image ends at byte 64, which the "program file cut short" case relies on.
  h[52] = 64; // header size
  h[58] = 64; // section header size
  return h;
}

// A package file whose archive block holds Block (the image is the 11
// bytes of test::StartFile unless given), with Digest as its digest block.
std::string PackageWith(const std::string& Block, const std::string& Digest, std::string Image = "IMAGE-BYTES") {
  // Block is stored as given, not compressed, so tests can put data that does not inflate into the
  // archive block; the digest block follows it and so is the newest.
  Image += AppendedBlockBytes(Image.size(), kPackageArchiveBlock, Block);
  Image += AppendedBlockBytes(Image.size(), kPackageDigestBlock, Digest);
  return Image;
}

struct Damage {
  const char* Name;
  std::string File;
  // The expected message minus its fixed prefix.
  std::string Why;  // after "The package of FILE is damaged: "
};

// Each kind of damage, told with what is wrong and where.
std::vector<Damage> Damages() {
  const std::string archive = test::FileEntry("desktop.xml", "<desktop/>");
  const std::string good = test::StartFile(archive);
  // The offset just past the sound package, where each appended bad trailer's block would start.
  const std::string n = std::to_string(good.size());
  const std::string z = CompressString(archive);
  // The digest block starts after the 11-byte image and the archive block, whose size the sum
  // takes as a 2-byte name length, 8 name bytes, the compressed archive and a 9-byte trailer (a
  // 4-byte start offset and "nyZip").
  const std::string digestAt = std::to_string(11 + 2 + 8 + z.size() + 9);
  std::string cut = PackageWith(z, nyMd5(archive), ElfImage());
  // Dropping 4 bytes leaves a file whose end is no trailer; the message counts everything after
  // the 64-byte ELF image.
  cut.resize(cut.size() - 4);
  // The text "[desktop.xml|99|<desktop/>]" is 27 bytes, so a size of 99 runs past offset 27.
  std::string lying = test::StartFile("[desktop.xml|99|<desktop/>]");
  return {
      {"chain pointing at itself", good + Le32(good.size()) + "nyZip",
       "the block whose trailer is at offset " + n + " starts at offset " + n + ", not before its trailer"},
      {"block beyond the end", good + Le32(0xFFFFFFF0u) + "nyZip",
       "the block whose trailer is at offset " + n + " starts at offset 4294967280, not before its trailer"},
      {"name into its trailer", good + std::string("\x28\x00" "abc\x83", 6) + Le32(good.size()) + "nyZip",
       "the block whose trailer is at offset " + std::to_string(good.size() + 6) + " has a name of 40 bytes at offset " +
           n + " that runs into its trailer"},
      {"name without terminator", good + std::string("\x02\x00" "a\x00", 4) + Le32(good.size()) + "nyZip",
       "the block whose trailer is at offset " + std::to_string(good.size() + 4) + " has a name at offset " + n +
           " that does not end in byte 0x83"},
      {"archive cut short", PackageWith(z.substr(0, z.size() / 2), nyMd5(archive)),
       "the archive block at offset 11 (" + std::to_string(z.size() / 2) + " bytes) does not inflate: "},
      {"archive that is no zlib stream", PackageWith("plain text", nyMd5(archive)),
       "the archive block at offset 11 (10 bytes) does not inflate: "},
      {"digest of another archive", PackageWith(z, nyMd5("other")),
       "the MD5 of the archive block at offset 11 is " + nyMd5(archive) + ", its digest block at offset " + digestAt +
           " says " + nyMd5("other")},
      {"digest that is none", PackageWith(z, "hello"),
       "the digest block at offset " + digestAt + " does not hold 32 lower-case hexadecimal digits"},
      {"file size beyond its folder", lying,
       "the archive block at offset 11 holds a malformed archive: entry \"desktop.xml\" at offset 0: its size 99 "
       "runs past offset 27, the end of its folder (at the top)"},
      {"folder size too small", test::StartFile("{help|3|[a|1|x]}"),
       "the archive block at offset 11 holds a malformed archive: entry \"help\" at offset 0: \"}\" expected after "
       "its 3 bytes, at offset 11 (at the top)"},
      {"entry beyond its folder", test::StartFile(test::FolderEntry("help", "[a|5|x]")),
       "the archive block at offset 11 holds a malformed archive: entry \"a\" at offset 8: its size 5 runs "
       "past offset 15, the end of its folder (in folder /help)"},
      {"bytes between entries", test::StartFile("[a|1|x]junk"),
       "the archive block at offset 11 holds a malformed archive: \"[\" or \"{\" expected at offset 7, found "
       "byte 0x6A (at the top)"},
      {"program file cut short", cut,
       std::to_string(cut.size() - 64) +
           " bytes follow the program image at offset 64 but do not end in a block trailer (the file was cut short)"},
  };
}

TEST(DamagedPackage, EachDamageIsToldWithItsPlace) {
  for (const Damage& d : Damages()) {
    // Set beforehand to show that a failed read leaves the output as it was.
    std::string archive = "untouched";
    try {
      // The first argument is the file's bytes; "start.exe" only names the file in the message.
      ReadPackageArchive(d.File, "start.exe", archive);
      ADD_FAILURE() << d.Name << ": no error";
    } catch (const EPackageError& e) {
      // zlib's own words follow a Why that ends in ": ".
      const std::string want = "The package of start.exe is damaged: " + d.Why;
      // A Why ending in ": " is followed by zlib's text, so only the prefix is compared.
      if (d.Why.ends_with(": "))
        EXPECT_THAT(e.Message, ::testing::StartsWith(want)) << d.Name;
      else
        EXPECT_EQ(e.Message, want) << d.Name;
    }
    EXPECT_EQ(archive, "untouched") << d.Name;
  }
}

TEST(DamagedPackage, SoundFilesReadAsBefore) {
  const std::string archive =
      test::FileEntry("desktop.xml", "<desktop/>") + test::FolderEntry("help", test::FileEntry("a.htm", "a"));
  struct Case {
    const char* Name;
    std::string File;
    bool Carried;
    std::string Archive;
  };
  std::string noDigest = "IMAGE-BYTES";
  noDigest += AppendedBlockBytes(noDigest.size(), kPackageArchiveBlock, CompressString(archive));
  const std::string elf = PackageWith(CompressString(archive), nyMd5(archive), ElfImage());
  // Older blocks behind the package may be anything.
  std::string olderDamage = "IMAGE-BYTES" + Le32(0xFFFFFFF0u) + "nyZip";
  olderDamage += AppendedBlockBytes(olderDamage.size(), kPackageArchiveBlock, CompressString(archive));
  olderDamage += AppendedBlockBytes(olderDamage.size(), kPackageDigestBlock, nyMd5(archive));
  const Case cases[] = {
      {"package", test::StartFile(archive), true, archive},
      {"package without digest", noDigest, true, archive},
      {"package of a program", elf, true, archive},
      {"empty package", test::StartFile(""), true, ""},
      {"damage behind the package", olderDamage, true, archive},
      {"image without blocks", "IMAGE-BYTES", false, ""},
      {"program without blocks", ElfImage(), false, ""},
      {"other blocks only", "IMAGE" + AppendedBlockBytes(5, "help/a.htm", "a"), false, ""},
      {"empty file", "", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(ReadPackageArchive(c.File, "start.exe", out), c.Carried) << c.Name;
    EXPECT_EQ(out, c.Archive) << c.Name;
  }
}

// ---- preload cache ------------------------------------------------------------

class Preload : public ::testing::Test {
 protected:
  Preload() {
    // Each test gets a fresh temporary folder for caches, so one test's cache never serves
    // another.
    std::string tmpl = (fs::temp_directory_path() / "nypkg-tmp-XXXXXX").string();
    Temp = ::mkdtemp(tmpl.data());
    SetPackageTempFolder(Temp);
  }
  ~Preload() override {
    // Clears the process-wide package state, start file and temp folder so the next test starts as
    // a fresh program.
    ResetPackage();
    SetPackageStartFile("");
    SetPackageTempFolder("");
    std::error_code ec;
    fs::remove_all(Temp, ec);
  }
  // One run of the program with Start as its start file.
  void StartRun(const std::string& Start) {
    // Resetting before naming the start file makes EnsurePackage load again as a new run would.
    ResetPackage();
    SetPackageStartFile(Start);
    EnsurePackage();
  }
  // The cache is named after the start file's base name plus ".$preload$" inside the temp folder.
  std::string Cache(const std::string& Start) { return Temp + "/" + fs::path(Start).filename().string() + ".$preload$"; }
  // The archive text a cache holds after its first line.
  std::string CachedArchive(const std::string& Start) {
    const std::string cached = ReadRaw(Cache(Start));
    EXPECT_THAT(cached, ::testing::StartsWith("$preload$ "));
    // Everything after the first newline; with no newline npos + 1 wraps to 0 and the whole file
    // is returned.
    return cached.substr(cached.find('\n') + 1);
  }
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
  // The line naming the archive it was made from, then the archive text.
  const std::string archive = ReadRaw(fx / "package.archive");
  EXPECT_EQ(CachedArchive(start), archive);
  struct stat st;
  ASSERT_EQ(::stat(Cache(start).c_str(), &st), 0);
  // The cache is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(PackageArchiveText(), archive);
  std::string text;
  EXPECT_TRUE(ArchiveFind("HELP/Index.XML", text));
  EXPECT_EQ(text, "<help>index</help>");
  // Only the cache remains, so no temporary file is left behind by writing it.
  EXPECT_EQ(std::distance(fs::directory_iterator(Temp), {}), 1) << "nothing else left in the folder";
  // The next run takes the cache as it is.
  StartRun(start);
  struct stat again;
  ASSERT_EQ(::stat(Cache(start).c_str(), &again), 0);
  // The same inode and the same modification time show the cache was neither replaced nor
  // rewritten on the second run.
  EXPECT_EQ(again.st_ino, st.st_ino);
  EXPECT_EQ(again.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  EXPECT_EQ(PackageArchiveText(), archive);
}

// A cache stands only for the very archive it was made from: a start file
// whose archive block changed while its digest did not is damaged with a
// cache as without one.
TEST_F(Preload, ACacheDoesNotStandForAnotherArchiveWithTheSameDigest) {
  // An archive block that does not inflate, whose digest matches a cache the
  // program did not make from it.
  const std::string cacheOnly = fx / "cacheonly.exe";
  StartRun(cacheOnly);
  const std::string without = PackageLoadError();
  EXPECT_THAT(without, HasSubstr("does not inflate"));
  // A cache whose first line matches this start file's digest, planted by hand; the error stays
  // the same and its content is not used.
  WriteRaw(Cache(cacheOnly), ReadRaw(fx / "cacheonly.archive"));
  StartRun(cacheOnly);
  EXPECT_EQ(PackageLoadError(), without);
  std::string text;
  EXPECT_FALSE(ArchiveFind("from-cache.txt", text));

  // A sound package run once, then its archive block damaged in place.
  const std::string start = Temp + "/start.exe";
  std::string file = ReadRaw(fx / "package.exe");
  WriteRaw(start, file);
  StartRun(start);
  ASSERT_EQ(PackageLoadError(), "");
  // The walk stops once last is set; 0 cannot be the answer because the image comes before any
  // block.
  std::uint64_t last = 0;  // the last byte of the archive block: its check sum
  WalkAppendedBlocks(
      file.size(), [&](std::uint64_t Offset, char* Buffer, std::size_t Count) { file.copy(Buffer, Count, Offset); },
      [&](const TAppendedBlock& B) {
        if (B.Name == kPackageArchiveBlock) last = B.DataStart + B.DataLength - 1;
        return last == 0;
      });
  ASSERT_NE(last, 0u);
  {
    std::fstream f(start, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(last));
    // XOR with 0x55 always changes the byte, so the stream's check sum no longer matches while the
    // digest block stays as it was.
    f.put(static_cast<char>(file[last] ^ 0x55));
  }
  StartRun(start);
  const std::string withCache = PackageLoadError();
  EXPECT_THAT(withCache, HasSubstr("does not inflate"));
  // The cache from the sound run does not rescue the damaged block.
  EXPECT_FALSE(ArchiveFind("desktop.xml", text));
  fs::remove(Cache(start));
  StartRun(start);
  EXPECT_EQ(PackageLoadError(), withCache);
}

TEST_F(Preload, AStaleOrTamperedCacheIsRewritten) {
  const std::string start = fx / "package.exe";
  // A cache left by an older package must be replaced by the current archive.
  WriteRaw(Cache(start), ReadRaw(fx / "package2.archive"));  // an older package
  StartRun(start);
  EXPECT_EQ(CachedArchive(start), ReadRaw(fx / "package.archive"));
  std::string tampered = ReadRaw(Cache(start));
  // Turns "<desktop/>" into "<Desktop/>" after the first line, so the check covers the cached text
  // and not only its first line.
  tampered[tampered.find("<desktop/>") + 1] = 'D';
  WriteRaw(Cache(start), tampered);
  StartRun(start);
  EXPECT_EQ(CachedArchive(start), ReadRaw(fx / "package.archive"));
  std::string text;
  EXPECT_TRUE(ArchiveFind("desktop.xml", text));
  EXPECT_EQ(text, "<desktop/>");
}

TEST_F(Preload, WithoutADigestTheCacheIsRewrittenEveryRun) {
  const std::string start = fx / "nodigest.exe";
  for (int run = 0; run < 2; ++run) {
    WriteRaw(Cache(start), "left over");
    StartRun(start);
    // With no digest the whole cache equals the archive text, with no "$preload$" line, and a
    // fresh one is written every run.
    EXPECT_EQ(ReadRaw(Cache(start)), ReadRaw(fx / "package.archive")) << run;
  }
}

TEST_F(Preload, AnyFailureGivesAnEmptyPackageAndRaisesNothing) {
  // A temporary "folder" that is a file cannot take the cache.
  const std::string notAFolder = Temp + "/file";
  WriteRaw(notAFolder, "x");
  // A regular file as the temp folder makes writing the cache fail; the package must load empty
  // without throwing.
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
  // Only the file planted above remains.
  EXPECT_EQ(std::distance(fs::directory_iterator(Temp), {}), 1) << "no cache, no half-written file";
}

TEST_F(Preload, ADamagedPackageIsEmptyAndSaysWhy) {
  for (const Damage& d : Damages()) {
    const std::string start = Temp + "/start.exe";
    WriteRaw(start, d.File);
    StartRun(start);
    // The message names the full start path, and no cache is written for a damaged package.
    EXPECT_THAT(PackageLoadError(), ::testing::StartsWith("The package of " + start + " is damaged: " + d.Why))
        << d.Name;
    EXPECT_EQ(TopListing(), "") << d.Name;
    std::remove(start.c_str());
    EXPECT_TRUE(fs::is_empty(Temp)) << d.Name << ": no cache";
  }
  // Whatever else left it empty is told too; a file without a package and a
  // sound one load without a word.
  const std::pair<std::string, std::string> cases[] = {
      {fx / "no-such-file", "The package of " + (fx / "no-such-file") + " cannot be loaded: Cannot open file"},
      {fx / "truncated.exe", "The package of " + (fx / "truncated.exe") + " is damaged: the archive block"},
      {fx / "noterm.bin", "The package of " + (fx / "noterm.bin") + " is damaged: the block whose trailer"},
      {fx / "plain.bin", ""},
      {fx / "package.exe", ""},
  };
  for (const auto& [start, why] : cases) {
    StartRun(start);
    if (why.empty())
      EXPECT_EQ(PackageLoadError(), "") << start;
    else
      EXPECT_THAT(PackageLoadError(), ::testing::StartsWith(why)) << start;
  }
  const std::string notAFolder = Temp + "/file";
  WriteRaw(notAFolder, "x");
  SetPackageTempFolder(notAFolder);
  StartRun(fx / "package.exe");
  // Failing to write the cache is also told, with the path that could not be created.
  EXPECT_THAT(PackageLoadError(), ::testing::StartsWith("The package of " + (fx / "package.exe") +
                                                         " cannot be loaded: Cannot create file " + notAFolder));
  ResetPackage();
  // Resetting clears the recorded error.
  EXPECT_EQ(PackageLoadError(), "");
}

TEST_F(Preload, TheFirstUseRunsOnceEvenFromManyThreads) {
  ResetPackage();
  SetPackageStartFile(fx / "nodigest.exe");
  // nodigest.exe rewrites its cache on every load, so "marker" surviving later shows no second
  // load happened.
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
  // lstat does not follow links, so a symbolic link in place of the folder would fail the
  // directory check; the path is held in CP1250 and converted for the system call.
  ASSERT_EQ(::lstat(Cp1250ToUtf8(folder).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
}

// ---- environment document ---------------------------------------------------------

TEST_F(Preload, EnvironmentDocumentPersistsThroughFiles) {
  // A start file without a package still gives an environment document holding "<env/>".
  StartRun(fx / "plain.bin");
  TNyDocument* env = EnvDocument();
  ASSERT_NE(env, nullptr);
  EXPECT_THAT(env->XmlString(), HasSubstr("<env/>"));
  const std::string file = Temp + "/app.env";
  // The file's root element is loaded under /env, so its <view> appears at /env/persist/view.
  WriteRaw(file, "<?xml version=\"1.0\" encoding=\"windows-1250\"?><persist><view id=\"a\">1</view><b/></persist>");
  EXPECT_TRUE(nyDocEnvLoad(file));
  EXPECT_EQ(env->Values("/env/persist/view"), "1");
  // Loading the same file again must leave one view, not two, and no document level left open.
  EXPECT_TRUE(nyDocEnvLoad(file)) << "a second load replaces, not adds";
  EXPECT_EQ(env->Count("/env/persist/view"), 1);
  EXPECT_EQ(env->StackLevel(), 0);

  env->SetValues("/env/persist/view", "2");
  const std::string saved = Temp + "/saved.env";
  EXPECT_TRUE(nyDocEnvSave(saved));
  TNyDocument back(NyUnownedOwner);
  // The saved file holds the persist subtree as its root, with the changed value 2 and the empty
  // <b/>.
  back.LoadFromFile(saved);
  EXPECT_EQ(back.Values("/persist/view"), "2");
  EXPECT_EQ(back.Count("/persist/b"), 1);

  // A missing file returns false and leaves /env/persist with no children.
  EXPECT_FALSE(nyDocEnvLoad(Temp + "/missing.env")) << "an unreadable file counts as empty";
  EXPECT_EQ(env->Count("/env/persist/*"), 0);
  EXPECT_FALSE(nyDocEnvSave(Temp + "/no/such/folder.env"));
}

}  // namespace
}  // namespace ny
