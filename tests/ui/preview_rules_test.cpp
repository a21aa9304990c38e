// The preview pane's rules: the mapping between pane and image, the crop
// rectangle's grips, drags and clamp, the grids and the resize caption.
#include "ui/preview_rules.h"

#include <gtest/gtest.h>

namespace trelvi::rules {
namespace {

TEST(PreviewRules, PictureFitsThePaneCentredBothWays) {
  // 2000 x 1000 in a 420 x 420 pane with 10 pixels clear: 400 x 200.
  const PaneMapping m(2000, 1000, 420, 420, 10);
  ASSERT_TRUE(m.Valid());
  EXPECT_DOUBLE_EQ(m.Scale(), 0.2);
  EXPECT_DOUBLE_EQ(m.Picture().X, 10);
  EXPECT_DOUBLE_EQ(m.Picture().Y, 110);
  EXPECT_DOUBLE_EQ(m.Picture().W, 400);
  const struct {
    double ix, iy;
  } points[] = {{0, 0}, {2000, 1000}, {1234, 567}, {1, 999}};
  for (const auto& p : points) {
    const PanePoint pane = m.ToPane(p.ix, p.iy);
    const PanePoint back = m.ToImage(pane.X, pane.Y);
    EXPECT_NEAR(back.X, p.ix, 1e-9);
    EXPECT_NEAR(back.Y, p.iy, 1e-9);
  }
  // Outside the picture a point is held at its edge.
  const PanePoint out = m.ToImage(-50, 1000);
  EXPECT_EQ(out.X, 0);
  EXPECT_EQ(out.Y, 1000);
  EXPECT_FALSE(PaneMapping(0, 10, 400, 400).Valid());
  EXPECT_FALSE(PaneMapping(10, 10, 10, 10, 8).Valid());
}

TEST(PreviewRules, ClampKeepsTheRectangleInsideAndItsSizeWhenItFits) {
  const struct {
    ImageRect in, want;
  } cases[] = {
      {{10, 10, 50, 50}, {10, 10, 50, 50}},
      {{-5, -5, 50, 50}, {0, 0, 50, 50}},     // moved back in
      {{90, 80, 50, 50}, {50, 50, 50, 50}},   // moved back in
      {{10, 10, 500, 20}, {0, 10, 100, 20}},  // wider than the image
      {{10, 10, 0, -3}, {10, 10, 1, 1}},      // at least a pixel
      {{200, 200, 1, 1}, {99, 99, 1, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClampToImage(c.in, 100, 100), c.want)
        << c.in.X << "," << c.in.Y << " " << c.in.W << "x" << c.in.H;
}

TEST(PreviewRules, GripsOfTheRectangle) {
  // Scale 1, the picture at (8, 8): image x is pane x - 8.
  const PaneMapping m(400, 400, 416, 416, 8);
  const ImageRect crop{100, 100, 200, 100};  // pane 108..308 x 108..208
  const struct {
    double x, y;
    CropGrip grip;
  } cases[] = {
      {200, 150, CropGrip::Move},        {108, 150, CropGrip::Left},
      {306, 150, CropGrip::Right},       {200, 110, CropGrip::Top},
      {200, 206, CropGrip::Bottom},      {108, 108, CropGrip::TopLeft},
      {308, 108, CropGrip::TopRight},    {108, 208, CropGrip::BottomLeft},
      {310, 210, CropGrip::BottomRight}, {50, 50, CropGrip::New},
      {200, 300, CropGrip::New},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GripAt(m, crop, {c.x, c.y}), c.grip) << c.x << "," << c.y;
  // A rectangle a few pixels across keeps an inside to move it by.
  EXPECT_EQ(GripAt(m, {100, 100, 9, 9}, {112.5, 112.5}), CropGrip::Move);
}

TEST(PreviewRules, DragsMoveResizeAndDrawNeverLeavingTheImage) {
  // Scale 0.5: a pane pixel is two image pixels; the picture at (8, 8).
  const PaneMapping m(800, 600, 416, 316, 8);
  ASSERT_DOUBLE_EQ(m.Scale(), 0.5);
  const ImageRect crop{200, 100, 200, 100};  // pane 108..208 x 58..108
  const struct {
    const char* what;
    PanePoint press, to;
    ImageRect want;
  } cases[] = {
      {"move", {150, 80}, {160, 70}, {220, 80, 200, 100}},
      {"move stops at the left and top", {150, 80}, {0, 0}, {0, 0, 200, 100}},
      {"move stops at the right and bottom",
       {150, 80},
       {900, 900},
       {600, 500, 200, 100}},
      {"right edge", {208, 80}, {258, 80}, {200, 100, 300, 100}},
      {"right edge stops at the image",
       {208, 80},
       {999, 80},
       {200, 100, 600, 100}},
      {"left edge past the right one swaps",
       {108, 80},
       {258, 80},
       {400, 100, 100, 100}},
      {"bottom-right corner", {208, 108}, {218, 128}, {200, 100, 220, 140}},
      {"top-left corner", {108, 58}, {8, 8}, {0, 0, 400, 200}},
      {"new from outside", {300, 200}, {250, 150}, {484, 284, 100, 100}},
      {"new past the picture is cut at the edge",
       {300, 200},
       {500, 400},
       {584, 384, 216, 216}},
      {"a click alone draws one pixel",
       {300, 200},
       {300, 200},
       {584, 384, 1, 1}},
  };
  for (const auto& c : cases) {
    const CropDrag drag(m, crop, c.press);
    EXPECT_EQ(drag.At(c.to), c.want) << c.what;
  }
  // The size never changes while moving, whatever the path.
  const CropDrag move(m, crop, {150, 80});
  for (double x = -100; x < 600; x += 37)
    for (double y = -100; y < 500; y += 41) {
      const ImageRect r = move.At({x, y});
      EXPECT_EQ(r.W, 200);
      EXPECT_EQ(r.H, 100);
      EXPECT_EQ(ClampToImage(r, 800, 600), r);
    }
}

TEST(PreviewRules, Grids) {
  const struct {
    const char* what;
    GridLines got, want;
  } cases[] = {
      {"split", SplitGridLines(1000, 600, 256, 300), {{256, 512, 768}, {300}}},
      {"split, tile side clamped to the image",
       SplitGridLines(1000, 600, 5000, 100),
       {{}, {256, 512}}},
      {"split into exact tiles",
       SplitGridLines(512, 512, 256, 256),
       {{256}, {256}}},
      {"pyramid", PyramidGridLines(600, 300, 254), {{254, 508}, {254}}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(PreviewRules, MergeLayoutPlacesTilesByNameAndMarksTheMissing) {
  const MergeLayout layout =
      LayoutMergeTiles({"/t/p_x1y1.tif", "/t/p_x3y1.tif", "/t/p_x2y2.tif",
                        "/t/p_x1y2.tif", "/t/notes.tif"});
  EXPECT_EQ(layout.Columns, 3);
  EXPECT_EQ(layout.Rows, 2);
  ASSERT_EQ(layout.Cells.size(), 6u);
  const char* names[] = {"p_x1y1.tif", "",           "p_x3y1.tif",
                         "p_x1y2.tif", "p_x2y2.tif", ""};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(layout.Cells[i].Name, names[i]) << i;
    EXPECT_EQ(layout.Cells[i].Missing, names[i][0] == 0) << i;
    EXPECT_EQ(layout.Cells[i].Column, static_cast<int>(i % 3) + 1);
    EXPECT_EQ(layout.Cells[i].Row, static_cast<int>(i / 3) + 1);
  }
  EXPECT_EQ(layout.MissingCount(), 2u);
  EXPECT_EQ(layout.Unplaced, std::vector<std::string>{"notes.tif"});
  // A name claiming a huge grid lists no cells.
  EXPECT_TRUE(LayoutMergeTiles({"a_x1y1.tif", "a_x999y999.tif"}).Cells.empty());
}

TEST(PreviewRules, ResizeCaption) {
  EXPECT_EQ(ResizeCaption(5000, 3810), "\u2192 5000 \u00d7 3810");
}

}  // namespace
}  // namespace trelvi::rules
