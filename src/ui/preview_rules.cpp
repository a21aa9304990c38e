/*
 * Converts between preview-pane positions and image pixels and drives the crop rectangle, with no
 * UI toolkit involved. PaneMapping fits the image into the pane once. GripAt and CropDrag use that
 * mapping to turn the press, and each later pointer position, into image positions. CropDrag::At
 * rebuilds the rectangle from the grip taken at the press and always ends in ClampToImage. The
 * same rules list the inner lines of split and pyramid grids, lay out merge tiles by the column
 * and row parsed from each file name, and format the resize caption.
 */
#include "ui/preview_rules.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "engine/utils.h"
#include "ui/window_rules.h"

namespace trelvi::rules {

namespace {

// A grid larger than this is no selection anyone means to draw: its cells
// are not listed.
constexpr std::int64_t kMaxMergeCells = 4096;

}  // namespace

PaneMapping::PaneMapping(std::uint64_t imageW, std::uint64_t imageH,
                         double paneW, double paneH, double margin)
    : imageW_(imageW), imageH_(imageH) {
  // The margin comes off both sides. With no room left, or with an empty image, scale_ stays 0, so
  // Valid() is false and picture_ stays empty.
  const double w = paneW - 2 * margin, h = paneH - 2 * margin;
  if (imageW == 0 || imageH == 0 || w <= 0 || h <= 0) return;
  // The smaller ratio makes the whole image fit. Example: a 2000×1000 image in a 432×232 pane with
  // margin 8 has a 416×216 area, so the scale is min(0.208, 0.216) = 0.208, giving a picture of
  // 416×208.
  scale_ = std::min(w / static_cast<double>(imageW),
                    h / static_cast<double>(imageH));
  picture_.W = scale_ * static_cast<double>(imageW);
  picture_.H = scale_ * static_cast<double>(imageH);
  // The leftover room is split evenly between the sides. In the example, X = (432−416)/2 = 8 and Y
  // = (232−208)/2 = 12.
  picture_.X = (paneW - picture_.W) / 2;
  picture_.Y = (paneH - picture_.H) / 2;
}

PanePoint PaneMapping::ToPane(double imageX, double imageY) const {
  // Valid() is not checked here. With a scale of 0, every image point lands on the picture's
  // origin.
  return {picture_.X + imageX * scale_, picture_.Y + imageY * scale_};
}

PaneRect PaneMapping::ToPane(const ImageRect& rect) const {
  const PanePoint a =
      ToPane(static_cast<double>(rect.X), static_cast<double>(rect.Y));
  return {a.X, a.Y, static_cast<double>(rect.W) * scale_,
          static_cast<double>(rect.H) * scale_};
}

PanePoint PaneMapping::ToImage(double paneX, double paneY) const {
  if (!Valid()) return {};
  // This inverts ToPane. The clamp then keeps a pointer dragged outside the picture on the image's
  // nearest edge.
  const double x = (paneX - picture_.X) / scale_;
  const double y = (paneY - picture_.Y) / scale_;
  return {std::clamp(x, 0.0, static_cast<double>(imageW_)),
          std::clamp(y, 0.0, static_cast<double>(imageH_))};
}

ImageRect ClampToImage(ImageRect r, std::uint64_t width, std::uint64_t height) {
  // A zero width or height is treated as 1, so the ranges below are never empty.
  const auto w = static_cast<std::int64_t>(std::max<std::uint64_t>(width, 1));
  const auto h = static_cast<std::int64_t>(std::max<std::uint64_t>(height, 1));
  // The size is clamped first, so w − r.W below is never negative. Example: W=500 in a 300-wide
  // image becomes W=300, and X is then forced to 0.
  r.W = std::clamp<std::int64_t>(r.W, 1, w);
  r.H = std::clamp<std::int64_t>(r.H, 1, h);
  // The rectangle is moved back in, not cut. Example: width 1000 with X=900 and W=200 gives X=800
  // and keeps W=200.
  r.X = std::clamp<std::int64_t>(r.X, 0, w - r.W);
  r.Y = std::clamp<std::int64_t>(r.Y, 0, h - r.H);
  return r;
}

CropGrip GripAt(const PaneMapping& mapping, const ImageRect& crop, PanePoint p,
                double reach) {
  const PaneRect r = mapping.ToPane(crop);
  const double left = r.X, right = r.X + r.W, top = r.Y, bottom = r.Y + r.H;
  // A point farther than reach from the rectangle on either axis takes no edge and starts a new
  // rectangle.
  const bool withinX = p.X >= left - reach && p.X <= right + reach;
  const bool withinY = p.Y >= top - reach && p.Y <= bottom + reach;
  if (!withinX || !withinY) return CropGrip::New;
  // A small rectangle keeps its inside for moving: the edges' reach shrinks
  // to a third of its side.
  const double rx = std::min(reach, r.W / 3), ry = std::min(reach, r.H / 3);
  // The floor of 1 keeps an edge grip at least one pane pixel wide on a tiny rectangle. Right is
  // tested only when left missed, and bottom only when top missed, so on a very thin rectangle the
  // left and top edges win.
  const bool l = std::abs(p.X - left) <= std::max(rx, 1.0);
  const bool rt = !l && std::abs(p.X - right) <= std::max(rx, 1.0);
  const bool t = std::abs(p.Y - top) <= std::max(ry, 1.0);
  const bool b = !t && std::abs(p.Y - bottom) <= std::max(ry, 1.0);
  // Corners are tested before single edges, so a point near two edges takes the corner.
  if (t && l) return CropGrip::TopLeft;
  if (t && rt) return CropGrip::TopRight;
  if (b && l) return CropGrip::BottomLeft;
  if (b && rt) return CropGrip::BottomRight;
  if (l) return CropGrip::Left;
  if (rt) return CropGrip::Right;
  if (t) return CropGrip::Top;
  if (b) return CropGrip::Bottom;
  // The inequalities are strict. A point inside the reach band but outside the shrunken edge grips
  // counts as New.
  const bool inside = p.X > left && p.X < right && p.Y > top && p.Y < bottom;
  return inside ? CropGrip::Move : CropGrip::New;
}

CropDrag::CropDrag(const PaneMapping& mapping, const ImageRect& crop,
                   PanePoint press)
    : mapping_(mapping),
      start_(ClampToImage(crop, mapping.ImageWidth(), mapping.ImageHeight())),
      press_(mapping.ToImage(press.X, press.Y)),
      grip_(GripAt(mapping, start_, press)) {}

ImageRect CropDrag::At(PanePoint point) const {
  const std::uint64_t iw = mapping_.ImageWidth(), ih = mapping_.ImageHeight();
  const PanePoint p = mapping_.ToImage(point.X, point.Y);
  auto round = [](double v) {
    return static_cast<std::int64_t>(std::llround(v));
  };
  // The pointer's offset since the press is rounded to whole pixels and added to the start.
  // Example: a press at x=100.4 and pointer at 130.6 move X by llround(30.2) = 30.
  if (grip_ == CropGrip::Move) {
    ImageRect r = start_;
    r.X = start_.X + round(p.X - press_.X);
    r.Y = start_.Y + round(p.Y - press_.Y);
    // Moving never changes the size: the rectangle stops at the edges.
    return ClampToImage(r, iw, ih);
  }
  // The edges being dragged follow the pointer; the others stay. An edge
  // dragged past its opposite one swaps with it.
  std::int64_t x0 = start_.X, y0 = start_.Y, x1 = start_.X + start_.W,
               y1 = start_.Y + start_.H;
  // Positions are rounded to the nearest pixel boundary, since ToImage returns positions between
  // pixels.
  const std::int64_t px = round(p.X), py = round(p.Y);
  switch (grip_) {
    case CropGrip::New:
      // The press and the current point are opposite corners. The swap below orders them whichever
      // way the drag went.
      x0 = round(press_.X);
      y0 = round(press_.Y);
      x1 = px;
      y1 = py;
      break;
    case CropGrip::Left:
      x0 = px;
      break;
    case CropGrip::Right:
      x1 = px;
      break;
    case CropGrip::Top:
      y0 = py;
      break;
    case CropGrip::Bottom:
      y1 = py;
      break;
    case CropGrip::TopLeft:
      x0 = px;
      y0 = py;
      break;
    case CropGrip::TopRight:
      x1 = px;
      y0 = py;
      break;
    case CropGrip::BottomLeft:
      x0 = px;
      y1 = py;
      break;
    case CropGrip::BottomRight:
      x1 = px;
      y1 = py;
      break;
    case CropGrip::Move:
      break;
  }
  // Example: dragging Left from 500 to 700 on a rectangle spanning 500..600 gives x0=700 and
  // x1=600, which are swapped to 600..700.
  if (x1 < x0) std::swap(x0, x1);
  if (y1 < y0) std::swap(y0, y1);
  // At least one pixel, grown away from the image's far edge.
  const auto w = static_cast<std::int64_t>(iw),
             h = static_cast<std::int64_t>(ih);
  // A zero width grows to the right unless it sits on the far edge. Example: with w=1000 and
  // x0=x1=1000, x0 becomes 999.
  if (x1 == x0) {
    if (x1 < w)
      ++x1;
    else
      --x0;
  }
  if (y1 == y0) {
    if (y1 < h)
      ++y1;
    else
      --y0;
  }
  // The final clamp also catches corners that rounding put on the image's bounds.
  return ClampToImage({x0, y0, x1 - x0, y1 - y0}, iw, ih);
}

namespace {

// Lists tile, 2·tile and so on, strictly below side. Neither 0 nor side is included: side 1000
// with tile 300 gives 300, 600, 900. A tile of 0 returns no lines instead of looping forever.
std::vector<std::uint64_t> Starts(std::uint64_t side, std::uint64_t tile) {
  std::vector<std::uint64_t> at;
  if (tile == 0) return at;
  for (std::uint64_t x = tile; x < side; x += tile) at.push_back(x);
  return at;
}

}  // namespace

GridLines SplitGridLines(std::uint32_t imageW, std::uint32_t imageH,
                         std::uint32_t tileW, std::uint32_t tileH) {
  return {Starts(imageW, ClampTileSide(tileW, imageW)),
          Starts(imageH, ClampTileSide(tileH, imageH))};
}

GridLines PyramidGridLines(std::uint32_t imageW, std::uint32_t imageH,
                           std::uint32_t tileSize) {
  // The pyramid's tile size is used as given, not clamped: 0 gives no lines.
  return {Starts(imageW, tileSize), Starts(imageH, tileSize)};
}

std::size_t MergeLayout::MissingCount() const {
  return static_cast<std::size_t>(
      std::count_if(Cells.begin(), Cells.end(),
                    [](const MergeCell& c) { return c.Missing; }));
}

MergeLayout LayoutMergeTiles(const std::vector<std::string>& files) {
  MergeLayout layout;
  std::map<std::pair<std::int32_t, std::int32_t>, std::string> placed;
  for (const std::string& file : files) {
    const std::string name = FileNamePart(file);
    std::int32_t column = 0, row = 0;
    // Column and row start at 0. Any name that leaves either one non-positive goes to Unplaced.
    ParseTilePosition(name, column, row);
    if (column <= 0 || row <= 0) {
      layout.Unplaced.push_back(name);
      continue;
    }
    // The map is keyed by (row, column). emplace keeps the first file at a position, and a later
    // file at the same position is dropped without being listed anywhere.
    placed.emplace(std::make_pair(row, column), name);
    layout.Columns = std::max(layout.Columns, column);
    layout.Rows = std::max(layout.Rows, row);
  }
  // The product is taken in 64 bits so that two large int32 values cannot overflow. Past the
  // limit, Columns and Rows are still reported but Cells stays empty.
  if (std::int64_t{layout.Columns} * layout.Rows > kMaxMergeCells)
    return layout;
  for (std::int32_t row = 1; row <= layout.Rows; ++row)
    for (std::int32_t column = 1; column <= layout.Columns; ++column) {
      // Each cell starts Missing and is filled only when some name placed a file there.
      MergeCell cell{column, row, {}, true};
      if (auto it = placed.find({row, column}); it != placed.end()) {
        cell.Name = it->second;
        cell.Missing = false;
      }
      layout.Cells.push_back(std::move(cell));
    }
  return layout;
}

std::string ResizeCaption(std::int64_t width, std::int64_t height) {
  // The arrow and the multiplication sign are written as escapes, so the caption does not depend
  // on the source file's encoding.
  return "\u2192 " + std::to_string(width) + " \u00d7 " +
         std::to_string(height);
}

}  // namespace trelvi::rules
