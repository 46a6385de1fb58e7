// File helpers, zlib strings and the encoded-document form.
#include "documents/nyZipFiles.h"

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/text/Cp1250.h"
#include "platform/core/Streams.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Unprivileged.h"

namespace ny {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using test::AsUnprivilegedUser;
using test::ErrorOf;
using test::ReadRaw;
using test::TempFolder;
using test::WriteRaw;

std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

// ---- zlib strings -----------------------------------------------------------

TEST(ZipFiles, CompressedStringsCarryTheZlibHeaderAndComeBackWhole) {
  const std::string cases[] = {"", "a", AllBytes(), std::string(300000, 'x'), RandomBytes(400000, 7)};
  for (const std::string& text : cases) {
    const std::string z = CompressString(text);
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(z[0]), 0x78) << "zlib header, deflate with 32K window";
    EXPECT_EQ(static_cast<unsigned char>(z[1]), 0x9C) << "default compression level";
    EXPECT_EQ(DecompressString(z), text);
  }
}

TEST(ZipFiles, DamagedOrTruncatedStreamsRaiseTheZlibError) {
  const std::string text = RandomBytes(50000, 3) + std::string(200000, 'q');
  const std::string z = CompressString(text);
  struct Case {
    const char* what;
    std::string data;
    const char* message;
  };
  std::string flipped = z;
  flipped[z.size() / 2] ^= 0x55;
  std::string badHeader = z;
  badHeader[0] = 0x79;
  const Case cases[] = {
      {"empty", "", "buffer error"},
      {"header only", z.substr(0, 2), "buffer error"},
      {"cut in the middle", z.substr(0, z.size() / 2), "buffer error"},
      {"checksum missing", z.substr(0, z.size() - 4), "buffer error"},
      {"last byte missing", z.substr(0, z.size() - 1), "buffer error"},
      {"flipped byte", flipped, "data error"},
      {"bad header", badHeader, "data error"},
  };
  for (const Case& c : cases) {
    try {
      DecompressString(c.data);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const EZDecompressionError& e) {
      EXPECT_STREQ(e.what(), c.message) << c.what;
      EXPECT_STREQ(e.ClassName(), "EZDecompressionError");
    }
  }
}

TEST(ZipFiles, InflationStopsAtTheSizeLimit) {
  const std::string z = CompressString(std::string(1 << 20, '\0'));  // about 1 KB inflating to 1 MiB
  EXPECT_EQ(DecompressString(z, 1 << 20).size(), 1u << 20);
  try {
    DecompressString(z, (1 << 20) - 1);
    ADD_FAILURE() << "no error";
  } catch (const EZDecompressionError& e) {
    EXPECT_THAT(e.what(), HasSubstr("larger than 1048575 bytes"));
  }
  EXPECT_GT(kMaxInflatedSize, std::size_t{100} << 20);
}

// ---- encoded documents ------------------------------------------------------

TEST(ZipFiles, EncodedDocumentsRoundTrip) {
  // Lengths around the mask's wrap (position 256 is masked with 0).
  const std::string cases[] = {"",
                               std::string(255, 'a'),
                               std::string(256, 'b'),
                               std::string(257, 'c'),
                               AllBytes(),
                               RandomBytes(255, 1),
                               RandomBytes(256, 2),
                               RandomBytes(257, 3),
                               RandomBytes(100000, 4),
                               "ny01ny"};
  for (const std::string& text : cases) {
    const std::string enc = EncodeDocument(text);
    EXPECT_TRUE(IsEncodedDocument(enc)) << text.size();
    EXPECT_EQ(enc.substr(0, 4), "ny01");
    EXPECT_EQ(DecodeDocument(enc), text) << text.size();
  }
}

TEST(ZipFiles, TheMarkersTellTheForm) {
  const std::pair<std::string, bool> cases[] = {
      {"ny01ny", true},   {"ny01", false},     {"ny01n", false}, {"ny02ny", false},
      {"NY01ny", false},  {"ny01xxny", true},  {"", false},      {"<a/>", false},
      {std::string("ny01\0ny", 7), true},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(IsEncodedDocument(text), encoded) << text;
}

TEST(ZipFiles, DecodingReadsTheFormMadeByAnotherWriter) {
  // "ny01" + zlib.compress(text) masked byte by byte + "ny", written by
  // Python's zlib module; the text is "Příliš žluťoučký kůň" three times.
  const std::string_view encoded(
      "\x6e\x79\x30\x31\x79\x9e\x08\xfc\xf4\x30\x20\x7b\x9f\xc8\xb7\x90\xdf\xb7\xf6\xb5\x3e\xa0\xec\x3e"
      "\x71\xe9\xeb\x0c\x59\xbe\x03\x1c\x0c\x18\x3d\xbf\x6e\x79",
      38);
  const std::string text(std::string("Příliš žluťoučký kůň"_cp));
  EXPECT_EQ(DecodeDocument(encoded), text + text + text);
}

TEST(ZipFiles, DecodingTextsNotInTheForm) {
  for (const std::string text : {"", "plain text", "ny01", "ny0"}) {
    try {
      DecodeDocument(text);
      ADD_FAILURE() << text;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Document not encoded");
    }
  }
  // The markers alone hold an empty body: the empty text.
  EXPECT_EQ(DecodeDocument("ny01ny"), "");
  // A body that is no zlib stream, or one cut short, fails in inflation,
  // naming the document when it is known and the encoded form.
  const std::string cut = EncodeDocument(std::string(1000, 'x'));
  const struct {
    std::string Text, Name, Error;
  } damaged[] = {
      {"ny01garbageny", "file:/d/a.xml",
       "The encoded document file:/d/a.xml (\"ny01\" ... \"ny\") is damaged: its compressed body does not inflate "
       "(data error)"},
      {cut.substr(0, cut.size() - 8) + "ny", "",
       "The encoded document (\"ny01\" ... \"ny\") is damaged: its compressed body does not inflate (buffer error)"},
  };
  for (const auto& c : damaged) {
    try {
      DecodeDocument(c.Text, c.Name);
      ADD_FAILURE() << c.Text;
    } catch (const EZDecompressionError& e) {
      EXPECT_EQ(e.Message, c.Error);
    }
  }
}

// ---- files ------------------------------------------------------------------

TEST(ZipFiles, FilesAreReadAndWrittenByteForByte) {
  TempFolder dir;
  const std::string name = dir / std::string("žluťoučký.bin"_cp);
  SaveStringToFile(name, AllBytes());
  EXPECT_EQ(LoadFileAsString(name), AllBytes());
  EXPECT_EQ(ReadRaw(dir / "žluťoučký.bin"), AllBytes()) << "the file system sees UTF-8 names";
  SaveStringToFile(name, "short");
  EXPECT_EQ(LoadFileAsString(name), "short");
  EXPECT_THROW(LoadFileAsString(dir / "missing"), EFOpenError);
  EXPECT_THROW(SaveStringToFile(dir / "no/such/folder", "x"), EFCreateError);
}

TEST(ZipFiles, SafeSaveReplacesTheFileAndLeavesNothingBeside) {
  TempFolder dir;
  const std::string path = dir / "doc.xml";
  SafeSaveStringToFile(path, "first");
  EXPECT_EQ(ReadRaw(path), "first");
  ::chmod(path.c_str(), 0640);
  SafeSaveStringToFile(path, AllBytes());
  EXPECT_EQ(ReadRaw(path), AllBytes());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the old file's permissions are kept";
  EXPECT_THAT(dir.Entries(), ::testing::ElementsAre("doc.xml"));
}

TEST(ZipFiles, AFailedWriteLeavesTheOldFileUntouched) {
  TempFolder dir;
  const std::string path = dir / "doc.xml";
  WriteRaw(path, "old contents");
  // A file size limit makes the write fail part way (EFBIG instead of the
  // signal).
  struct sigaction ignore {}, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  bool threw = false;
  try {
    SafeSaveStringToFile(path, std::string(100000, 'n'));
  } catch (const EWriteError&) {
    threw = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_TRUE(threw);
  EXPECT_EQ(ReadRaw(path), "old contents");
  EXPECT_THAT(dir.Entries(), ::testing::ElementsAre("doc.xml"));
}

TEST(ZipFiles, AFailedRenameSaysSoAndLeavesTheTargetAlone) {
  TempFolder dir;
  // A folder that is not empty cannot be replaced by a file.
  const std::string path = dir / "target";
  fs::create_directory(path);
  WriteRaw(path + "/inside", "kept");
  try {
    SafeSaveStringToFile(path, "new");
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot rename " + path + ": it is a folder");
  }
  EXPECT_EQ(ReadRaw(path + "/inside"), "kept");
  EXPECT_THAT(dir.Entries(), ::testing::ElementsAre("target"));
}

// A backup left beside the file by an earlier replacement that did not
// finish (the file's name + ".$$$") may hold the only good copy: the file is
// not replaced while it is there, and neither is touched.
TEST(ZipFiles, ABackupLeftBesideTheFileStopsItsReplacement) {
  TempFolder dir;
  const std::string path = dir / "doc.xml";
  WriteRaw(path, "current");
  WriteRaw(path + ".$$$", "backup");
  EXPECT_EQ(ErrorOf([&] { SafeSaveStringToFile(path, "new"); }), "Cannot rename " + path);
  EXPECT_EQ(ErrorOf([&] { EncodeFileInPlace(path); }), "Cannot rename " + path);
  EXPECT_EQ(ReadRaw(path), "current");
  EXPECT_EQ(ReadRaw(path + ".$$$"), "backup");
  EXPECT_THAT(dir.Entries(), ::testing::ElementsAre("doc.xml", "doc.xml.$$$"));
}

TEST(ZipFiles, InAFolderThatCannotBeWrittenTheOldFileStays) {
  // Nothing can be made beside the file, nor can it be written in place.
  TempFolder locked;
  AsUnprivilegedUser({locked.Path}, [&] {
    WriteRaw(locked / "doc", "old");
    ASSERT_EQ(::chmod((locked / "doc").c_str(), 0400), 0);
    ASSERT_EQ(::chmod(locked.Path.c_str(), 0500), 0);
    EXPECT_THROW(SafeSaveStringToFile(locked / "doc", "new"), EFCreateError);
    EXPECT_EQ(ReadRaw(locked / "doc"), "old");
  });
}

// A file saved once whose rights are then taken away: where nothing can be
// made beside it and it may not be written, it stays as it was, nothing is
// left beside it and the error names it and why; where it may still be
// written, it is written in place; a file the writer may no longer write,
// in a folder it may, is replaced whole (as a rename replaces it) and keeps
// its rights.
TEST(ZipFiles, AFileSavedBeforeWhoseRightsAreTakenAwayStaysOrIsReplacedWhole) {
  struct Case {
    const char* What;
    mode_t Folder, File;
    bool Refused;
  };
  const Case cases[] = {
      {"the folder made read-only", 0500, 0644, false},
      {"the folder and the file made read-only", 0500, 0444, true},
      {"the file made read-only", 0700, 0444, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempFolder dir;
    const std::string path = dir / "doc";
    AsUnprivilegedUser({dir.Path}, [&] {
      SafeSaveStringToFile(path, "first");
      ASSERT_EQ(::chmod(path.c_str(), c.File), 0);
      ASSERT_EQ(::chmod(dir.Path.c_str(), c.Folder), 0);
      const std::string error = ErrorOf([&] { SafeSaveStringToFile(path, "second"); });
      EXPECT_EQ(error, c.Refused ? "Cannot create file " + path + ": access is denied" : "");
      EXPECT_EQ(ReadRaw(path), c.Refused ? "first" : "second");
      EXPECT_THAT(dir.Entries(), ::testing::ElementsAre("doc"));
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.File);
    });
  }
}

// In a folder where everyone may make files but only their owners may
// rename or remove them (the sticky bit, as on the system's temporary
// folder), another user's file is not replaced: the rename is refused with
// its error, the file stays and nothing is left beside it.
TEST(ZipFiles, AnotherUsersFileInAStickyFolderStays) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a file of another user";
  TempFolder base;
  ASSERT_EQ(::chmod(base.Path.c_str(), 0755), 0);
  const std::string shared = base / "shared";
  const std::string path = shared + "/doc";
  ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  WriteRaw(path, "root's");
  AsUnprivilegedUser({}, [&] {
    EXPECT_EQ(ErrorOf([&] { SafeSaveStringToFile(path, "nobody's"); }), "Cannot rename " + path);
    EXPECT_EQ(ReadRaw(path), "root's");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(shared)) names.push_back(e.path().filename().string());
    EXPECT_THAT(names, ::testing::ElementsAre("doc"));
  });
}

TEST(ZipFiles, ARegularFileIsReadAndAnythingElseRefusedWithoutWaiting) {
  TempFolder dir;
  WriteRaw(dir / "file", std::string("bytes\0\xff", 7));
  ::mkfifo((dir / "pipe").c_str(), 0600);  // opened for reading, it would wait for a writer
  fs::create_directory(dir / "folder");
  EXPECT_EQ(LoadRegularFileAsString(dir / "file"), std::string("bytes\0\xff", 7));
  for (const char* name : {"pipe", "folder", "missing"})
    EXPECT_EQ(ErrorOf([&] { LoadRegularFileAsString(dir / name); }), "Cannot open file " + (dir / name)) << name;
}

TEST(ZipFiles, EncodingAFileInPlaceHappensOnce) {
  TempFolder dir;
  const std::string path = dir / "form.htm";
  const std::string text = "<html>" + std::string(1000, 'x') + "</html>";
  WriteRaw(path, text);
  EncodeFileInPlace(path);
  const std::string once = ReadRaw(path);
  EXPECT_TRUE(IsEncodedDocument(once));
  EXPECT_EQ(DecodeDocument(once), text);
  EncodeFileInPlace(path);
  EXPECT_EQ(ReadRaw(path), once) << "an encoded file is left as it is";
  EXPECT_THAT(dir.Entries(), ::testing::ElementsAre("form.htm"));
  EXPECT_THROW(EncodeFileInPlace(dir / "missing"), EFOpenError);
}

TEST(ZipFiles, ListingHoldsOnlyRegularFilesSortedWithoutCase) {
  TempFolder dir;
  for (const char* name : {"b.txt", "A.txt", "c.TXT", "Čaj.xml", "ahoj", "Zed"}) WriteRaw(dir / name, "x");
  fs::create_directory(dir / "folder");
  fs::create_directory(dir / "Bfolder");
  fs::create_symlink(dir / "b.txt", dir / "link-to-file");
  fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
  ::mkfifo((dir / "pipe").c_str(), 0600);
  EXPECT_EQ(ListDirectory(dir.Path),
            std::string("A.txt\r\nahoj\r\nb.txt\r\nc.TXT\r\nlink-to-file\r\nZed\r\nČaj.xml"_cp));

  TempFolder onlyFolders;
  fs::create_directory(onlyFolders / "sub");
  EXPECT_EQ(ListDirectory(onlyFolders.Path), "");
  EXPECT_EQ(ListDirectory(dir / "missing"), "");
}

}  // namespace
}  // namespace ny
