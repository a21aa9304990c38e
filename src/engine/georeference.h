#pragma once

// Where an image lies on the map, as a GeoTIFF says it: the values of its
// georeferencing tags, held apart from any file, and how they move when the
// pixels do (a crop, a tile of a split, a resize).

#include <cstdint>
#include <string>
#include <vector>

namespace trelvi {

// The tags, by number.
inline constexpr std::uint16_t kTagModelPixelScale = 33550;
inline constexpr std::uint16_t kTagModelTiepoint = 33922;
inline constexpr std::uint16_t kTagModelTransformation = 34264;
inline constexpr std::uint16_t kTagGeoKeyDirectory = 34735;
inline constexpr std::uint16_t kTagGeoDoubleParams = 34736;
inline constexpr std::uint16_t kTagGeoAsciiParams = 34737;
inline constexpr std::uint16_t kTagGdalMetadata = 42112;
inline constexpr std::uint16_t kTagGdalNoData = 42113;

// GTRasterTypeGeoKey and its value for raster coordinates that name a
// pixel's centre; any other value (or none) names its corner.
inline constexpr std::uint16_t kGeoKeyRasterType = 1025;
inline constexpr std::uint16_t kRasterPixelIsPoint = 2;

struct GeoReference {
  // Each tag's values as the input has them; empty when it has none.
  std::vector<double> PixelScale;      // Sx, Sy, Sz
  std::vector<double> Tiepoints;       // I, J, K, X, Y, Z for each point
  std::vector<double> Transformation;  // 4 × 4, row by row
  std::vector<std::uint16_t> GeoKeys;  // the key directory, header first
  std::vector<double> GeoDoubles;
  // The ASCII values byte for byte, their terminating zero included.
  std::string GeoAscii;
  std::string GdalMetadata;
  std::string GdalNoData;

  // No tag at all.
  bool Empty() const;
  // Puts the pixels on the map: a tiepoint or a transformation.
  bool Maps() const;
  // Raster coordinates name pixel centres (GTRasterTypeGeoKey is
  // PixelIsPoint); otherwise corners, GeoTIFF's default.
  bool PixelIsPoint() const;
  // The bytes of the values, for the bound on what a file may carry.
  std::uint64_t Bytes() const;

  // The georeference of the part of the image from raster (x, y) on: its
  // raster (0, 0) lies where (x, y) lay, and every pixel it keeps stays
  // where it was on the map.
  GeoReference Cropped(std::uint32_t x, std::uint32_t y) const;

  // The georeference of the image resampled from w × h to newW × newH
  // pixels (all above 0): a pixel's size grows by w / newW and h / newH,
  // and the image's outer corner stays where it was (so with PixelIsPoint
  // the first pixel's centre moves by half the change of a pixel's size).
  GeoReference Scaled(std::uint32_t w, std::uint32_t h, std::uint32_t newW,
                      std::uint32_t newH) const;
};

}  // namespace trelvi
