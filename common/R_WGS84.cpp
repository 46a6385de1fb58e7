/*
 * Turns WGS84 degrees into S-JTSK grid metres through a fixed chain: geocentric coordinates on the
 * WGS84 ellipsoid, the Helmert shift, geodetic coordinates on the Bessel ellipsoid, then the
 * Křovák formulas. Each stage reports failure through a bool instead of letting an infinity or NaN
 * flow on, and outputs are written only on success. LocalGridToWgs inverts the chain by calling
 * WgsToLocalGrid repeatedly, first in a shrinking four-corner search, then in Newton steps.
 */
#include "common/R_WGS84.h"

#include <cmath>

namespace ny {

namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;

constexpr double kWgsA = 6378137;
constexpr double kWgsOneMinusF = 0.9966471893352525;
constexpr double kBesselA = 6377397.15508;
constexpr double kBesselOneMinusF = 0.9966572268184174;
constexpr double kBesselAOverB = 1.0033539847919968;

constexpr double kHelmertM = 0.999996457;
constexpr double kWx = 2.423200589058494e-05, kWy = 7.692829566373674e-06, kWz = 2.55065325768538e-05;
constexpr double kTx = -570.69, kTy = -85.69, kTz = -462.84;

constexpr double kE = 0.081696831215303;
constexpr double kAlpha = 1.000597498371542;
constexpr double kK2 = 1.00685001861538;
constexpr double kSinUQ = 0.863499969506341, kCosUQ = 0.504348889819882;
constexpr double kSinVQ = 0.420215144586493, kCosVQ = 0.907424504992097;
constexpr double kN = 0.97992470462083;
constexpr double kRho0 = 12310230.12797036;

// The checks stand for the floating-point exceptions the conversion was
// written against: a logarithm or root of a value out of range, or a
// result that is no longer a number, makes the step fail.
bool Finite(double v) { return std::isfinite(v); }

bool Log(double v, double& out) {
  if (!(v > 0) || !Finite(v)) return false;
  out = std::log(v);
  return Finite(out);
}

bool Sqrt(double v, double& out) {
  if (!(v >= 0) || !Finite(v)) return false;
  out = std::sqrt(v);
  return true;
}

void WgsGeodeticToGeocentric(double B, double L, double H, double& x, double& y, double& z) {
  // e2 is the squared first eccentricity, 1 - (1 - f)^2, and N the radius of curvature in the
  // prime vertical at latitude B.
  const double e2 = 1 - kWgsOneMinusF * kWgsOneMinusF;
  const double sinB = std::sin(B);
  const double N = kWgsA / std::sqrt(1 - e2 * sinB * sinB);
  x = (N + H) * std::cos(B) * std::cos(L);
  y = (N + H) * std::cos(B) * std::sin(L);
  z = ((1 - e2) * N + H) * sinB;
}

void HelmertWgsToBessel(double& x, double& y, double& z) {
  // The copies keep each new coordinate computed from the old ones; updating x in place would feed
  // the shifted x into y and z.
  const double x0 = x, y0 = y, z0 = z;
  x = kHelmertM * (x0 + kWz * y0 - kWy * z0) + kTx;
  y = kHelmertM * (-kWz * x0 + y0 + kWx * z0) + kTy;
  z = kHelmertM * (kWy * x0 - kWx * y0 + z0) + kTz;
}

bool BesselGeocentricToGeodetic(double x, double y, double z, double& B, double& L, double& H) {
  const double a = kBesselA;
  const double e2 = 1 - kBesselOneMinusF * kBesselOneMinusF;
  const double p = std::sqrt(x * x + y * y);
  // p = 0 is a point on the polar axis, where theta divides by p, and p + x = 0 is longitude 180
  // degrees, where the half-angle formula for L divides by zero.
  if (!(p > 0) || !(p + x != 0)) return false;
  const double theta = std::atan(z * kBesselAOverB / p);
  const double s = std::sin(theta), c = std::cos(theta);
  const double tanB = (z + e2 * kBesselAOverB * a * s * s * s) / (p - e2 * a * c * c * c);
  double root;
  if (!Sqrt((1 - e2) * tanB * tanB + 1, root)) return false;
  B = std::atan(tanB);
  H = (p - a / root) * std::sqrt(tanB * tanB + 1);
  // Half-angle identity: 2·atan(y / (p + x)) equals atan2(y, x) whenever p + x > 0.
  L = 2 * std::atan(y / (p + x));
  return Finite(B) && Finite(L) && Finite(H);
}

}  // namespace

bool WgsToBessel(double& Latitude, double& Longitude, double& Height) {
  double x, y, z;
  WgsGeodeticToGeocentric(Latitude * kDegToRad, Longitude * kDegToRad, Height, x, y, z);
  if (!Finite(x) || !Finite(y) || !Finite(z)) return false;
  HelmertWgsToBessel(x, y, z);
  double B, L, H;
  if (!BesselGeocentricToGeodetic(x, y, z, B, L, H)) return false;
  Latitude = B * kRadToDeg;
  Longitude = L * kRadToDeg;
  Height = H;
  return true;
}

bool WgsToBessel2D(double& Latitude, double& Longitude) {
  // The shift needs a height; 0 is used and the height it produces is dropped.
  double h = 0;
  return WgsToBessel(Latitude, Longitude, h);
}

bool ProjectKrovak(double Latitude, double Longitude, TGridPoint& Grid) {
  const double B = Latitude * kDegToRad, L = Longitude * kDegToRad;
  const double sinB = std::sin(B);
  double inner, outer;
  // At a pole (sinB = ±1) the quotient in the second logarithm is infinite, so Log fails and the
  // projection returns false instead of producing infinities.
  if (!Log((1 - kE * sinB) / (1 + kE * sinB), inner)) return false;
  if (!Log((1 + sinB) / (1 - sinB) * std::exp(kE * inner), outer)) return false;
  const double t = std::exp(kAlpha * outer) * kK2;
  const double sinU = (t - 1) / (t + 1);
  double cosU;
  if (!Sqrt(1 - sinU * sinU, cosU)) return false;
  const double V = kAlpha * L;
  const double cosDV = kCosVQ * std::cos(V) + kSinVQ * std::sin(V);
  const double sinDV = kSinVQ * std::cos(V) - kCosVQ * std::sin(V);
  const double sinS = kSinUQ * sinU + kCosUQ * cosU * cosDV;
  double cosS;
  // cosS and cosD are divisors just below, so a zero value fails the step as well as a negative
  // radicand.
  if (!Sqrt(1 - sinS * sinS, cosS) || cosS == 0) return false;
  const double sinD = sinDV * cosU / cosS;
  double cosD;
  if (!Sqrt(1 - sinD * sinD, cosD) || cosD == 0) return false;
  const double D = std::atan(sinD / cosD);
  const double eps = kN * D;
  double lnRho;
  if (!Log((1 + sinS) / cosS, lnRho)) return false;
  const double rho = kRho0 * std::exp(-kN * lnRho);
  TGridPoint g{rho * std::sin(eps), rho * std::cos(eps)};
  if (!Finite(g.X) || !Finite(g.Y)) return false;
  Grid = g;
  return true;
}

bool WgsToLocalGrid(double Latitude, double Longitude, TGridPoint& Grid) {
  // Written as a negated range test so a NaN latitude or longitude also fails and yields (0, 0).
  if (!(Latitude >= 40 && Latitude <= 60 && Longitude >= 5 && Longitude <= 25)) {
    Grid = TGridPoint{};
    return false;
  }
  double lat = Latitude, lon = Longitude;
  if (!WgsToBessel2D(lat, lon)) return false;
  return ProjectKrovak(lat, lon, Grid);
}

double GridDistance(const TGridPoint& A, const TGridPoint& B) {
  return std::sqrt((A.Y - B.Y) * (A.Y - B.Y) + (A.X - B.X) * (A.X - B.X));
}

namespace {

// The search above cannot leave the region it can reach from its start: it
// moves at most 6.1 degrees back from where its first round takes it, so
// the west of Bohemia and the south of Slovakia end tens of kilometres
// away. Newton steps on the forward conversion finish the job; a step that
// does not bring the point closer is not taken, so a point the search
// already found stays as good as it was.
void Polish(const TGridPoint& target, double& lat, double& lon) {
  TGridPoint g;
  if (!WgsToLocalGrid(lat, lon, g)) return;
  double best = GridDistance(g, target);
  // At most 30 steps, ending early once the point lies within 1e-4 m of the target.
  for (int i = 0; i < 30 && best > 1e-4; ++i) {
    const double h = 1e-6;
    // The probes step backwards at the window's upper edges, so both offset points stay inside the
    // range WgsToLocalGrid accepts.
    const double hLat = lat + h <= 60 ? h : -h, hLon = lon + h <= 25 ? h : -h;
    TGridPoint gLat, gLon;
    if (!WgsToLocalGrid(lat + hLat, lon, gLat) || !WgsToLocalGrid(lat, lon + hLon, gLon)) return;
    // Forward-difference Jacobian: a and b are dY/dlat and dY/dlon, c and d are dX/dlat and
    // dX/dlon.
    const double a = (gLat.Y - g.Y) / hLat, b = (gLon.Y - g.Y) / hLon;
    const double c = (gLat.X - g.X) / hLat, d = (gLon.X - g.X) / hLon;
    const double det = a * d - b * c;
    if (!std::isfinite(det) || det == 0) return;
    const double ry = target.Y - g.Y, rx = target.X - g.X;
    // Cramer's rule for the 2x2 system J·(dlat, dlon) = (ry, rx).
    const double nLat = lat + (d * ry - b * rx) / det;
    const double nLon = lon + (a * rx - c * ry) / det;
    TGridPoint n;
    if (!WgsToLocalGrid(nLat, nLon, n)) return;
    const double dist = GridDistance(n, target);
    if (!(dist < best)) return;
    lat = nLat;
    lon = nLon;
    g = n;
    best = dist;
  }
}

}  // namespace

bool LocalGridToWgs(const TGridPoint& Grid, double& Latitude, double& Longitude) {
  // (0, 0) is what WgsToLocalGrid writes for points outside its window, so it is refused instead
  // of searched.
  if (Grid.X == 0 && Grid.Y == 0) {
    Latitude = 0;
    Longitude = 0;
    return false;
  }
  // The half-width s starts at 10 degrees and shrinks by 0.55 per round; 10·0.55^23 is about
  // 1.07e-5 and 10·0.55^24 about 5.9e-6, so 24 rounds run.
  double lat = 49, lon = 14, s = 10;
  while (s >= 1e-5) {
    const double corners[4][2] = {{lat - s, lon - s}, {lat - s, lon + s}, {lat + s, lon - s}, {lat + s, lon + s}};
    double d[4];
    for (int i = 0; i < 4; ++i) {
      TGridPoint g;
      d[i] = WgsToLocalGrid(corners[i][0], corners[i][1], g) ? GridDistance(g, Grid) : 1e32;
    }
    // least(i) holds when no corner is nearer than corner i. A corner outside the window counts as
    // 1e32; if all four are outside they tie, all four moves run and cancel, and the centre stays
    // put.
    auto least = [&](int i) {
      for (int j = 0; j < 4; ++j)
        if (d[i] > d[j]) return false;
      return true;
    };
    // Equal distances move the point more than once, as the search always did.
    if (least(0)) lat -= s / 2, lon -= s / 2;
    if (least(1)) lat -= s / 2, lon += s / 2;
    if (least(2)) lat += s / 2, lon -= s / 2;
    if (least(3)) lat += s / 2, lon += s / 2;
    s *= 0.55;
  }
  Polish(Grid, lat, lon);
  Latitude = lat;
  Longitude = lon;
  return true;
}

}  // namespace ny
