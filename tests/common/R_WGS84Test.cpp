#include "common/R_WGS84.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ny {
namespace {

// Reference grid points computed with PROJ 9 (cs2cs) from WGS84 to Křovák
// with the same seven-parameter shift:
//   cs2cs +proj=longlat +datum=WGS84 +to +proj=krovak +lat_0=49.5
//     +lon_0=24.83333333333333 +alpha=30.28813972222222 +k=0.9999
//     +ellps=bessel +towgs84=570.69,85.69,462.84,4.99821,1.58676,5.2611,3.543
// PROJ writes both values negative; the grid here keeps them positive.
struct Reference {
  double lat, lon, y, x;
};
const Reference kReferences[] = {
    {50.08, 14.42, 743011.8029, 1043823.2781},    // Prague
    {49.0, 12.0, 934409.0902, 1135843.8980},
    {49.8, 18.5, 455343.3117, 1106818.4623},
    {49.2, 16.6, 598682.9168, 1160149.7699},
    {48.7, 22.0, 208325.2830, 1244129.9707},
    {49.7475, 13.3764, 822484.2127, 1069684.4967},
    {40.0, 5.0, 1694451.3910, 2000483.1593},       // the window's corners
    {60.0, 25.0, -10176.7320, 29705.0021},
};

TEST(R_WGS84Test, ForwardMatchesProjWithinOneMetre) {
  for (const auto& r : kReferences) {
    TGridPoint g;
    ASSERT_TRUE(WgsToLocalGrid(r.lat, r.lon, g)) << r.lat << " " << r.lon;
    EXPECT_NEAR(g.Y, r.y, 1.0) << r.lat << " " << r.lon;
    EXPECT_NEAR(g.X, r.x, 1.0) << r.lat << " " << r.lon;
  }
}

TEST(R_WGS84Test, WindowBounds) {
  TGridPoint g{1, 1};
  EXPECT_TRUE(WgsToLocalGrid(40, 25, g));
  EXPECT_TRUE(WgsToLocalGrid(60, 5, g));
  const std::pair<double, double> outside[] = {{39.999, 14}, {60.001, 14}, {50, 4.999}, {50, 25.001}, {NAN, 14}};
  for (auto [lat, lon] : outside) {
    g = {1, 1};
    EXPECT_FALSE(WgsToLocalGrid(lat, lon, g)) << lat << " " << lon;
    EXPECT_EQ(g.X, 0);
    EXPECT_EQ(g.Y, 0);
  }
}

TEST(R_WGS84Test, ReverseSearchReproducesTheGridPoint) {
  for (const auto& r : kReferences) {
    if (r.lat == 40.0 || r.lat == 60.0) continue;  // far outside the country
    double lat = 0, lon = 0;
    ASSERT_TRUE(LocalGridToWgs({r.y, r.x}, lat, lon));
    EXPECT_NEAR(lat, r.lat, 2e-5);
    EXPECT_NEAR(lon, r.lon, 2e-5);
    TGridPoint back;
    ASSERT_TRUE(WgsToLocalGrid(lat, lon, back));
    EXPECT_LT(GridDistance(back, {r.y, r.x}), 1.0) << r.lat << " " << r.lon;
  }
  double lat = 5, lon = 5;
  EXPECT_FALSE(LocalGridToWgs({0, 0}, lat, lon));
  EXPECT_EQ(lat, 0);
  EXPECT_EQ(lon, 0);
}

// The west of Bohemia and the south of Slovakia lie beyond what the coarse
// search alone can reach; the result must still come back to the point.
TEST(R_WGS84Test, ReverseCoversTheWholeCountry) {
  for (double lat = 47.6; lat <= 51.1; lat += 0.25)
    for (double lon = 12.0; lon <= 22.6; lon += 0.25) {
      TGridPoint g, back;
      ASSERT_TRUE(WgsToLocalGrid(lat, lon, g));
      double a, b;
      ASSERT_TRUE(LocalGridToWgs(g, a, b));
      ASSERT_TRUE(WgsToLocalGrid(a, b, back));
      EXPECT_LT(GridDistance(back, g), 1.0) << lat << " " << lon;
    }
}

TEST(R_WGS84Test, DatumShiftAndDistance) {
  double lat = 50.08, lon = 14.42, h = 0;
  ASSERT_TRUE(WgsToBessel(lat, lon, h));
  // The S-JTSK datum lies about 0.0011 degrees further north and east here.
  EXPECT_NEAR(lat - 50.08, 0.0011, 0.0004);
  EXPECT_NEAR(lon - 14.42, 0.0015, 0.0005);
  EXPECT_NEAR(h, -45, 10);
  EXPECT_DOUBLE_EQ(GridDistance({0, 0}, {3, 4}), 5);
  TGridPoint g{7, 7};
  EXPECT_FALSE(ProjectKrovak(90, 14, g));  // a logarithm of zero
  EXPECT_EQ(g.X, 7);
}

}  // namespace
}  // namespace ny
