// The preview pane: the picture of the input made beside the controls, the
// crop rectangle and the grids drawn on it, the desktop's thumbnail cache
// written and read again, and no preview thread left behind.
#include <dirent.h>
#include <sys/stat.h>
#include <utime.h>

#include <QCheckBox>
#include <QImage>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/formats/png/png_file.h"
#include "ui/qt/int_edit.h"
#include "ui/qt/preview_pane.h"
#include "ui/thumbnail_cache.h"
#include "window_fixture.h"

namespace trelvi::gui::test {
namespace {

namespace fs = std::filesystem;

// Threads of this process other than Qt's own pool: Qt scales and converts
// large pictures on pooled threads that it starts when it likes and lets
// idle for half a minute, so they come and go whatever this program does.
int ThreadCount() {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "Thread (pooled)") ++n;
  }
  return n;
}

// The thread count once it reaches `expected`, or after a few seconds: a
// preview says it is done just before its thread returns, and a thread that
// returned leaves the process a moment later.
int ThreadCountSettledAt(int expected) {
  int n = ThreadCount();
  for (int i = 0; i < 100 && n != expected; ++i) {
    QTest::qWait(50);
    n = ThreadCount();
  }
  return n;
}

class PreviewTest : public WindowTest {
 protected:
  // A TIFF of three colours: the left half red, the right half green above
  // and blue below; or all of one colour, 4 samples with alpha 0 on the
  // left when `alpha` says.
  std::string MakeColours(const std::string& name, std::uint32_t w,
                          std::uint32_t h, bool plain = false,
                          bool alpha = false) {
    const int ch = alpha ? 4 : 3;
    std::vector<std::uint8_t> px(std::size_t{w} * h * ch);
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* p = &px[(std::size_t{y} * w + x) * ch];
        const bool left = x < w / 2, top = y < h / 2;
        p[0] = plain ? 255 : left ? 255 : 0;
        p[1] = plain ? 255 : !left && top ? 255 : 0;
        p[2] = plain ? 255 : !left && !top ? 255 : 0;
        if (alpha) p[3] = left ? 0 : 255;
      }
    trelvi::test::TiffSpec spec;
    spec.Width = w;
    spec.Height = h;
    spec.Channels = ch;
    spec.RowsPerStrip = 16;
    const std::string file = dir.File(name);
    trelvi::test::WriteTiff(file, spec, px);
    return file;
  }
  // Waits for the preview to be made or refused.
  bool WaitForPreview() {
    return WaitUntil([this] {
      return w->Previewer.Poll() != rules::PreviewJob::State::Running &&
             !w->Preview->Message().startsWith("Making");
    });
  }
  // The pane's colour at an image position.
  QColor At(double x, double y) const {
    const QImage shot = w->Preview->grab().toImage();
    const rules::PanePoint p = w->Preview->Mapping().ToPane(x, y);
    return shot.pixelColor(static_cast<int>(p.X), static_cast<int>(p.Y));
  }
  static bool Near(const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 8 &&
           std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
  }
};

TEST_F(PreviewTest, ThePictureShowsTheImagesColoursWhereTheyBelong) {
  w->btConvertClick();
  ASSERT_TRUE(w->Preview->isVisible());
  EXPECT_EQ(w->Preview->geometry(), QRect(426, 8, 428, 573));
  Open(MakeColours("three.tif", 600, 400));
  ASSERT_TRUE(WaitForPreview());
  ASSERT_TRUE(w->Preview->HasPicture()) << w->Preview->Message().toStdString();
  EXPECT_TRUE(Near(At(150, 200), Qt::red));
  EXPECT_TRUE(Near(At(450, 100), Qt::green));
  EXPECT_TRUE(Near(At(450, 300), Qt::blue));

  // Alpha: the checkerboard shows through where the image is clear.
  Open(MakeColours("clear.tif", 600, 400, true, true));
  ASSERT_TRUE(WaitForPreview());
  ASSERT_TRUE(w->Preview->HasPicture());
  EXPECT_TRUE(w->Preview->Picture().hasAlphaChannel());
  const QColor clear = At(150, 200);
  EXPECT_TRUE(Near(clear, QColor(255, 255, 255)) ||
              Near(clear, QColor(204, 204, 204)))
      << clear.name().toStdString();
  EXPECT_TRUE(Near(At(450, 200), Qt::white));

  // The pane grows with the window; the controls keep their place.
  w->resize(1200, 800);
  EXPECT_EQ(w->Preview->geometry(), QRect(426, 8, 762, 765));
  EXPECT_EQ(w->StatusBar->geometry(), QRect(0, 781, 1200, 19));
  EXPECT_EQ(w->btStart->mapTo(w.get(), QPoint(0, 0)).x(), 314);
}

TEST_F(PreviewTest, AFileThatCannotBeReadSaysSoInThePane) {
  w->btConvertClick();
  trelvi::test::WriteBytes(dir.File("broken.tif"), {'n', 'o', 't', 'a', 't'});
  Open(dir.File("broken.tif"));
  EXPECT_FALSE(w->Preview->HasPicture());
  EXPECT_EQ(w->Preview->Message(), "No preview: the file cannot be read");
}

TEST_F(PreviewTest, TheRectangleAndTheFieldsFollowEachOther) {
  w->btCropClick();
  Open(MakeColours("crop.tif", 800, 600));
  ASSERT_TRUE(WaitForPreview());
  ASSERT_TRUE(w->Preview->HasPicture());
  // Typing moves the rectangle.
  Type(w->EditCropX, "100");
  Type(w->EditCropY, "50");
  Type(w->EditCropW, "300");
  Type(w->EditCropH, "200");
  EXPECT_EQ(w->Preview->Crop(), (rules::ImageRect{100, 50, 300, 200}));

  const rules::PaneMapping m = w->Preview->Mapping();
  auto pane = [&](double x, double y) {
    const rules::PanePoint p = m.ToPane(x, y);
    return QPoint(static_cast<int>(std::lround(p.X)),
                  static_cast<int>(std::lround(p.Y)));
  };
  auto drag = [&](QPoint from, QPoint to) {
    QTest::mousePress(w->Preview, Qt::LeftButton, {}, from);
    QTest::mouseMove(w->Preview, (from + to) / 2);
    QTest::mouseMove(w->Preview, to);
    QTest::mouseRelease(w->Preview, Qt::LeftButton, {}, to);
  };
  auto fields = [&] {
    return rules::ImageRect{w->EditCropX->Value(), w->EditCropY->Value(),
                            w->EditCropW->Value(), w->EditCropH->Value()};
  };
  // Dragging inside moves it, a pane pixel being 1 / scale image pixels;
  // it stops at the image's edge.
  drag(pane(250, 150), pane(250, 150) + QPoint(20, 10));
  rules::ImageRect r = fields();
  EXPECT_EQ(w->Preview->Crop(), r);
  EXPECT_EQ(r.W, 300);
  EXPECT_EQ(r.H, 200);
  EXPECT_NEAR(static_cast<double>(r.X), 100 + 20 / m.Scale(), 1 / m.Scale());
  EXPECT_NEAR(static_cast<double>(r.Y), 50 + 10 / m.Scale(), 1 / m.Scale());
  const QPoint centre = pane(r.X + r.W / 2, r.Y + r.H / 2);
  drag(centre, centre + QPoint(900, 900));
  EXPECT_EQ(fields(), (rules::ImageRect{500, 400, 300, 200}));
  // The bottom-right corner resizes it, held inside the image.
  drag(pane(800, 600), pane(700, 500));
  r = fields();
  EXPECT_EQ(r.X, 500);
  EXPECT_EQ(r.Y, 400);
  EXPECT_NEAR(static_cast<double>(r.W), 200, 1 / m.Scale());
  EXPECT_NEAR(static_cast<double>(r.H), 100, 1 / m.Scale());
  // A drag outside draws a new one.
  drag(pane(40, 40), pane(240, 140));
  r = fields();
  EXPECT_NEAR(static_cast<double>(r.X), 40, 1 / m.Scale());
  EXPECT_NEAR(static_cast<double>(r.W), 200, 2 / m.Scale());
  EXPECT_EQ(w->Preview->Crop(), r);
}

TEST_F(PreviewTest, GridsCaptionAndMissingTiles) {
  w->btSplitClick();
  Open(MakeColours("grid.tif", 1000, 600));
  ASSERT_TRUE(WaitForPreview());
  Type(w->jvSplitWidth, "256");
  Type(w->jvSplitHeight, "300");
  EXPECT_EQ(w->Preview->Grid(), rules::SplitGridLines(1000, 600, 256, 300));
  EXPECT_EQ(w->Preview->Grid().Xs.size(), 3u);
  w->cbPyramid->setChecked(true);
  EXPECT_EQ(w->Preview->Grid(), rules::PyramidGridLines(1000, 600, 254));
  Type(w->jvPyramidTile, "500");
  EXPECT_EQ(w->Preview->Grid(), (rules::GridLines{{500}, {500}}));

  w->btResizeClick();
  EXPECT_EQ(w->Preview->Caption(), "\u2192 1000 \u00d7 600");
  Type(w->jvResizeW, "600");
  EXPECT_EQ(w->Preview->Caption(), "\u2192 600 \u00d7 360");

  w->btMergeClick();
  EXPECT_FALSE(w->Preview->HasPicture());
  std::vector<std::string> tiles;
  for (const char* name : {"t_x1y1.tif", "t_x2y1.tif", "t_x1y2.tif"})
    tiles.push_back(MakeTiff(name, 300, 300));
  Drop(tiles, 150);
  const rules::MergeLayout& layout = w->Preview->Merge();
  EXPECT_EQ(layout.Columns, 2);
  EXPECT_EQ(layout.Rows, 2);
  EXPECT_EQ(layout.MissingCount(), 1u);
  EXPECT_TRUE(layout.Cells.back().Missing);
  // Marked before Start, beside the refusal of the selection.
  EXPECT_EQ(ui.Texts().back(), "The number of selected files must be : 4");
}

TEST_F(PreviewTest, TheCacheIsWrittenAsTheDesktopKeepsItAndReused) {
  w->btConvertClick();
  const std::string file = MakeColours("cached.tif", 900, 600);
  Open(file);
  ASSERT_TRUE(WaitForPreview());
  ASSERT_TRUE(w->Preview->HasPicture());
  EXPECT_FALSE(w->Previewer.FromCache());
  const std::string folder = rules::ThumbnailFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_EQ(folder.rfind(qgetenv("XDG_CACHE_HOME").toStdString(), 0), 0u)
      << "the test run's own cache";
  const std::string thumbnail = rules::CachedThumbnailPath(folder, file);
  struct stat st {};
  ASSERT_EQ(stat(thumbnail.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  PngPicture png;
  std::string error;
  ASSERT_TRUE(ReadPngFile(thumbnail, 1024, png, error)) << error;
  EXPECT_EQ(png.Width, 512u);
  EXPECT_EQ(png.Height, 341u);
  rules::FileStamp stamp;
  ASSERT_TRUE(rules::StampFile(file, stamp));
  EXPECT_TRUE(
      rules::ThumbnailIsCurrent(png.Texts, rules::FileUri(file), stamp));

  // The same name, size and time with other pixels: the cached picture is
  // shown, proof that no pixel of the file was read.
  MakeColours("cached.tif", 900, 600, true);
  const struct utimbuf back { stamp.MTime, stamp.MTime };
  ASSERT_EQ(utime(file.c_str(), &back), 0);
  Open(file);
  ASSERT_TRUE(WaitForPreview());
  EXPECT_TRUE(w->Previewer.FromCache());
  EXPECT_EQ(w->Previewer.RowsRead(), 0u);
  EXPECT_TRUE(Near(At(200, 300), Qt::red));

  // A file whose time changed is read anew.
  const struct utimbuf later { stamp.MTime + 5, stamp.MTime + 5 };
  ASSERT_EQ(utime(file.c_str(), &later), 0);
  Open(file);
  ASSERT_TRUE(WaitForPreview());
  EXPECT_FALSE(w->Previewer.FromCache());
  EXPECT_TRUE(Near(At(200, 300), Qt::white));
}

TEST_F(PreviewTest, CancellingLeavesNoThreadBehind) {
  w->btConvertClick();
  const std::string big = MakeTiff("big.tif", 3000, 4000);
  const std::string small = MakeColours("small.tif", 60, 40);
  const int before = ThreadCount();
  // Another input cancels the preview being made.
  Open(big);
  Open(small);
  ASSERT_TRUE(WaitForPreview());
  EXPECT_TRUE(w->Preview->HasPicture());
  EXPECT_EQ(ThreadCountSettledAt(before), before);

  // Start cancels it: the run reads the input alone.
  const std::string out = dir.File("out");
  fs::create_directory(out);
  Drop({out}, 500);
  Open(big);
  bool previewDuringRun = false;
  EveryPass watch([&] {
    if (w->PProgress->isVisible() &&
        w->Previewer.Poll() == rules::PreviewJob::State::Running)
      previewDuringRun = true;
    return false;
  });
  QTest::mouseClick(w->btStart, Qt::LeftButton);
  EXPECT_FALSE(previewDuringRun);
  EXPECT_EQ(w->StatusText(), "Operation completed successfully");
  ASSERT_TRUE(WaitForPreview());
  EXPECT_EQ(ThreadCountSettledAt(before), before);

  // Closing the window stops it too.
  fs::remove(rules::CachedThumbnailPath(rules::ThumbnailFolder(), big));
  Open(big);
  w.reset();
  EXPECT_EQ(ThreadCountSettledAt(before), before);
}

}  // namespace
}  // namespace trelvi::gui::test
