// The layout arithmetic of frames and dock sites, without widgets.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "desktop/frames/nyFrameLayout.h"
#include "documents/nyDocuments.h"

namespace ny {
namespace {

std::unique_ptr<TNyDocument> Layout(const std::string& Children) {
  auto d = std::make_unique<TNyDocument>(NyUnownedOwner);
  d->SetXmlString("<layout>" + Children + "</layout>");
  return d;
}

TEST(DockSiteString, PlacesByTheScreen) {
  const ScreenRect screen{0, 0, 1280, 800};
  struct Case {
    const char* Site;
    TNyDockPlace Want;
  } cases[] = {
      {"[10,10,-10,-10]", {TNyDockPlaceKind::Float, {10, 10, 1270, 790}, false}},
      {"<10,10,-10,-10>", {TNyDockPlaceKind::Float, {10, 10, 1270, 790}, true}},
      {"  [10,10,-10,-10]  ", {TNyDockPlaceKind::Float, {10, 10, 1270, 790}, false}},
      // Blanks after the commas: right and bottom stay plain numbers.
      {"[10, 10, -10, -10]", {TNyDockPlaceKind::Float, {10, 10, -10, -10}, false}},
      {"[10,10,+0,+0]", {TNyDockPlaceKind::Float, {10, 10, 1280, 800}, false}},
      // Left and top never count from the far edges.
      {"[-5,-5,100,100]", {TNyDockPlaceKind::Float, {-5, -5, 100, 100}, false}},
      // Missing or non-numeric numbers count as 0.
      {"[1,x]", {TNyDockPlaceKind::Float, {1, 0, 0, 0}, false}},
      {"[", {TNyDockPlaceKind::Float, {0, 0, 0, 0}, false}},
      {"<>", {TNyDockPlaceKind::Float, {0, 0, 0, 0}, true}},
      {"", {TNyDockPlaceKind::Float, {1280 - 320 - 10, 800 - 240 - 10, 1270, 790}, false}},
      {"x", {TNyDockPlaceKind::Float, {1280 - 320 - 10, 800 - 240 - 10, 1270, 790}, false}},
      {"client", {TNyDockPlaceKind::Client, {}, false}},
      {" RIGHT ", {TNyDockPlaceKind::Right, {}, false}},
      {"Left", {TNyDockPlaceKind::Left, {}, false}},
      {"lefty", {TNyDockPlaceKind::Float, {1280 - 320 - 10, 800 - 240 - 10, 1270, 790}, false}},
  };
  for (const Case& c : cases) {
    const TNyDockPlace got = ParseDockSite(c.Site, screen, 320, 240);
    EXPECT_EQ(static_cast<int>(got.Kind), static_cast<int>(c.Want.Kind)) << c.Site;
    EXPECT_EQ(got.Borderless, c.Want.Borderless) << c.Site;
    if (c.Want.Kind == TNyDockPlaceKind::Float) {
      EXPECT_EQ(got.Rect.Left, c.Want.Rect.Left) << c.Site;
      EXPECT_EQ(got.Rect.Top, c.Want.Rect.Top) << c.Site;
      EXPECT_EQ(got.Rect.Right, c.Want.Rect.Right) << c.Site;
      EXPECT_EQ(got.Rect.Bottom, c.Want.Rect.Bottom) << c.Site;
    }
  }
}

TEST(SizeText, ReadsNumbersAndPercentages) {
  struct Case {
    const char* Text;
    int Size, Default, Want;
  } cases[] = {
      {"60%", 1000, 7, 600},   {"50%", 801, 7, 400},      {"250", 1000, 7, 250},   {"-20", 1000, 7, -20},
      {"20x", 1000, 7, 7},     {"", 1000, 7, 7},          {"%", 1000, 7, 7},       {"33% of it", 1000, 7, 330},
      {"-50%", 801, 7, -400},  {"12.5%", 1000, 7, 7},     {"99999999999", 1, 7, 7},
      // A large percentage is held to the range of int, never wrapped.
      {"999999999%", 1000, 7, INT_MAX}, {"-999999999%", 1000, 7, INT_MIN}, {"2147483647%", 2147483647, 0, INT_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(SizeFromText(c.Text, c.Size, c.Default), c.Want) << c.Text;
}

TEST(ReadSizeAttribute, ReadsTheChildOfTheCurrentNode) {
  auto d = Layout("<width>60%</width><height>20x</height><left></left>");
  EXPECT_EQ(ReadSizeAttribute(d.get(), "width", 1000, 5), 600);
  EXPECT_EQ(ReadSizeAttribute(d.get(), "height", 1000, 5), 5);
  EXPECT_EQ(ReadSizeAttribute(d.get(), "left", 1000, 5), 5);
  EXPECT_EQ(ReadSizeAttribute(d.get(), "top", 1000, 5), 5);
  EXPECT_EQ(ReadSizeAttribute(nullptr, "width", 1000, 5), 5);
}

TEST(PlaceInParent, FollowsTheLayoutElement) {
  const TRect parent{0, 0, 1000, 800};
  const TRect def{30, 40, 330, 240};  // 300 x 200
  struct Case {
    const char* Children;
    TRect Want;
  } cases[] = {
      // No children: centred at the default size.
      {"", {350, 300, 650, 500}},
      {"<width>60%</width><height>50%</height>", {200, 200, 800, 600}},
      {"<width>200</width><left>CENTER</left><top>center</top>", {400, 300, 600, 500}},
      // The value plus half the size; a negative result counts from the far edge.
      {"<width>200</width><left>-20</left><top>10</top>", {80, 110, 280, 310}},
      {"<width>200</width><left>-150</left>", {750, 300, 950, 500}},
      // A left that is no number is the default left, shifted alike.
      {"<width>200</width><left>abc</left>", {130, 300, 330, 500}},
      {"<width>20x</width><height>50%</height>", {350, 200, 650, 600}},
  };
  for (const Case& c : cases) {
    auto d = Layout(c.Children);
    const TRect got = PlaceInParent(d.get(), parent, def);
    EXPECT_EQ(got, c.Want) << c.Children << " gave " << got.Left << "," << got.Top << "," << got.Right << ","
                           << got.Bottom;
  }
}

TEST(PlaceInParent, HugePercentagesStayInRange) {
  // Every sum is held to the range of int (the sanitizer build also traps
  // any overflow on the way).
  auto d = Layout("<width>999999999%</width><height>999999999%</height><left>999999999%</left>");
  const TRect got = PlaceInParent(d.get(), {0, 0, 1000, 800}, {0, 0, 100, 100});
  EXPECT_EQ(got.Left, INT_MAX);
  EXPECT_EQ(got.Right, INT_MAX);
  EXPECT_EQ(got.Top, static_cast<int>((800LL - INT_MAX) / 2));  // centred
  EXPECT_EQ(got.Bottom, static_cast<int>((800LL - INT_MAX) / 2 + INT_MAX));
}

TEST(PlaceInParent, NoCurrentNodeGivesTheDefault) {
  auto d = Layout("<width>50</width>");
  d->DocAccessPath("missing");  // an empty node set
  const TRect def{1, 2, 3, 4};
  EXPECT_EQ(PlaceInParent(d.get(), {0, 0, 100, 100}, def), def);
  d->DocRelease();
}

TEST(BorderStyle, ByName) {
  EXPECT_EQ(BorderStyleFromName("bsNone", TFormBorderStyle::bsDialog), TFormBorderStyle::bsNone);
  EXPECT_EQ(BorderStyleFromName("BSSIZETOOLWIN", TFormBorderStyle::bsDialog), TFormBorderStyle::bsSizeToolWin);
  EXPECT_EQ(BorderStyleFromName("bsToolWindow", TFormBorderStyle::bsNone), TFormBorderStyle::bsToolWindow);
  EXPECT_EQ(BorderStyleFromName("sizeable", TFormBorderStyle::bsDialog), TFormBorderStyle::bsDialog);
  EXPECT_EQ(BorderStyleFromName("", TFormBorderStyle::bsSingle), TFormBorderStyle::bsSingle);
  for (int i = 0; i < 6; ++i) {
    const auto s = static_cast<TFormBorderStyle>(i);
    EXPECT_EQ(BorderStyleFromName(BorderStyleName(s), TFormBorderStyle::bsNone), s);
  }
}

TEST(DockSiteWidths, FollowThePages) {
  // The last page leaving a side site leaves a strip of 4.
  EXPECT_EQ(DockSiteWidth(0, TAlign::alLeft, 300, 1280, false), 4);
  EXPECT_EQ(DockSiteWidth(0, TAlign::alRight, 300, 1280, true), 4);
  EXPECT_EQ(DockSiteWidth(0, TAlign::alClient, 300, 1280, true), 300);
  // Growing: to a third of the screen when that third is at least the width.
  EXPECT_EQ(DockSiteWidth(1, TAlign::alLeft, 4, 1280, true), 426);
  EXPECT_EQ(DockSiteWidth(1, TAlign::alLeft, 426, 1280, true), 426);
  EXPECT_EQ(DockSiteWidth(1, TAlign::alLeft, 427, 1280, true), 427);
  EXPECT_EQ(DockSiteWidth(1, TAlign::alLeft, 4, 1280, false), 4);
  EXPECT_EQ(EnsuredPageWidth(1, 30), 400);
  EXPECT_EQ(EnsuredPageWidth(1, 31), 31);
  EXPECT_EQ(EnsuredPageWidth(0, 4), 4);
}

TEST(PageOrder, ClosingAndRemoving) {
  EXPECT_EQ(PageIndexOnClose(1, 3), 0);
  EXPECT_EQ(PageIndexOnClose(0, 3), 2);
  EXPECT_EQ(PageIndexOnClose(2, 3), 1);
  EXPECT_EQ(PageIndexOnClose(0, 1), 0);
  EXPECT_EQ(ActiveAfterRemoval(0, 2), 0);
  EXPECT_EQ(ActiveAfterRemoval(2, 2), 0);  // the last page: wrap to the first
  EXPECT_EQ(ActiveAfterRemoval(1, 2), 1);
  EXPECT_EQ(ActiveAfterRemoval(0, 0), -1);
}

TEST(ClientArea, Edges) {
  EXPECT_FALSE(InsideClientStrict(0, 5, 10, 10));
  EXPECT_TRUE(InsideClientStrict(1, 1, 10, 10));
  EXPECT_FALSE(InsideClientStrict(10, 5, 10, 10));
  EXPECT_TRUE(InsideClient(0, 0, 10, 10));
  EXPECT_FALSE(InsideClient(10, 0, 10, 10));
}

}  // namespace
}  // namespace ny
