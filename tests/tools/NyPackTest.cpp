// The package writer, checked by the independent reader of
// tests/documents/data/package_tool.py and by the program's own reader.
#include "tools/nypack_lib.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/Crypto.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"
#include "platform/text/Cp1250.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

namespace fs = std::filesystem;
using test::ReadRaw;
using test::RunProgram;
using test::WriteRaw;

// Each test gets its own folder under the system's temporary folder, holding the package cache
// (set as the package temp folder), a source tree and a 5000-byte executable of 'I' bytes; the
// destructor undoes the global package settings before it removes the folder.
class NyPack : public ::testing::Test {
 protected:
  NyPack() {
    std::string tmpl = (fs::temp_directory_path() / "nypack-XXXXXX").string();
    Dir = ::mkdtemp(tmpl.data());
    fs::create_directory(Dir + "/cache");
    SetPackageTempFolder(Dir + "/cache");
    Src = Dir + "/src";
    WriteRaw(Src + "/b.txt", "bee");
    WriteRaw(Src + "/A.xml", "<a/>");
    WriteRaw(Src + "/Čaj.txt", "čaj");
    // Six bytes with an embedded zero, given as an explicit length because the literal would
    // otherwise stop at the zero.
    WriteRaw(Src + "/sub/inner/deep.bin", std::string("\0]}|[{", 6));
    WriteRaw(Src + "/sub/z", "zed");
    fs::create_directories(Src + "/empty");
    // A link from the tree back into it; none of the expected trees or listings below contain
    // /loop, so the writer packs neither the link nor what it leads to.
    fs::create_directory_symlink(Src + "/sub", Src + "/loop");
    Exe = Dir + "/program";
    // The first 5000 bytes are the program image that packing must leave as it is; the lying-sizes
    // case below also counts on the archive block starting at offset 5000.
    WriteRaw(Exe, std::string(5000, 'I'));
    ::chmod(Exe.c_str(), 0755);
  }
  // The package start file and temp folder are global, so they are cleared here; otherwise a later
  // test could read this test's removed executable.
  ~NyPack() override {
    ResetPackage();
    SetPackageStartFile("");
    SetPackageTempFolder("");
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  std::string Md5Of(std::string_view s) { return nyMd5(s); }
  std::string Dir, Src, Exe;
};

// The expected order puts "A.xml" before "b.txt", and "Čaj.txt" last.
TEST_F(NyPack, AnotherReaderSeesTheSameTree) {
  NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe));
  auto [code, out] = RunProgram({"python3", std::string(NY_SOURCE_DIR) + "/tests/documents/data/package_tool.py", "tree", Exe});
  EXPECT_EQ(code, 0) << "the digest matches";
  EXPECT_EQ(out,
            "F /A.xml 4 " + Md5Of("<a/>") + "\n"
            "F /b.txt 3 " + Md5Of("bee") + "\n"
            "D /empty\n"
            "D /sub\n"
            "D /sub/inner\n"
            "F /sub/inner/deep.bin 6 " + Md5Of(std::string("\0]}|[{", 6)) + "\n"
            "F /sub/z 3 " + Md5Of("zed") + "\n"
            "F /Čaj.txt 4 " + Md5Of("čaj") + "\n");  // contents keep their bytes
  struct stat st;
  ASSERT_EQ(::stat(Exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u) << "the program stays executable";
  EXPECT_EQ(ReadRaw(Exe).substr(0, 5000), std::string(5000, 'I'));
}

TEST_F(NyPack, PackingAgainReplacesThePackageAndKeepsOtherBlocks) {
  std::string exe = ReadRaw(Exe);
  exe += AppendedBlockBytes(exe.size(), "raZorure.map", "map");
  WriteRaw(Exe, exe);
  NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe));
  // Packing the same tree twice leaves the same size, so the old package block is replaced rather
  // than stacked after it.
  const auto once = fs::file_size(Exe);
  NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe));
  EXPECT_EQ(fs::file_size(Exe), once);
  WriteRaw(Src + "/b.txt", "bees");
  NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe));
  std::string data;
  ASSERT_TRUE(FindAppendedBlock(ReadRaw(Exe), "raZorure.map", data));
  EXPECT_EQ(data, "map");
  std::string text;
  // The start file is set and the package reset, so that ArchiveFind reads the package that was
  // written last ("bees", not "bee").
  SetPackageStartFile(Exe);
  ResetPackage();
  ASSERT_TRUE(ArchiveFind("b.txt", text));
  EXPECT_EQ(text, "bees");
}

TEST_F(NyPack, ListingThroughTheProgramsReader) {
  NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe));
  std::string listing;
  ASSERT_TRUE(NyPackList(Exe, "/", listing));
  // Folders are shown in angle brackets, entries are joined by CR LF with no break after the last
  // one, and names come back in Cp1250.
  EXPECT_EQ(listing, "A.xml\r\nb.txt\r\n<empty>\r\n<sub>\r\n" + Utf8ToCp1250("Čaj.txt"));
  // "SUB" finds the folder "sub", so folder lookup ignores case; naming a file ("b.txt") instead
  // of a folder fails.
  ASSERT_TRUE(NyPackList(Exe, "SUB", listing));
  EXPECT_EQ(listing, "<inner>\r\nz");
  EXPECT_FALSE(NyPackList(Exe, "b.txt", listing));
}

TEST_F(NyPack, AFileFromElsewhereJoinsTheTopInOrder) {
  WriteRaw(Dir + "/program.map", "map text");
  WriteRaw(Dir + "/other.txt", "other");
  // Each pair is an entry name at the top of the package and the file its contents come from;
  // "B.TXT" takes the place of the folder's "b.txt", since ArchiveFind("b.txt") then yields
  // "other".
  NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe), {{"raZorure.map", Dir + "/program.map"}, {"B.TXT", Dir + "/other.txt"}});
  std::string listing;
  ASSERT_TRUE(NyPackList(Exe, "/", listing));
  // A same-named entry of the folder gives way; the order stays sorted.
  EXPECT_EQ(listing, "A.xml\r\nB.TXT\r\n<empty>\r\nraZorure.map\r\n<sub>\r\n" + Utf8ToCp1250("Čaj.txt"));
  std::string text;
  ASSERT_TRUE(ArchiveFind("raZorure.map", text));
  EXPECT_EQ(text, "map text");
  ASSERT_TRUE(ArchiveFind("b.txt", text));
  EXPECT_EQ(text, "other");
  const std::string before = ReadRaw(Exe);
  for (const char* bad : {"", "a/b", "a|b", "a\\b"})
    EXPECT_THROW(NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe), {{bad, Dir + "/program.map"}}), Exception) << bad;
  EXPECT_THROW(NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe), {{"x.map", Dir + "/missing.map"}}), Exception);
  EXPECT_EQ(ReadRaw(Exe), before);
}

TEST_F(NyPack, BadNamesAndDamagedFilesChangeNothing) {
  const std::string before = ReadRaw(Exe);
  WriteRaw(Src + "/a|b", "x");
  EXPECT_THROW(NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe)), Exception);
  EXPECT_EQ(ReadRaw(Exe), before);
  fs::remove(Src + "/a|b");
  // The added bytes end in "nyZip" like a block trailer but do not make a sound block, and writing
  // over them is refused.
  WriteRaw(Exe, before + "\x01\x00\x83" + std::string("\x99\x99\x00\x00nyZip", 9));
  EXPECT_THROW(NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe)), Exception);
  EXPECT_THROW(NyPackWrite(Utf8ToCp1250(Dir + "/missing"), Utf8ToCp1250(Exe)), Exception);
}

// The command line: its exit code and what it printed (standard output and
// error together).
std::pair<int, std::string> NyPackCommand(std::vector<std::string> Args) {
  // bash runs `exec "$0" "$@"` with $0 set to the nypack program and the test's arguments as "$@",
  // so no argument is split by the shell. exec makes the exit code nypack's own, and 2>&1 merges
  // its error output into what RunProgram reads.
  Args.insert(Args.begin(), {"bash", "-c", "exec \"$0\" \"$@\" 2>&1", NY_NYPACK});
  return RunProgram(std::move(Args));
}

// "nypack FOLDER FILE" as the README shows it makes FILE when it is not
// there: the package alone, which both readers read.
TEST_F(NyPack, PackingIntoANewFileMakesIt) {
  const std::string file = Dir + "/new.nya";
  auto [code, out] = NyPackCommand({Src, file});
  ASSERT_EQ(code, 0) << out;
  EXPECT_EQ(out, "");
  auto [treeCode, tree] =
      RunProgram({"python3", std::string(NY_SOURCE_DIR) + "/tests/documents/data/package_tool.py", "tree", file});
  EXPECT_EQ(treeCode, 0);
  EXPECT_THAT(tree, ::testing::StartsWith("F /A.xml 4 " + Md5Of("<a/>") + "\n"));
  std::tie(code, out) = NyPackCommand({"--list", file, "sub"});
  EXPECT_EQ(code, 0);
  // The command appends a line break after the listing that NyPackList returns without one.
  EXPECT_EQ(out, "<inner>\r\nz\n");
  // A file that cannot be made says so.
  std::tie(code, out) = NyPackCommand({Src, Dir + "/no/such/folder/new.nya"});
  EXPECT_EQ(code, 1);
  EXPECT_THAT(out, ::testing::HasSubstr("Cannot create file " + Dir + "/no/such/folder/new.nya"));
}

// A target that is no file says what is wrong with it, and nothing is made.
TEST_F(NyPack, PackingIntoAFolderOrADeviceSaysWhatIsWrong) {
  fs::create_directory(Dir + "/target");
  ASSERT_EQ(::mkfifo((Dir + "/pipe").c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {Dir + "/target", "nypack: Cannot pack into " + Dir + "/target: it is a folder; name the program file\n"},
      {Dir + "/pipe", "nypack: Cannot pack into " + Dir + "/pipe: it is not a regular file\n"},
  };
  for (const auto& [target, says] : cases) {
    SCOPED_TRACE(target);
    auto [code, out] = NyPackCommand({Src, target});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(out, says);
  }
  // Both targets are left untouched: the folder stays empty and the pipe stays a pipe.
  EXPECT_TRUE(fs::is_empty(Dir + "/target"));
  EXPECT_TRUE(fs::is_fifo(Dir + "/pipe"));
}

// Listing a package that is not sound names the file, the place and the
// fault, and fails; nothing lists as an empty package.
TEST_F(NyPack, ListingWhatIsNoSoundPackageFails) {
  NyPackWrite(Utf8ToCp1250(Src), Utf8ToCp1250(Exe));
  const std::string good = ReadRaw(Exe);
  const std::string n = std::to_string(good.size());
  std::string self;  // the offset of the trailer that holds it
  // These are the four bytes of good.size(), least significant first (a size of 0x1234 gives 34 12
  // 00 00). A trailer at offset n that names n as its block's start makes the chain point at
  // itself.
  for (int i = 0; i < 4; ++i) self += static_cast<char>((good.size() >> (8 * i)) & 0xFF);
  // A real program with its package, cut short.
  const std::string program = ReadRaw("/bin/true");
  WriteRaw(Dir + "/program2", program);
  NyPackWrite(Utf8ToCp1250(Src), Dir + "/program2");
  std::string cut = ReadRaw(Dir + "/program2");
  // Dropping the last 4 bytes leaves data after the program image that no longer ends in a
  // trailer.
  cut.resize(cut.size() - 4);
  // The archive's first entry claims 9999 bytes ("A.xml" holds 4).
  std::string lying = "[A.xml|9999|" + NyPackArchive(Utf8ToCp1250(Src)).substr(9);
  std::string lyingFile = std::string(5000, 'I');
  lyingFile += AppendedBlockBytes(lyingFile.size(), kPackageArchiveBlock, CompressString(lying));
  struct Case {
    const char* Name;
    std::string File;
    std::string Says;
  };
  const Case cases[] = {
      {"a chain pointing at itself", good + self + "nyZip",
       "is damaged: the block whose trailer is at offset " + n + " starts at offset " + n + ", not before its trailer"},
      {"a block beyond the end", good + "\xF0\xFF\xFF\xFF" "nyZip",
       "is damaged: the block whose trailer is at offset " + n + " starts at offset 4294967280, not before its trailer"},
      {"lying sizes", lyingFile,
       "is damaged: the archive block at offset 5000 holds a malformed archive: entry \"A.xml\" at offset 0: its size "
       "9999 runs past offset " + std::to_string(lying.size()) + ", the end of its folder (at the top)"},
      {"a program cut short", cut,
       "is damaged: " + std::to_string(cut.size() - program.size()) + " bytes follow the program image at offset " +
           std::to_string(program.size()) + " but do not end in a block trailer (the file was cut short)"},
      {"a file cut short", good.substr(0, good.size() - 4), "carries no package"},
      {"no package", std::string(5000, 'I'), "carries no package"},
  };
  const std::string file = Dir + "/damaged";
  for (const Case& c : cases) {
    WriteRaw(file, c.File);
    auto [code, out] = NyPackCommand({"--list", file});
    EXPECT_EQ(code, 1) << c.Name;
    EXPECT_THAT(out, ::testing::HasSubstr(file + " " + c.Says)) << c.Name << ": " << out;
    EXPECT_THAT(out, ::testing::StartsWith("nypack: ")) << c.Name;
  }
  auto [code, out] = NyPackCommand({"--list", Exe});
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "A.xml\r\nb.txt\r\n<empty>\r\n<sub>\r\nČaj.txt\n");
}

}  // namespace
}  // namespace ny
