// Streams: memory streams, files over descriptors, guarded handle streams
// and the atomic replacement of files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/core/Streams.h"

namespace ny {
namespace {

// Each test gets a fresh directory from mkdtemp, and TearDown removes it with everything in it, so
// files written by one test are never seen by another.
class StreamFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/nystreamsXXXXXX";
    // mkdtemp fills in the trailing XXXXXX of tmpl in place; if it fails, the ASSERT ends SetUp
    // before Dir is set.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    Dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }
  // Reads the named file in the test directory as raw bytes, so CR LF and zero bytes come back
  // unchanged; a file that cannot be opened reads as "".
  std::string Slurp(const std::string& Name) {
    std::ifstream f(Dir + "/" + Name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  // Counts the entries in the test directory, so a test can check that a save left no temporary
  // file behind.
  std::size_t Entries() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(Dir), std::filesystem::directory_iterator()));
  }
  std::string Dir;
};

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.GetSize(), 5);
  m.SetPosition(8);
  // The write starts at 8 after five bytes, so positions 5, 6 and 7 become zeros and the size
  // grows to 9.
  m.WriteBuffer("!", 1);  // beyond the end: the gap is zero-filled
  EXPECT_EQ(m.Memory(), std::string("hello\0\0\0!", 9));
  // Seeking from the end: 9 - 4 gives position 5, so the next Read gets only the 4 bytes left and
  // the one after it gets 0.
  EXPECT_EQ(m.Seek(-4, TSeekOrigin::soEnd), 5);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 4);
  EXPECT_EQ(m.Read(buf, 8), 0);
  // Shrinking the stream below the position moves the position back to the new end, 2; ReadBuffer
  // then throws because it needs the full count.
  m.SetSize(2);
  EXPECT_EQ(m.GetPosition(), 2);
  EXPECT_THROW(m.ReadBuffer(buf, 1), EReadError);
  m.SetPosition(-1);  // a position before the start reads and writes nothing
  EXPECT_EQ(m.Read(buf, 1), 0);
  EXPECT_EQ(m.Write("x", 1), 0);
  EXPECT_THROW(m.WriteBuffer("x", 1), EWriteError);
  EXPECT_THROW(m.SetSize(-1), EStreamError);
  m.Clear();
  EXPECT_EQ(m.GetSize(), 0);
}

TEST(MemoryStream, AWriteFarBeyondTheEndIsRefusedAndChangesNothing) {
  TMemoryStream m;
  m.WriteBuffer("abc", 3);
  // Each position is far beyond the three bytes, and INT64_MAX - 2 + 10 does not even fit in 64
  // bits; each write must throw and leave "abc" as it was.
  for (std::int64_t pos : {std::int64_t{INT64_MAX} - 2, std::int64_t{1} << 40, std::int64_t{INT32_MAX}}) {
    SCOPED_TRACE(pos);
    m.SetPosition(pos);
    EXPECT_THROW(m.Write("0123456789", 10), EStreamError);
    EXPECT_EQ(m.Memory(), "abc");
  }
  EXPECT_THROW(m.SetSize(std::int64_t{1} << 40), EStreamError);
  EXPECT_EQ(m.Memory(), "abc");
  // Seeking by any offset is only arithmetic and never wraps around.
  m.SetPosition(INT64_MAX);
  EXPECT_EQ(m.Seek(INT64_MAX, TSeekOrigin::soCurrent), -1);
  // After all the refused writes and sizes the stream still reads as before: byte 1 is 'b'.
  m.SetPosition(1);
  char c = 0;
  m.ReadBuffer(&c, 1);
  EXPECT_EQ(c, 'b');
}

TEST(MemoryStream, CopyFromAndLoad) {
  TMemoryStream a, b, c;
  a.WriteBuffer("0123456789", 10);
  a.SetPosition(4);
  // CopyFrom copies from the source's current position, so it takes bytes 4 to 6 ("456").
  EXPECT_EQ(b.CopyFrom(&a, 3), 3);
  EXPECT_EQ(b.Memory(), "456");
  // A count of 0 rewinds the source and copies all 10 bytes, which are appended at b's position 3;
  // this leaves a at its end.
  EXPECT_EQ(b.CopyFrom(&a, 0), 10);  // 0: all of the source from its start
  EXPECT_EQ(b.Memory(), "4560123456789");
  EXPECT_THROW(b.CopyFrom(&a, 1), EReadError);  // the source is at its end
  c.WriteBuffer("old", 3);
  // LoadFromStream takes the whole source even though a is at its end, replaces "old" and leaves c
  // at position 0.
  c.LoadFromStream(&a);
  EXPECT_EQ(c.Memory(), "0123456789");
  EXPECT_EQ(c.GetPosition(), 0);
  EXPECT_THROW(c.CopyFrom(nullptr, 1), EStreamError);
}

TEST_F(StreamFiles, FileRoundTrip) {
  const std::string name = Dir + "/f.bin";
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("abcdef", 6);
    f.SetSize(4);
    EXPECT_EQ(f.GetPosition(), 4);
  }
  EXPECT_EQ(Slurp("f.bin"), "abcd");
  TFileStream r(name, fmOpenRead | fmShareDenyWrite);
  r.SetPosition(1);
  EXPECT_EQ(r.ReadRest(), "bcd");
  EXPECT_EQ(r.GetSize(), 4);
  // On a stream opened only for reading, Write reports 0 bytes written instead of throwing.
  EXPECT_EQ(r.Write("x", 1), 0);  // opened for reading only
  TFileStream w(name, fmOpenReadWrite);
  w.Seek(0, TSeekOrigin::soEnd);
  w.WriteBuffer("e", 1);
  EXPECT_EQ(Slurp("f.bin"), "abcde");
}

TEST_F(StreamFiles, OpenErrorsNameTheFile) {
  const struct {
    std::string Name;
    std::uint16_t Mode;
    std::string Message;
  } kCases[] = {
      {Dir + "/none", fmOpenRead, "Cannot open file " + Dir + "/none"},
      {Dir + "/no/dir", fmCreate, "Cannot create file " + Dir + "/no/dir"},
      {std::string("bad\0name", 8), fmOpenRead, "Cannot open file " + std::string("bad\0name", 8)},
      {"", fmCreate, "Cannot create file "},
      {Dir + "/none", 3, "Cannot open file " + Dir + "/none"},
  };
  // Every case must throw EStreamError whose message is the verb followed by the name exactly as
  // given, including a name with a zero byte and an empty name.
  for (const auto& c : kCases) {
    try {
      TFileStream f(c.Name, c.Mode);
      // Reached only when the constructor did not throw.
      ADD_FAILURE() << c.Name;
    } catch (const EStreamError& e) {
      EXPECT_EQ(e.Message, c.Message);
    }
  }
}

TEST_F(StreamFiles, AGuardedHandleStreamStopsWithItsOwner) {
  auto* f = new TFileStream(Dir + "/g", fmCreate);
  // f is given as the owner of the handle, so h stays usable only while f lives.
  THandleStream h(f->FileHandle(), f);
  EXPECT_EQ(h.Write("abc", 3), 3);
  EXPECT_EQ(f->GetSize(), 3);
  // Once the owner is freed, reads, writes and seeks on h throw instead of using the handle, and
  // the three bytes already written stay in the file.
  TObject::Free(f);
  char c;
  EXPECT_THROW(h.Read(&c, 1), EStreamError);
  EXPECT_THROW(h.Write("x", 1), EStreamError);
  EXPECT_THROW(h.Seek(0, TSeekOrigin::soBeginning), EStreamError);
  EXPECT_EQ(Slurp("g"), "abc");
}

TEST_F(StreamFiles, AtomicSaveKeepsTheModeAndLeavesNoLitter) {
  const std::string name = Dir + "/m.bin";
  TMemoryStream m;
  m.WriteBuffer("first", 5);
  m.SaveToFile(name);
  // The mode set between the two saves must survive the second save, which replaces the file as a
  // whole.
  ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
  m.Clear();
  m.WriteBuffer("second", 6);
  m.SaveToFile(name);
  EXPECT_EQ(Slurp("m.bin"), "second");
  struct stat st;
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // One entry means the second save left no temporary file beside m.bin.
  EXPECT_EQ(Entries(), 1u);
  // A save into a missing directory throws EFCreateError and leaves no file behind, so the count
  // stays 1.
  EXPECT_THROW(m.SaveToFile(Dir + "/no/m.bin"), EFCreateError);
  EXPECT_EQ(Entries(), 1u);
  TMemoryStream back;
  back.LoadFromFile(name);
  EXPECT_EQ(back.Memory(), "second");
}

TEST(ResourceStream, ThereAreNoModuleResources) {
  // Constructing the stream must throw EResNotFound naming the resource; FAIL is reached only if
  // it does not.
  try {
    TResourceStream r(0, "ICON", "RT_RCDATA");
    FAIL();
  } catch (const EResNotFound& e) {
    EXPECT_EQ(e.Message, "Resource ICON not found");
  }
}

}  // namespace
}  // namespace ny
