// The file-system layer's new files and folders, modes and process facts;
// the secure random source; where the thread's stack ends.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/core/FileSystem.h"
#include "platform/core/ProcessMemory.h"
#include "platform/core/SecureRandom.h"
#include "tests/support/TestFiles.h"

namespace ny {
namespace {

class NewFiles : public ::testing::Test {
 protected:
  std::string Slurp(const std::string& Name) { return test::ReadRaw(Folder / Name); }
  unsigned ModeOf(const std::string& Name) {
    struct stat st {};
    return ::lstat((Folder / Name).c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
  }
  test::TempFolder Folder{"nyfs"};
  const std::string& Dir = Folder.Path;
};

TEST_F(NewFiles, ANewFileIsMadeOnlyWhereNothingIs) {
  const std::string bytes("a\0b\xE8", 4);  // binary-safe, Windows-1250 bytes as they are
  bool made = false;
  ASSERT_EQ(FsWriteNewFile(Dir + "/f.html", bytes, 0600, &made), 0);
  EXPECT_TRUE(made);
  EXPECT_EQ(Slurp("f.html"), bytes);
  EXPECT_EQ(ModeOf("f.html"), 0600u);
  // A file already there, or a link planted where the file is to go, is
  // neither written nor followed.
  EXPECT_EQ(FsWriteNewFile(Dir + "/f.html", "other", 0600, &made), EEXIST);
  EXPECT_FALSE(made);
  EXPECT_EQ(Slurp("f.html"), bytes);
  ASSERT_EQ(::symlink((Dir + "/target").c_str(), (Dir + "/link").c_str()), 0);
  EXPECT_NE(FsWriteNewFile(Dir + "/link", "x", 0600), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir + "/target"));
  EXPECT_EQ(FsWriteNewFile(Dir + "/no/f", "x", 0600, &made), ENOENT);
  EXPECT_FALSE(made);
}

TEST_F(NewFiles, ANewFolderIsMadeOnlyWhereNothingIs) {
  EXPECT_TRUE(FsMakeNewDir(Dir + "/d", 0700));
  EXPECT_EQ(ModeOf("d"), 0700u);
  EXPECT_FALSE(FsMakeNewDir(Dir + "/d", 0700));
  EXPECT_FALSE(FsMakeNewDir(Dir + "/no/d", 0700));
}

// Appending adds at the end; with Create the file is made or emptied first;
// a link where the file is to be is never written through.
TEST_F(NewFiles, AppendingAddsAtTheEndAndFollowsNoLink) {
  EXPECT_EQ(FsAppendFile(Dir + "/log", "a", false), ENOENT);
  ASSERT_EQ(FsAppendFile(Dir + "/log", "one\n", true), 0);
  EXPECT_EQ(ModeOf("log"), 0600u);
  ASSERT_EQ(FsAppendFile(Dir + "/log", "two\n", false), 0);
  EXPECT_EQ(Slurp("log"), "one\ntwo\n");
  ASSERT_EQ(FsAppendFile(Dir + "/log", "three\n", true), 0);
  EXPECT_EQ(Slurp("log"), "three\n");
  ASSERT_EQ(FsWriteNewFile(Dir + "/target", "kept", 0600), 0);
  ASSERT_EQ(::symlink((Dir + "/target").c_str(), (Dir + "/link").c_str()), 0);
  EXPECT_NE(FsAppendFile(Dir + "/link", "x", false), 0);
  EXPECT_NE(FsAppendFile(Dir + "/link", "x", true), 0);
  EXPECT_EQ(Slurp("target"), "kept");
}

TEST_F(NewFiles, TheModeIsSet) {
  ASSERT_EQ(FsWriteNewFile(Dir + "/m", "x", 0644), 0);
  EXPECT_TRUE(FsSetMode(Dir + "/m", 0600));
  EXPECT_EQ(ModeOf("m"), 0600u);
  EXPECT_FALSE(FsSetMode(Dir + "/none", 0600));
}

TEST(ProcessFacts, TheUserAndTheHostAreTheSystemsOwn) {
  const passwd* pw = ::getpwuid(::getuid());
  EXPECT_EQ(FsUserName(), pw && pw->pw_name ? std::string(pw->pw_name) : std::string());
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(FsHostName(), std::string(host));
}

TEST(SecureRandom, FillsEveryByteAskedFor) {
  // Two draws of 64 bytes are equal, or all zero, only by a fault.
  unsigned char a[64], b[64];
  std::memset(a, 0, sizeof a);
  std::memset(b, 0, sizeof b);
  ASSERT_TRUE(SecureRandomBytes(a, sizeof a));
  ASSERT_TRUE(SecureRandomBytes(b, sizeof b));
  EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
  const unsigned char zero[16] = {};
  EXPECT_NE(std::memcmp(a + 48, zero, sizeof zero), 0);  // the tail too
  EXPECT_TRUE(SecureRandomBytes(a, 0));
}

TEST(ProcessMemory, TheStackEndsBelowTheCallersFrame) {
  // The sanitizers' allocator keeps its own heap, so the heap's figure is
  // not looked at here.
  const auto low = ThreadStackLow();
  ASSERT_NE(low, 0u);
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  EXPECT_LT(low, here);
  EXPECT_GT(here - low, 4096u);
  std::string block(3 * kLargePage, 'x');
  AdviseLargePages(block.data(), block.size());  // only advice: the bytes stay
  EXPECT_EQ(block.find_first_not_of('x'), std::string::npos);
}

}  // namespace
}  // namespace ny
