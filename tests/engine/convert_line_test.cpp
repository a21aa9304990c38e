// The engine's ConvertLine: a window of one row into a window of another,
// through the row converter; nothing outside the windows moves, and a
// conversion that is not defined says so and touches nothing.
#include <gtest/gtest.h>

#include <vector>

#include "engine/row_converter.h"
#include "operations/trelvi.h"

namespace trelvi {
namespace {

// A description over a buffer owned by the test.
TFileInfo Row(std::vector<std::uint8_t>& buffer, std::uint32_t width,
              const PixelFormat& format) {
  TFileInfo info;
  info.Width = width;
  info.SetFormat(format);
  info.ScanLineSize = width * info.BytesPerPixel;
  buffer.assign(info.ScanLineSize, 0xEE);
  info.ScanLine = buffer.data();
  return info;
}

TEST(ConvertLine, AWindowOfOneRowIntoAWindowOfAnother) {
  const PixelFormat formats[] = {kRgb8, kRgba8, kRgb16, kRgba16};
  for (const PixelFormat& from : formats)
    for (const PixelFormat& to : formats) {
      SCOPED_TRACE(FormatName(from) + " -> " + FormatName(to));
      std::vector<std::uint8_t> sb, db;
      TFileInfo src = Row(sb, 20, from);
      TFileInfo dst = Row(db, 8, to);
      for (std::size_t i = 0; i < sb.size(); ++i)
        sb[i] = static_cast<std::uint8_t>(i * 7 + 1);

      TTrelvi engine;
      ASSERT_TRUE(engine.ConvertLine(src, 10, dst, 2, 5));

      // What the converter makes of the five pixels on its own.
      std::vector<std::uint8_t> want(5 * to.PixelBytes());
      RowConverter::Between(from, to)->Convert(
          sb.data() + 10 * from.PixelBytes(), want.data(), 5);
      const std::size_t bpp = to.PixelBytes();
      EXPECT_EQ(
          std::vector<std::uint8_t>(db.begin() + 2 * bpp, db.begin() + 7 * bpp),
          want);
      EXPECT_EQ(std::vector<std::uint8_t>(db.begin(), db.begin() + 2 * bpp),
                std::vector<std::uint8_t>(2 * bpp, 0xEE));
      EXPECT_EQ(std::vector<std::uint8_t>(db.begin() + 7 * bpp, db.end()),
                std::vector<std::uint8_t>(bpp, 0xEE));
    }
}

TEST(ConvertLine, AConversionThatIsNotDefinedFailsAndTouchesNothing) {
  const PixelFormat cmyk{SampleType::U8, ColorModel::Cmyk, false};
  std::vector<std::uint8_t> sb, db;
  TFileInfo src = Row(sb, 4, kRgb8);
  TFileInfo dst = Row(db, 4, cmyk);
  TTrelvi engine;
  EXPECT_FALSE(engine.ConvertLine(src, 0, dst, 0, 4));
  EXPECT_EQ(db, std::vector<std::uint8_t>(16, 0xEE));
  // A defined one with nothing to do succeeds and touches nothing either.
  dst = Row(db, 4, kRgba8);
  EXPECT_TRUE(engine.ConvertLine(src, 0, dst, 0, 0));
  EXPECT_EQ(db, std::vector<std::uint8_t>(16, 0xEE));
}

}  // namespace
}  // namespace trelvi
