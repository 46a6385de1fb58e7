// What the script's writers of whole files do to what a name is: a symbolic
// link, a file with several names, another user's file, a folder the user
// may not write, a full disk and a folder in place of a file. The writers:
// nyStringToFile, nyStringToFile2, a document's SaveToFile and the safe
// replacement of the file helpers (switch E's).
#include <gmock/gmock.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "DocTestUtil.h"
#include "common/nyCommonFiles.h"
#include "documents/nyZipFiles.h"
#include "platform/core/Exceptions.h"
#include "tests/support/ErrorOf.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Unprivileged.h"

namespace ny {
namespace {

namespace fs = std::filesystem;
using test::AsUnprivilegedUser;
using test::ErrorOf;
using test::ReadRaw;
using test::TempFolder;
using test::WriteRaw;

struct Writer {
  const char* Name;
  // Writes the Nth version of this writer's text to Path.
  std::function<void(const std::string& Path, int N)> Write;
  // The text the Nth version stands for ("n" repeated N times).
  std::function<void(const std::string& Path, const std::string& Text)> WriteText;
};

void SaveDocument(const std::string& Path, const std::string& Text) {
  auto d = test::Doc("<r>" + Text + "</r>");
  d->SaveToFile(Path);
}

const std::vector<Writer>& Writers() {
  static const std::vector<Writer> writers = [] {
    std::vector<Writer> w = {
        {"nyStringToFile", {}, [](const std::string& P, const std::string& T) { nyStringToFile(P, T); }},
        {"nyStringToFile2", {}, [](const std::string& P, const std::string& T) { nyStringToFile2(P, T); }},
        {"SaveToFile", {}, SaveDocument},
        {"SafeSaveStringToFile", {}, [](const std::string& P, const std::string& T) { SafeSaveStringToFile(P, T); }},
    };
    for (Writer& x : w) {
      const auto text = x.WriteText;
      x.Write = [text](const std::string& P, int N) { text(P, "version " + std::to_string(N)); };
    }
    return w;
  }();
  return writers;
}

// What a writer puts into a file of its own for the Nth version.
std::string Expected(const Writer& W, int N) {
  TempFolder dir;
  W.Write(dir / "plain", N);
  return ReadRaw(dir / "plain");
}

struct stat StatOf(const std::string& Path, bool Follow = false) {
  struct stat st {};
  EXPECT_EQ(Follow ? ::stat(Path.c_str(), &st) : ::lstat(Path.c_str(), &st), 0) << Path;
  return st;
}

std::string LinkOf(const std::string& Path) {
  std::error_code ec;
  return fs::read_symlink(Path, ec).string();
}

uid_t Nobody() {
  const passwd* p = ::getpwnam("nobody");
  return p ? p->pw_uid : 65534;
}

gid_t NobodysGroup() {
  const passwd* p = ::getpwnam("nobody");
  return p ? p->pw_gid : 65534;
}

// Through a symbolic link (relative, absolute, a link to a link, a link to
// nothing yet) the target gets the content and the link stays as it was;
// the target keeps its permissions and nothing is left beside either.
TEST(SavedFiles, ThroughASymbolicLinkTheTargetIsWrittenAndTheLinkStays) {
  const mode_t savedMask = ::umask(022);
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.Name);
    TempFolder dir;
    fs::create_directory(dir / "data");
    fs::create_directory(dir / "links");
    WriteRaw(dir / "data/target.xml", "old");
    ASSERT_EQ(::chmod((dir / "data/target.xml").c_str(), 0640), 0);
    fs::create_symlink("../data/target.xml", dir / "links/relative.xml");
    fs::create_symlink(dir / "data/target.xml", dir / "links/absolute.xml");
    fs::create_symlink("relative.xml", dir / "links/chain.xml");
    fs::create_symlink("../data/later.xml", dir / "links/dangling.xml");
    int n = 0;
    for (const char* name : {"relative.xml", "absolute.xml", "chain.xml"}) {
      SCOPED_TRACE(name);
      w.Write(dir / "links" + "/" + name, ++n);
      EXPECT_TRUE(S_ISLNK(StatOf(dir / "links" + "/" + name).st_mode)) << "the link was replaced";
      EXPECT_EQ(ReadRaw(dir / "data/target.xml"), Expected(w, n));
      EXPECT_EQ(StatOf(dir / "data/target.xml").st_mode & 07777, 0640u);
    }
    EXPECT_EQ(LinkOf(dir / "links/relative.xml"), "../data/target.xml");
    EXPECT_EQ(LinkOf(dir / "links/chain.xml"), "relative.xml");
    w.Write(dir / "links/dangling.xml", 9);
    EXPECT_EQ(LinkOf(dir / "links/dangling.xml"), "../data/later.xml");
    EXPECT_EQ(ReadRaw(dir / "data/later.xml"), Expected(w, 9));
    std::vector<std::string> data, links;
    for (const auto& e : fs::directory_iterator(dir / "data")) data.push_back(e.path().filename().string());
    for (const auto& e : fs::directory_iterator(dir / "links")) links.push_back(e.path().filename().string());
    EXPECT_THAT(data, ::testing::UnorderedElementsAre("target.xml", "later.xml"));
    EXPECT_THAT(links, ::testing::UnorderedElementsAre("relative.xml", "absolute.xml", "chain.xml", "dangling.xml"));
  }
  ::umask(savedMask);
}

// A file with two names (a hard link) stays one file: both names read the
// new content.
TEST(SavedFiles, AFileWithTwoNamesKeepsThem) {
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.Name);
    TempFolder dir;
    WriteRaw(dir / "one.xml", "old");
    ASSERT_EQ(::chmod((dir / "one.xml").c_str(), 0604), 0);
    fs::create_hard_link(dir / "one.xml", dir / "two.xml");
    const ino_t inode = StatOf(dir / "one.xml").st_ino;
    w.Write(dir / "one.xml", 1);
    EXPECT_EQ(ReadRaw(dir / "one.xml"), Expected(w, 1));
    EXPECT_EQ(ReadRaw(dir / "two.xml"), Expected(w, 1)) << "the names parted";
    EXPECT_EQ(StatOf(dir / "two.xml").st_ino, inode);
    EXPECT_EQ(StatOf(dir / "one.xml").st_nlink, 2u);
    EXPECT_EQ(StatOf(dir / "one.xml").st_mode & 07777, 0604u);
    // A shorter text leaves nothing of the longer one behind.
    w.Write(dir / "two.xml", 22222);
    w.Write(dir / "two.xml", 3);
    EXPECT_EQ(ReadRaw(dir / "one.xml"), Expected(w, 3));
    EXPECT_THAT(dir.Entries(), ::testing::ElementsAre("one.xml", "two.xml"));
  }
}

// Root saving another user's file leaves it that user's, with its
// permissions, also through a link.
TEST(SavedFiles, AnotherUsersFileSavedByRootStaysTheirs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save another user's file";
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.Name);
    TempFolder dir;
    WriteRaw(dir / "theirs.xml", "old");
    ASSERT_EQ(::chown((dir / "theirs.xml").c_str(), Nobody(), NobodysGroup()), 0);
    ASSERT_EQ(::chmod((dir / "theirs.xml").c_str(), 0664), 0);
    fs::create_symlink("theirs.xml", dir / "link.xml");
    for (const char* name : {"theirs.xml", "link.xml"}) {
      w.Write(dir / name, 1);
      const struct stat st = StatOf(dir / "theirs.xml");
      EXPECT_EQ(st.st_uid, Nobody()) << name;
      EXPECT_EQ(st.st_gid, NobodysGroup()) << name;
      EXPECT_EQ(st.st_mode & 07777, 0664u) << name;
      EXPECT_EQ(ReadRaw(dir / "theirs.xml"), Expected(w, 1)) << name;
    }
  }
}

// A user saving a file they may write keeps what it is, where a new file
// could not be made beside it (a folder they may not write) and where a new
// file would be theirs, not its owner's.
TEST(SavedFiles, AWritableFileInAFolderTheUserMayNotWriteIsWrittenInPlace) {
  std::vector<std::string> expected;
  for (const Writer& w : Writers()) expected.push_back(Expected(w, 1));
  TempFolder mine, shared;
  // The user's own file, in their folder made read-only.
  for (const Writer& w : Writers()) WriteRaw(mine / w.Name, "old");
  // Root's file that everyone may write, in root's folder.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chmod(shared.Path.c_str(), 0755), 0);
    for (const Writer& w : Writers()) {
      WriteRaw(shared / w.Name, "old");
      ASSERT_EQ(::chmod((shared / w.Name).c_str(), 0666), 0);
    }
  }
  AsUnprivilegedUser({mine.Path}, [&] {
    ASSERT_EQ(::chmod(mine.Path.c_str(), 0500), 0);
    for (std::size_t i = 0; i < Writers().size(); ++i) {
      const Writer& w = Writers()[i];
      SCOPED_TRACE(w.Name);
      EXPECT_EQ(ErrorOf([&] { w.Write(mine / w.Name, 1); }), "");
      EXPECT_EQ(ReadRaw(mine / w.Name), expected[i]);
      if (root) {
        EXPECT_EQ(ErrorOf([&] { w.Write(shared / w.Name, 1); }), "");
        EXPECT_EQ(ReadRaw(shared / w.Name), expected[i]);
        EXPECT_EQ(StatOf(shared / w.Name).st_uid, 0u);
        EXPECT_EQ(StatOf(shared / w.Name).st_mode & 07777, 0666u);
      }
    }
    ASSERT_EQ(::chmod(mine.Path.c_str(), 0700), 0);
  });
  EXPECT_EQ(mine.Entries().size(), Writers().size());
  if (root) EXPECT_EQ(shared.Entries().size(), Writers().size());
}

// A link that another user put into a shared folder (everyone may write it,
// the sticky bit set) is not followed, as the system does not open through
// it: its target stays.
TEST(SavedFiles, ALinkOfAnotherUserInASharedFolderIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a link of another user";
  TempFolder dir;
  ASSERT_EQ(::chmod(dir.Path.c_str(), 0755), 0);
  fs::create_directory(dir / "shared");
  ASSERT_EQ(::chmod((dir / "shared").c_str(), 01777), 0);
  WriteRaw(dir / "precious", "kept");
  fs::create_symlink(dir / "precious", dir / "shared/report.xml");
  ASSERT_EQ(::lchown((dir / "shared/report.xml").c_str(), Nobody(), NobodysGroup()), 0);
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.Name);
    EXPECT_THAT(ErrorOf([&] { w.Write(dir / "shared/report.xml", 1); }),
                ::testing::EndsWith(dir / "shared/report.xml: it is a link of another user in a shared folder"));
    EXPECT_EQ(ReadRaw(dir / "precious"), "kept");
    EXPECT_TRUE(S_ISLNK(StatOf(dir / "shared/report.xml").st_mode));
  }
}

// A small file system of its own, filled up: every writer says that the
// disk is full, and the file (one name or two) keeps its old content.
TEST(SavedFiles, AFullDiskIsNamedAndTheOldContentStays) {
  TempFolder dir;
  if (::mount("tmpfs", dir.Path.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    std::string Path;
    ~Unmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{dir.Path};
  const std::string big(200000, 'x');
  const char* starts[] = {"Cannot create file ", "Cannot create file ", "Cannot create file ", "Stream write error: "};
  for (std::size_t i = 0; i < Writers().size(); ++i) {
    const Writer& w = Writers()[i];
    for (const bool twoNames : {false, true}) {
      SCOPED_TRACE(std::string(w.Name) + (twoNames ? ", two names" : ", one name"));
      const std::string path = dir / "doc.xml";
      WriteRaw(path, "old");
      if (twoNames) fs::create_hard_link(path, dir / "other.xml");
      EXPECT_EQ(ErrorOf([&] { w.WriteText(path, big); }), starts[i] + path + ": the disk is full");
      EXPECT_EQ(ReadRaw(path), "old");
      const std::vector<std::string> names =
          twoNames ? std::vector<std::string>{"doc.xml", "other.xml"} : std::vector<std::string>{"doc.xml"};
      EXPECT_EQ(dir.Entries(), names);
      fs::remove(path);
      fs::remove(dir / "other.xml");
    }
  }
}

// A folder where a file is named: saving and loading say so.
TEST(SavedFiles, AFolderInPlaceOfAFileIsNamedAsSuch) {
  TempFolder dir;
  const std::string folder = dir / "folder.xml";
  fs::create_directory(folder);
  const char* starts[] = {"Cannot create file ", "Cannot create file ", "Cannot create file ", "Cannot rename "};
  for (std::size_t i = 0; i < Writers().size(); ++i) {
    SCOPED_TRACE(Writers()[i].Name);
    EXPECT_EQ(ErrorOf([&] { Writers()[i].Write(folder, 1); }), starts[i] + folder + ": it is a folder");
    EXPECT_TRUE(fs::is_directory(folder));
  }
  auto d = test::Doc("<r/>");
  EXPECT_THAT(ErrorOf([&] { d->LoadFromFile(folder); }),
              ::testing::StartsWith("Cannot open file " + folder + ": it is a folder\r\n"));
}

}  // namespace
}  // namespace ny
