// The name-value list: the setter rule, the first line of a name, typed
// values and their texts, copying to and from documents, files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/nyCommonConvert.h"
#include "platform/core/DateTime.h"
#include "scripting/nyMultiEqus.h"
#include "tests/common/CommonTestUtil.h"
#include "tests/documents/DocTestUtil.h"

namespace ny {
namespace {

using test::Body;
using test::Doc;

std::string ReadAll(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(MultiEqu, FirstLineOfANameIsReadWrittenAndDeleted) {
  TNyMultiEqu m(NyUnownedOwner);
  m.SetText("a=1\r\nb=2\nA=3\rjust text\r\n=v");
  ASSERT_EQ(m.Count(), 5);
  EXPECT_EQ(m.ValueS("a"), "1");
  EXPECT_EQ(m.Names(2), "A");
  EXPECT_EQ(m.Names(3), "");
  EXPECT_EQ(m.ValueS("just text"), "");  // a line without "=" has no name
  m.SetValueS("a", "9");
  EXPECT_EQ(m.GetText(), "a=9\r\nb=2\r\nA=3\r\njust text\r\n=v\r\n");
  // An empty value deletes the first line of the name only.
  m.Add("a=");
  EXPECT_EQ(m.GetText(), "b=2\r\nA=3\r\njust text\r\n=v\r\n");
  EXPECT_EQ(m.ValueS("a"), "3");
  m.Add("no equals sign");
  m.Add("c=x=y");
  EXPECT_EQ(m.ValueS("C"), "x=y");
  EXPECT_EQ(m.Count(), 5);
  m.Clear();
  EXPECT_EQ(m.Count(), 0);
  EXPECT_EQ(m.GetText(), "");
  EXPECT_THROW(m.Names(0), Exception);
}

TEST(MultiEqu, TypedReadsFallBackToTheirDefaults) {
  TNyMultiEqu m(NyUnownedOwner);
  m.SetText("i=12\nbad=x\nf=3,5\ng=2.25\nd=2024-03-01\nempty=");
  EXPECT_EQ(m.ValueI("i", 7), 12);
  EXPECT_EQ(m.ValueI("bad", 7), 7);
  EXPECT_EQ(m.ValueI("none", 7), 7);
  EXPECT_DOUBLE_EQ(m.ValueF("f", 0), 3.5);
  EXPECT_DOUBLE_EQ(m.ValueF("g", 0), 2.25);
  EXPECT_DOUBLE_EQ(m.ValueF("bad", -1), -1);
  EXPECT_EQ(m.ValueD("d", 0), nyToDate("2024-03-01", 0));
  EXPECT_EQ(m.ValueD("bad", 5), 5);
  EXPECT_EQ(m.ValueT("empty", "dflt"), "dflt");
  EXPECT_EQ(m.ValueT("none", "dflt"), "dflt");
  EXPECT_EQ(m.ValueT("bad", "dflt"), "x");
  EXPECT_EQ(m.ValueS("empty"), "");
}

TEST(MultiEqu, TypedWritesStoreTheProgramsTexts) {
  TNyMultiEqu m(NyUnownedOwner);
  m.SetValueI("i", 99, -4);  // the default plays no part
  EXPECT_EQ(m.ValueS("i"), "-4");
  const int day = static_cast<int>(EncodeDate(2024, 2, 29));
  m.SetValueD("d", 1, day);
  EXPECT_EQ(m.ValueS("d"), nyDateToStr(day));
  EXPECT_EQ(m.ValueD("d", 0), day);
  m.SetValueT("t", "dflt", "v");
  EXPECT_EQ(m.ValueS("t"), "v");
  m.SetValueT("t", "dflt", "");
  EXPECT_EQ(m.Count(), 2);

  struct Case {
    double X, Default;
    const char* Stored;
  };
  const Case cases[] = {
      {2, 0.5, "2.0"},     {2, 0, "2"},         {2, 100, "002"},      {2.5, 0, "2.5"},
      {3.14159, 0.01, "3.14"}, {-1.25, 0.1, "-1.3"}, {1234.5, 1, "1235"}, {0.125, 0, "0.125"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.X) + " with " + std::to_string(c.Default));
    m.SetValueF("f", c.Default, c.X);
    EXPECT_EQ(m.ValueS("f"), c.Stored);
    EXPECT_EQ(nyMultiEquFloatText(c.X, c.Default), c.Stored);
  }
}

TEST(MultiEqu, CloneToXWritesTheFirstValueOfEachNamedLine) {
  TNyMultiEqu m(NyUnownedOwner);
  m.SetText("a=1\nb=  padded \t\nA=2\nno name\n=v\nn=3,5\nt=a,b");
  auto d = Doc("<r/>");
  m.CloneToX(d.get());
  // "A" reads the first line of its name (any case): "1" again.
  EXPECT_EQ(Body(*d), "<r><a>1</a><b>padded</b><A>1</A><n>3,5</n><t>a,b</t></r>");
  m.SetUnifyNumbers(true);
  m.CloneToX(d.get());
  EXPECT_EQ(d->Values("n"), "3.5");
  EXPECT_EQ(d->Values("t"), "a,b");
  EXPECT_EQ(d->Values("a"), "1");
  EXPECT_THROW(m.CloneToX(nullptr), Exception);
}

TEST(MultiEqu, CloneFromXTakesTheChildElements) {
  TNyMultiEqu m(NyUnownedOwner);
  m.SetText("x=old\nkeep=1");
  auto d = Doc("<r><x>new</x><y>2</y><x>second</x><z/></r>");
  m.CloneFromX(d.get());
  // The first line of x got the first x's text, then the second x's.
  EXPECT_EQ(m.GetText(), "x=second\r\nkeep=1\r\ny=2\r\n");
  EXPECT_EQ(d->StackLevel(), 0);
  // A node without children changes nothing.
  auto leaf = Doc("<r>text</r>");
  m.CloneFromX(leaf.get());
  EXPECT_EQ(m.GetText(), "x=second\r\nkeep=1\r\ny=2\r\n");
  EXPECT_EQ(leaf->StackLevel(), 0);
}

TEST(MultiEqu, SavesAndLoadsTextFiles) {
  nytest::ScratchDir dir;
  const std::string path = dir.Path + "values.txt";
  TNyMultiEqu m(NyUnownedOwner);
  m.SetText("a=1\nb=2");
  m.SaveToFile(path);
  EXPECT_EQ(ReadAll(path), "a=1\r\nb=2\r\n");
  {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << "x=1\ry=2\nz=3";
  }
  m.LoadFromFile(path);
  EXPECT_EQ(m.GetText(), "x=1\r\ny=2\r\nz=3\r\n");
  // A failed replace reports the failure and leaves what was there.
  m.SetText("lost=1");
  std::filesystem::create_directory(dir.Path + "folder");
  EXPECT_THROW(m.SaveToFile(dir.Path + "folder"), Exception);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path + "folder"));
  EXPECT_THROW(m.SaveToFile(dir.Path + "no/such/folder.txt"), Exception);
  EXPECT_EQ(nytest::Listing(dir.Path).size(), 2u);  // no stray temporary file
  EXPECT_THROW(m.LoadFromFile(dir.Path + "missing.txt"), Exception);
  EXPECT_EQ(m.GetText(), "lost=1\r\n");
}

}  // namespace
}  // namespace ny
