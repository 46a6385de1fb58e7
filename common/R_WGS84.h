// Conversion between WGS84 geographic coordinates (degrees, as from GPS
// devices and web maps) and the Czech and Slovak national grid S-JTSK: a
// seven-parameter Helmert shift from WGS84 to the S-JTSK datum on the Bessel
// 1841 ellipsoid, then the Křovák oblique conformal conic projection. The
// reverse direction is a search that repeats the forward conversion.
#pragma once

namespace ny {

// A grid point in metres: the Křovák Y (rho * sin eps), then X
// (rho * cos eps); both positive within the covered area.
struct TGridPoint {
  double Y = 0;
  double X = 0;
};

// Only for 40 <= Latitude <= 60 and 5 <= Longitude <= 25; outside, Grid is
// (0, 0) and the result false. False (Grid untouched) when a step fails.
bool WgsToLocalGrid(double Latitude, double Longitude, TGridPoint& Grid);
// The WGS84 point whose grid point is Grid, found by a search of 24 rounds
// from 49 N 14 E. Grid (0, 0) gives false with both outputs 0; a point
// outside the covered area ends wherever the search leads (true).
bool LocalGridToWgs(const TGridPoint& Grid, double& Latitude, double& Longitude);
// A WGS84 point (degrees, metres) to the S-JTSK datum on the Bessel
// ellipsoid, in place; false (values unchanged) on an arithmetic failure.
bool WgsToBessel(double& Latitude, double& Longitude, double& Height);
bool WgsToBessel2D(double& Latitude, double& Longitude);
// Bessel latitude and longitude (degrees) to the grid; false on an
// arithmetic failure.
bool ProjectKrovak(double Latitude, double Longitude, TGridPoint& Grid);
double GridDistance(const TGridPoint& A, const TGridPoint& B);

}  // namespace ny
