/*
 * Builds the grid a split cuts from a requested tile size and an image size: the tile is clamped
 * to between one pixel and the image, and the last column and row take what the full tiles leave.
 */
#include "operations/tile_grid.h"

#include <algorithm>

#include "engine/naming.h"

namespace trelvi {

TileGrid TileGrid::Cut(std::uint32_t tileW, std::uint32_t tileH,
                       std::uint32_t width, std::uint32_t height) {
  TileGrid g;
  const std::uint32_t w = std::max<std::uint32_t>(1, std::min(tileW, width));
  const std::uint32_t h = std::max<std::uint32_t>(1, std::min(tileH, height));
  g.TileW = w;
  g.TileH = h;
  g.Cols = TileCount(width, w);
  g.Rows = TileCount(height, h);
  // The 64-bit product keeps a large grid from wrapping. With zero columns the last width stays 0
  // rather than going through the subtraction.
  g.LastW = g.Cols > 0 ? width - (g.Cols - 1ull) * w : 0;
  g.LastH = g.Rows > 0 ? height - (g.Rows - 1ull) * h : 0;
  return g;
}

}  // namespace trelvi
