#pragma once

// The preview pane's rules, free of any toolkit: where the picture sits in
// the pane and how pane points map to image pixels, the crop rectangle's
// hit test, drag and clamp, the grids drawn for split and merge, and the
// resize caption. Every rectangle of the image is in image pixels, as the
// fields show them.

#include <cstdint>
#include <string>
#include <vector>

namespace trelvi::rules {

struct PanePoint {
  double X = 0, Y = 0;
};
struct PaneRect {
  double X = 0, Y = 0, W = 0, H = 0;
};
struct ImageRect {
  std::int64_t X = 0, Y = 0, W = 0, H = 0;
  bool operator==(const ImageRect&) const = default;
};

// The picture fitted into the pane, centred, keeping its proportions,
// `margin` pane pixels clear on every side.
class PaneMapping {
 public:
  PaneMapping() = default;
  PaneMapping(std::uint64_t imageW, std::uint64_t imageH, double paneW,
              double paneH, double margin = 8);

  bool Valid() const { return scale_ > 0; }
  // Pane pixels per image pixel.
  double Scale() const { return scale_; }
  PaneRect Picture() const { return picture_; }
  std::uint64_t ImageWidth() const { return imageW_; }
  std::uint64_t ImageHeight() const { return imageH_; }

  PanePoint ToPane(double imageX, double imageY) const;
  PaneRect ToPane(const ImageRect& rect) const;
  // The image position under a pane point, held inside the image
  // (0..width, 0..height: a position between pixels).
  PanePoint ToImage(double paneX, double paneY) const;

 private:
  std::uint64_t imageW_ = 0, imageH_ = 0;
  double scale_ = 0;
  PaneRect picture_;
};

// The rectangle held inside an image of width x height, at least one pixel
// each way: a rectangle that reaches past an edge is moved back in, and
// cut only when it is larger than the image.
ImageRect ClampToImage(ImageRect rect, std::uint64_t width,
                       std::uint64_t height);

// What a press on the pane takes hold of.
enum class CropGrip {
  New,  // outside the rectangle: a new one is drawn from the press
  Move,
  Left,
  Right,
  Top,
  Bottom,
  TopLeft,
  TopRight,
  BottomLeft,
  BottomRight,
};

// The grip under a pane point: an edge or corner within `reach` pane
// pixels of it, the inside, or the outside.
CropGrip GripAt(const PaneMapping& mapping, const ImageRect& crop,
                PanePoint point, double reach = 6);

// One drag of the mouse on the crop rectangle, from its press to its
// release. Each position gives the rectangle as it then is, inside the
// image and at least one pixel each way.
class CropDrag {
 public:
  CropDrag(const PaneMapping& mapping, const ImageRect& crop, PanePoint press);
  CropGrip Grip() const { return grip_; }
  ImageRect At(PanePoint point) const;

 private:
  PaneMapping mapping_;
  ImageRect start_;
  PanePoint press_;  // in image positions
  CropGrip grip_;
};

// The lines a grid of tiles draws inside the image: the image columns and
// rows where a tile starts, the first excepted.
struct GridLines {
  std::vector<std::uint64_t> Xs, Ys;
  bool operator==(const GridLines&) const = default;
};
// The tiles of a split with these tile sides, clamped as the split clamps
// them.
GridLines SplitGridLines(std::uint32_t imageW, std::uint32_t imageH,
                         std::uint32_t tileW, std::uint32_t tileH);
// The full-size level's tiles of a web pyramid of this tile size.
GridLines PyramidGridLines(std::uint32_t imageW, std::uint32_t imageH,
                           std::uint32_t tileSize);

// The grid a selection of tiles forms: as many columns and rows as the
// largest position any name gives, each cell the file its name puts there,
// or none (Missing). Names without a position are Unplaced.
struct MergeCell {
  std::int32_t Column = 0, Row = 0;  // from 1, as in the names
  std::string Name;                  // the file name, without its folder
  bool Missing = true;
};
struct MergeLayout {
  std::int32_t Columns = 0, Rows = 0;
  std::vector<MergeCell> Cells;  // row by row
  std::vector<std::string> Unplaced;
  std::size_t MissingCount() const;
};
MergeLayout LayoutMergeTiles(const std::vector<std::string>& files);

// "→ 5000 × 3810": the output's size, under the resize preview.
std::string ResizeCaption(std::int64_t width, std::int64_t height);

}  // namespace trelvi::rules
