#include "engine/georeference.h"

namespace trelvi {

namespace {

// Raster coordinates of the new image given in those of the old one:
// old = (a × i + x, b × j + y).
struct RasterMove {
  double A = 1, B = 1;
  double X = 0, Y = 0;
};

GeoReference Moved(const GeoReference& g, const RasterMove& m) {
  GeoReference out = g;
  // M' = M × the move: the first two columns take its scales, the last
  // one its offsets.
  if (g.Transformation.size() == 16)
    for (int r = 0; r < 4; ++r) {
      const double* row = &g.Transformation[4 * r];
      double* to = &out.Transformation[4 * r];
      to[0] = row[0] * m.A;
      to[1] = row[1] * m.B;
      to[3] = row[3] + row[0] * m.X + row[1] * m.Y;
    }
  const bool scaled = g.PixelScale.size() >= 2;
  if (scaled) {
    out.PixelScale[0] = g.PixelScale[0] * m.A;
    out.PixelScale[1] = g.PixelScale[1] * m.B;
  }
  if (scaled && g.Tiepoints.size() == 6) {
    // One tiepoint and a pixel size: the new origin, at raster (0, 0), is
    // the model point of the old raster point it shows. Y grows downwards
    // in the raster and upwards on the map.
    const double i = g.Tiepoints[0], j = g.Tiepoints[1];
    out.Tiepoints[0] = 0;
    out.Tiepoints[1] = 0;
    out.Tiepoints[3] = g.Tiepoints[3] + (m.X - i) * g.PixelScale[0];
    out.Tiepoints[4] = g.Tiepoints[4] - (m.Y - j) * g.PixelScale[1];
  } else {
    // Control points, each kept on its model point: only where it lies in
    // the raster changes.
    for (std::size_t p = 0; p + 6 <= g.Tiepoints.size(); p += 6) {
      out.Tiepoints[p] = (g.Tiepoints[p] - m.X) / m.A;
      out.Tiepoints[p + 1] = (g.Tiepoints[p + 1] - m.Y) / m.B;
    }
  }
  return out;
}

}  // namespace

bool GeoReference::Empty() const {
  return PixelScale.empty() && Tiepoints.empty() && Transformation.empty() &&
         GeoKeys.empty() && GeoDoubles.empty() && GeoAscii.empty() &&
         GdalMetadata.empty() && GdalNoData.empty();
}

bool GeoReference::Maps() const {
  return Tiepoints.size() >= 6 || Transformation.size() == 16;
}

bool GeoReference::PixelIsPoint() const {
  // The header (version, revision, minor revision, key count), then four
  // numbers a key: its id, where its value is (0: in the key itself), the
  // value's count and the value.
  if (GeoKeys.size() < 4) return false;
  const std::size_t keys = GeoKeys[3];
  for (std::size_t k = 0; k < keys && 4 + 4 * k + 3 < GeoKeys.size(); ++k) {
    const std::uint16_t* key = &GeoKeys[4 + 4 * k];
    if (key[0] == kGeoKeyRasterType && key[1] == 0)
      return key[3] == kRasterPixelIsPoint;
  }
  return false;
}

std::uint64_t GeoReference::Bytes() const {
  return 8 * std::uint64_t{PixelScale.size() + Tiepoints.size() +
                           Transformation.size() + GeoDoubles.size()} +
         2 * std::uint64_t{GeoKeys.size()} + GeoAscii.size() +
         GdalMetadata.size() + GdalNoData.size();
}

GeoReference GeoReference::Cropped(std::uint32_t x, std::uint32_t y) const {
  return Moved(
      *this, RasterMove{1, 1, static_cast<double>(x), static_cast<double>(y)});
}

GeoReference GeoReference::Scaled(std::uint32_t w, std::uint32_t h,
                                  std::uint32_t newW,
                                  std::uint32_t newH) const {
  if (w == 0 || h == 0 || newW == 0 || newH == 0) return *this;
  RasterMove m;
  m.A = static_cast<double>(w) / newW;
  m.B = static_cast<double>(h) / newH;
  // A raster coordinate naming a centre is half a pixel in from the one
  // naming the corner: the new first centre lies half a new pixel in from
  // the corner, which is (a - 1) / 2 old pixels past the old first centre.
  if (PixelIsPoint()) {
    m.X = (m.A - 1) / 2;
    m.Y = (m.B - 1) / 2;
  }
  return Moved(*this, m);
}

}  // namespace trelvi
