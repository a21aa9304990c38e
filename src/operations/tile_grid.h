#pragma once

#include <cstdint>

namespace trelvi {

// A grid of tiles over an image: every tile TileW × TileH except those of
// the last column and row, which share LastW and LastH. Columns and rows
// count from 1, as in the tile names. A split cuts such a grid out of an
// image; a merge reads one off its corner tiles.
struct TileGrid {
  std::uint32_t Cols = 0, Rows = 0;
  std::uint64_t TileW = 0, TileH = 0, LastW = 0, LastH = 0;

  // The grid a split cuts: tiles no larger than the image (and at least
  // one pixel), the remainder in the last column and row.
  static TileGrid Cut(std::uint32_t tileW, std::uint32_t tileH,
                      std::uint32_t width, std::uint32_t height);

  std::uint64_t Width() const { return (Cols - 1ull) * TileW + LastW; }
  std::uint64_t Height() const { return (Rows - 1ull) * TileH + LastH; }
  std::uint64_t WidthOf(std::uint32_t col) const {
    return col < Cols ? TileW : LastW;
  }
  std::uint64_t HeightOf(std::uint32_t row) const {
    return row < Rows ? TileH : LastH;
  }
  // The image column where a tile column starts.
  std::uint64_t XOf(std::uint32_t col) const { return (col - 1ull) * TileW; }
  // The image row where a tile row starts.
  std::uint64_t YOf(std::uint32_t row) const { return (row - 1ull) * TileH; }
};

}  // namespace trelvi
