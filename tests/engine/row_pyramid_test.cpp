#include "engine/pyramid/row_pyramid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace trelvi::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr PixelFormat kGrey16{SampleType::U16, ColorModel::Grey, false};
constexpr PixelFormat kGreyAlphaF{SampleType::F32, ColorModel::Grey, true};
constexpr PixelFormat kRgbF{SampleType::F32, ColorModel::Rgb, false};
constexpr PixelFormat kCmykAlpha8{SampleType::U8, ColorModel::Cmyk, true};
constexpr PixelFormat kCmyk16{SampleType::U16, ColorModel::Cmyk, false};

struct Image {
  std::uint64_t Width = 0, Height = 0;
  PixelFormat Format;
  Bytes Pixels;
  std::size_t RowBytes() const { return Width * Format.PixelBytes(); }
  const std::uint8_t* Row(std::uint64_t y) const {
    return Pixels.data() + y * RowBytes();
  }
};

// Random samples over the whole range (floats a little past 1.0, as a
// float image may have), so that any carry or rounding slip shows.
Image RandomImage(std::uint64_t w, std::uint64_t h, const PixelFormat& f,
                  unsigned seed) {
  Image img{w, h, f, Bytes(w * h * f.PixelBytes())};
  std::mt19937 gen(seed);
  const std::size_t samples = w * h * f.Channels();
  for (std::size_t i = 0; i < samples; ++i) {
    std::uint8_t* p = img.Pixels.data() + i * f.SampleBytes();
    if (f.Sample == SampleType::U8) {
      *p = static_cast<std::uint8_t>(gen());
    } else if (f.Sample == SampleType::U16) {
      const auto v = static_cast<std::uint16_t>(gen());
      std::memcpy(p, &v, 2);
    } else {
      const float v = static_cast<float>(gen() % 1000000) / 666666.0f;
      std::memcpy(p, &v, 4);
    }
  }
  return img;
}

double SampleOf(const Image& img, std::uint64_t x, std::uint64_t y,
                unsigned c) {
  const std::uint8_t* p =
      img.Row(y) + (x * img.Format.Channels() + c) * img.Format.SampleBytes();
  if (img.Format.Sample == SampleType::U8) return *p;
  if (img.Format.Sample == SampleType::U16) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// The level below, by the definition: each pixel the mean of the pixels of
// its 2 x 2 block that exist, integers rounded to nearest with halves up,
// floats summed left to right, top to bottom, then scaled.
Image HalveReference(const Image& in) {
  const PixelFormat& f = in.Format;
  Image out{(in.Width + 1) / 2, (in.Height + 1) / 2, f, {}};
  out.Pixels.resize(out.Width * out.Height * f.PixelBytes());
  for (std::uint64_t y = 0; y < out.Height; ++y)
    for (std::uint64_t x = 0; x < out.Width; ++x)
      for (unsigned c = 0; c < f.Channels(); ++c) {
        std::uint32_t sum = 0;
        float fsum = 0.0f;
        unsigned n = 0;
        for (std::uint64_t yy = 2 * y; yy < std::min(2 * y + 2, in.Height);
             ++yy)
          for (std::uint64_t xx = 2 * x; xx < std::min(2 * x + 2, in.Width);
               ++xx, ++n) {
            const double v = SampleOf(in, xx, yy, c);
            sum += static_cast<std::uint32_t>(v);
            fsum += static_cast<float>(v);
          }
        std::uint8_t* p =
            out.Pixels.data() +
            ((y * out.Width + x) * f.Channels() + c) * f.SampleBytes();
        if (f.Sample == SampleType::U8) {
          *p = static_cast<std::uint8_t>((sum + n / 2) / n);
        } else if (f.Sample == SampleType::U16) {
          const auto v = static_cast<std::uint16_t>((sum + n / 2) / n);
          std::memcpy(p, &v, 2);
        } else {
          const float v = fsum * (n == 4 ? 0.25f : n == 2 ? 0.5f : 1.0f);
          std::memcpy(p, &v, 4);
        }
      }
  return out;
}

// What an output does when it is asked to fail.
struct Failure {
  bool AtStart = false;
  bool AtFinish = false;
  int Level = -1;  // fail on this level's row...
  std::uint64_t Row = 0;
};

// Records every call, in order, and every row of every level it takes.
class RecordingOutput : public PyramidOutput {
 public:
  explicit RecordingOutput(PyramidLevelRange wants, std::string name = "out")
      : wants_(wants), name_(std::move(name)) {}

  // Offer the pyramid a place of our own for each row; with scribble, spoil
  // it once the row is taken, as a ring that is filled again would.
  bool OfferSlots = false;
  bool Scribble = false;
  Failure Fails;

  struct Call {
    std::string What;  // "start", "row", "finish", "cancel"
    int Level = -1;
    std::uint64_t Y = 0;
  };
  std::vector<Call> Calls;
  std::vector<Bytes> Rows;  // the rows of each level taken, end to end
  PyramidShape Shape;
  bool RowsInOwnSlots = true;

  PyramidLevelRange Levels(std::uint64_t, std::uint64_t) const override {
    return wants_;
  }

  Error Start(const PyramidShape& shape) override {
    Calls.push_back({"start"});
    Shape = shape;
    Rows.assign(shape.Levels.size(), {});
    slots_.clear();
    for (const PyramidLevelSize& s : shape.Levels)
      slots_.emplace_back(s.Width * shape.Format.PixelBytes());
    if (Fails.AtStart) return Error::Refused(name_ + " refuses");
    return {};
  }

  std::uint8_t* RowSlot(int level, std::uint64_t) override {
    return OfferSlots ? slots_[level].data() : nullptr;
  }

  Error Row(int level, std::uint64_t y, const std::uint8_t* row) override {
    Calls.push_back({"row", level, y});
    if (level == Fails.Level && y == Fails.Row)
      return Error::Failed(name_ + " failed at a row");
    const std::size_t bytes = slots_[level].size();
    Rows[level].insert(Rows[level].end(), row, row + bytes);
    if (OfferSlots) {
      RowsInOwnSlots = RowsInOwnSlots && row == slots_[level].data();
      if (Scribble) std::memset(slots_[level].data(), 0xA5, bytes);
    }
    return {};
  }

  Error Finish() override {
    Calls.push_back({"finish"});
    if (Fails.AtFinish) return Error::Failed(name_ + " failed to finish");
    return {};
  }

  void Cancel() override { Calls.push_back({"cancel"}); }

  int Count(const std::string& what) const {
    int n = 0;
    for (const Call& c : Calls) n += c.What == what ? 1 : 0;
    return n;
  }
  // The levels whose rows arrived, each once.
  std::vector<int> LevelsSeen() const {
    std::vector<int> seen;
    for (const Call& c : Calls)
      if (c.What == "row" &&
          std::find(seen.begin(), seen.end(), c.Level) == seen.end())
        seen.push_back(c.Level);
    std::sort(seen.begin(), seen.end());
    return seen;
  }

 private:
  PyramidLevelRange wants_;
  std::string name_;
  std::vector<Bytes> slots_;
};

Error Feed(RowPyramid& pyramid, const Image& img) {
  for (std::uint64_t y = 0; y < img.Height; ++y)
    if (Error e = pyramid.PushRow(img.Row(y))) return e;
  return {};
}

TEST(HalvedLength, HalvesRoundingUpAndFitsDownToOnePixel) {
  struct Case {
    std::uint64_t W, H, MaxSide;
    int Halvings;
  };
  for (const Case& c : std::vector<Case>{{1, 1, 1, 0},
                                         {2, 1, 1, 1},
                                         {1025, 3, 1, 11},
                                         {30000, 20000, 1, 15},
                                         {30000, 20000, 2048, 4},
                                         {2048, 2048, 2048, 0},
                                         {2049, 10, 2048, 1},
                                         {150000, 7, 256, 10},
                                         {255, 256, 256, 0}}) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " in " +
                 std::to_string(c.MaxSide));
    EXPECT_EQ(HalvingsToFit(c.W, c.H, c.MaxSide), c.Halvings);
    std::uint64_t w = c.W, h = c.H;
    for (int k = 0; k <= c.Halvings + 2; ++k) {
      EXPECT_EQ(HalvedLength(c.W, k), w) << k;
      EXPECT_EQ(HalvedLength(c.H, k), h) << k;
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    }
    EXPECT_LE(HalvedLength(std::max(c.W, c.H), c.Halvings), c.MaxSide);
    if (c.Halvings > 0) {
      EXPECT_GT(HalvedLength(std::max(c.W, c.H), c.Halvings - 1), c.MaxSide);
    }
  }
}

// The vector loops give the plain loops' bytes at every width (the tails
// after whole groups of pairs, an odd last pixel) and for every sample
// value, the extremes included; the output beyond the halved row is not
// touched.
TEST(RowHalving, VectorLoopsEqualThePlainLoops) {
  std::mt19937 random(7);
  for (const PixelFormat f :
       {kRgb8, kRgba8, PixelFormat{SampleType::U8, ColorModel::Grey, false}}) {
    const RowHalver fast = HalverFor(f);
    const RowHalver plain = PlainHalverFor(f);
    for (std::uint64_t width = 1; width <= 70; ++width) {
      SCOPED_TRACE(FormatName(f) + ", width " + std::to_string(width));
      const std::size_t bytes = width * f.PixelBytes();
      Bytes a(bytes), b(bytes);
      for (std::size_t i = 0; i < bytes; ++i) {
        a[i] = static_cast<std::uint8_t>(random());
        b[i] = static_cast<std::uint8_t>(random());
        if (i % 7 == 0) a[i] = b[i] = 255;
        if (i % 11 == 0) a[i] = 0;
      }
      const std::size_t outBytes = (width + 1) / 2 * f.PixelBytes();
      for (const bool two : {true, false}) {
        Bytes got(outBytes + 16, 0xA5), want(outBytes + 16, 0xA5);
        fast(a.data(), two ? b.data() : nullptr, got.data(), width);
        plain(a.data(), two ? b.data() : nullptr, want.data(), width);
        EXPECT_EQ(got, want) << (two ? "two rows" : "one row");
      }
    }
  }
}

// Every level the pyramid makes, in every sample type and channel count,
// odd sides included, equals the halving by the definition, row by row and
// in order.
TEST(RowPyramid, EveryLevelIsTheReferenceHalving) {
  struct Case {
    std::uint64_t W, H;
    PixelFormat Format;
    bool OfferSlots;
  };
  const std::vector<Case> cases = {
      {1, 1, kRgb8, false},        {7, 5, kRgb8, false},
      {37, 1, kRgba16, false},     {1, 37, kGreyAlphaF, false},
      {33, 17, kCmykAlpha8, true}, {64, 64, kRgb16, true},
      {9, 14, kRgbF, true},        {255, 3, kGrey16, false},
      {50, 21, kGreyAlpha8, true}, {13, 29, kCmyk16, false},
      {40, 31, kGrey8, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H) + " " +
                 FormatName(c.Format) + (c.OfferSlots ? " in slots" : ""));
    const Image img =
        RandomImage(c.W, c.H, c.Format, static_cast<unsigned>(c.W * 131 + c.H));
    RecordingOutput out({0, 99});
    out.OfferSlots = c.OfferSlots;
    out.Scribble = c.OfferSlots;
    // It gets rows made in the slots of the one before it.
    RecordingOutput witness({0, 99});
    RowPyramid pyramid(c.W, c.H, c.Format, {&out, &witness});
    ASSERT_FALSE(pyramid.Start());
    ASSERT_FALSE(Feed(pyramid, img));
    ASSERT_FALSE(pyramid.Finish());

    const int levels = HalvingsToFit(c.W, c.H, 1) + 1;
    ASSERT_EQ(out.Shape.Levels.size(), static_cast<std::size_t>(levels));
    EXPECT_EQ(out.Shape.Format, c.Format);
    Image want = img;
    for (int k = 0; k < levels; ++k) {
      SCOPED_TRACE("level " + std::to_string(k));
      EXPECT_EQ(out.Shape.Levels[k],
                (PyramidLevelSize{want.Width, want.Height}));
      EXPECT_TRUE(out.Rows[k] == want.Pixels);
      EXPECT_TRUE(witness.Rows[k] == want.Pixels);
      want = HalveReference(want);
    }
    EXPECT_TRUE(out.RowsInOwnSlots);
    EXPECT_EQ(out.Count("start"), 1);
    EXPECT_EQ(out.Count("finish"), 1);
    EXPECT_EQ(out.Count("cancel"), 0);
  }
}

// Rows come in order within each level, and each row of a level comes as
// soon as the rows above that make it are in: right before the last of
// them goes to the outputs (the row must not change once an output has
// it), after the one before it. That is what keeps memory to a few rows
// per level whatever the height.
TEST(RowPyramid, EachLevelsRowsComeInOrderAsSoonAsTheyAreMade) {
  const std::uint64_t w = 19, h = 45;
  const Image img = RandomImage(w, h, kRgb8, 3);
  RecordingOutput out({0, 99});
  RowPyramid pyramid(w, h, kRgb8, {&out});
  ASSERT_FALSE(pyramid.Start());
  ASSERT_FALSE(Feed(pyramid, img));
  ASSERT_FALSE(pyramid.Finish());

  const std::size_t levels = out.Shape.Levels.size();
  // Where each row arrived among all the calls.
  std::vector<std::vector<std::size_t>> at(levels);
  for (std::size_t i = 0; i < out.Calls.size(); ++i) {
    const auto& call = out.Calls[i];
    if (call.What != "row") continue;
    ASSERT_EQ(call.Y, at[call.Level].size()) << "level " << call.Level;
    at[call.Level].push_back(i);
  }
  for (std::size_t k = 0; k < levels; ++k) {
    ASSERT_EQ(at[k].size(), out.Shape.Levels[k].Height) << k;
    if (k == 0) continue;
    for (std::size_t y = 0; y < at[k].size(); ++y) {
      // The last row above it: 2y + 1, or 2y alone at an odd height's end.
      const std::size_t last = std::min(2 * y + 1, at[k - 1].size() - 1);
      EXPECT_LT(at[k][y], at[k - 1][last]) << k << "/" << y;
      if (last > 0) {
        EXPECT_GT(at[k][y], at[k - 1][last - 1]) << k << "/" << y;
      }
    }
  }
  EXPECT_EQ(out.Calls.front().What, "start");
  EXPECT_EQ(out.Calls.back().What, "finish");
}

// The pyramid goes as deep as the deepest output asks (never past one
// pixel), and each output gets the rows of its own levels only.
TEST(RowPyramid, MakesTheLevelsItsOutputsAskFor) {
  const std::uint64_t w = 1000, h = 300;  // 10 halvings to one pixel
  struct Case {
    std::string Name;
    std::vector<PyramidLevelRange> Wants;
    int Levels;
  };
  const std::vector<Case> cases = {
      {"full size only", {{0, 0}}, 1},
      {"down to a 256-pixel tile", {{0, HalvingsToFit(w, h, 256)}}, 3},
      {"a preview's one level", {{3, 3}}, 4},
      {"the deepest of two", {{0, 1}, {5, 5}}, 6},
      {"no deeper than one pixel", {{0, 99}}, 11},
      {"a level past one pixel is none", {{40, 50}, {0, 2}}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::unique_ptr<RecordingOutput>> outs;
    std::vector<PyramidOutput*> pointers;
    for (const PyramidLevelRange& r : c.Wants) {
      outs.push_back(std::make_unique<RecordingOutput>(r));
      pointers.push_back(outs.back().get());
    }
    RowPyramid pyramid(w, h, kGrey8, pointers);
    ASSERT_FALSE(pyramid.Start());
    ASSERT_FALSE(Feed(pyramid, RandomImage(w, h, kGrey8, 1)));
    ASSERT_FALSE(pyramid.Finish());
    EXPECT_EQ(pyramid.Shape().Levels.size(),
              static_cast<std::size_t>(c.Levels));
    for (std::size_t i = 0; i < outs.size(); ++i) {
      std::vector<int> expected;
      for (int k = c.Wants[i].First; k <= c.Wants[i].Last && k < c.Levels; ++k)
        expected.push_back(k);
      EXPECT_EQ(outs[i]->LevelsSeen(), expected) << i;
      EXPECT_EQ(outs[i]->Shape.Levels.size(),
                static_cast<std::size_t>(c.Levels));
      for (int k : expected)
        EXPECT_EQ(outs[i]->Rows[k].size(),
                  HalvedLength(w, k) * HalvedLength(h, k))
            << i << "/" << k;
    }
  }
}

// An output that fails stops the run with its own error: every output still
// running is cancelled once, none is finished, and the pyramid takes no
// more rows.
TEST(RowPyramid, AnOutputThatFailsStopsTheRunAndCancelsTheOthers) {
  const std::uint64_t w = 30, h = 20;
  const Image img = RandomImage(w, h, kRgba8, 9);
  struct Case {
    std::string Name;
    Failure Fails;
    std::string Message;
    bool Started;  // the third output was started
  };
  const std::vector<Case> cases = {
      {"at a row of a level below",
       {false, false, 2, 3},
       "second failed at a row",
       true},
      {"at the first row",
       {false, false, 0, 0},
       "second failed at a row",
       true},
      {"at start", {true, false, -1, 0}, "second refuses", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    RecordingOutput first({0, 99}, "first"), second({0, 4}, "second"),
        third({1, 2}, "third");
    second.Fails = c.Fails;
    RowPyramid pyramid(w, h, kRgba8, {&first, &second, &third});
    Error error = pyramid.Start();
    for (std::uint64_t y = 0; y < h && !error; ++y)
      error = pyramid.PushRow(img.Row(y));
    EXPECT_EQ(error.Message, c.Message);
    EXPECT_EQ(pyramid.NextRow(), nullptr);
    EXPECT_EQ(pyramid.PushRow(img.Row(0)).Message, c.Message);
    EXPECT_EQ(pyramid.Finish().Message, c.Message);
    pyramid.Cancel();
    for (const RecordingOutput* out : {&first, &second}) {
      EXPECT_EQ(out->Count("start"), 1);
      EXPECT_EQ(out->Count("cancel"), 1);
      EXPECT_EQ(out->Count("finish"), 0);
      EXPECT_EQ(out->Calls.back().What, "cancel");
    }
    EXPECT_EQ(third.Count("start"), c.Started ? 1 : 0);
    EXPECT_EQ(third.Count("cancel"), c.Started ? 1 : 0);
    EXPECT_EQ(third.Count("finish"), 0);
    // Nothing of the failing row reached the second output.
    if (c.Fails.Level >= 0) {
      EXPECT_EQ(second.Rows[c.Fails.Level].size(),
                c.Fails.Row * HalvedLength(w, c.Fails.Level) * 4);
    }
  }
}

TEST(RowPyramid, AnOutputThatFailsToFinishCancelsTheOnesAfterIt) {
  const Image img = RandomImage(8, 8, kGrey8, 2);
  RecordingOutput first({0, 99}, "first"), second({0, 99}, "second"),
      third({0, 99}, "third");
  second.Fails.AtFinish = true;
  RowPyramid pyramid(8, 8, kGrey8, {&first, &second, &third});
  ASSERT_FALSE(pyramid.Start());
  ASSERT_FALSE(Feed(pyramid, img));
  EXPECT_EQ(pyramid.Finish().Message, "second failed to finish");
  EXPECT_EQ(first.Calls.back().What, "finish");
  EXPECT_EQ(second.Calls.back().What, "finish");
  EXPECT_EQ(third.Calls.back().What, "cancel");
  EXPECT_EQ(third.Count("finish"), 0);
  for (const RecordingOutput* out : {&first, &second})
    EXPECT_EQ(out->Count("cancel"), 0);
}

TEST(RowPyramid, RowsMissingExtraOrOutOfTurnAreFailures) {
  const Image img = RandomImage(10, 6, kRgb8, 4);
  {
    RecordingOutput out({0, 99});
    RowPyramid pyramid(10, 6, kRgb8, {&out});
    ASSERT_FALSE(pyramid.Start());
    for (int y = 0; y < 5; ++y) ASSERT_FALSE(pyramid.PushRow(img.Row(y)));
    EXPECT_EQ(pyramid.Finish().Message, "The image ended before its last row");
    EXPECT_EQ(out.Count("cancel"), 1);
    EXPECT_EQ(out.Count("finish"), 0);
  }
  {
    RecordingOutput out({0, 99});
    RowPyramid pyramid(10, 6, kRgb8, {&out});
    ASSERT_FALSE(pyramid.Start());
    ASSERT_FALSE(Feed(pyramid, img));
    EXPECT_EQ(pyramid.NextRow(), nullptr);
    EXPECT_EQ(pyramid.PushRow(img.Row(0)).Message,
              "More rows than the image has");
    EXPECT_TRUE(pyramid.Finish());
    EXPECT_EQ(out.Count("finish"), 0);
  }
  {
    RecordingOutput out({0, 99});
    RowPyramid pyramid(10, 6, kRgb8, {&out});
    EXPECT_EQ(pyramid.PushRow(img.Row(0)).Message,
              "The pyramid was not started");
    EXPECT_EQ(out.Count("start"), 0);
  }
  {
    RecordingOutput out({0, 99});
    RowPyramid pyramid(10, 6, kRgb8, {&out});
    ASSERT_FALSE(pyramid.Start());
    ASSERT_FALSE(pyramid.PushRow(img.Row(0)));
    pyramid.Cancel();
    EXPECT_EQ(pyramid.PushRow(img.Row(1)).Message, "Cancelled");
    EXPECT_EQ(pyramid.Finish().Message, "Cancelled");
    EXPECT_EQ(out.Count("cancel"), 1);
  }
  for (const auto& [w, h] :
       std::vector<std::pair<std::uint64_t, std::uint64_t>>{
           {0, 5}, {5, 0}, {(1ull << 31) + 1, 1}}) {
    RecordingOutput out({0, 99});
    RowPyramid pyramid(w, h, kRgb8, {&out});
    EXPECT_EQ(pyramid.Start().Message, "Image size out of range");
    EXPECT_EQ(out.Count("start"), 0);
  }
}

}  // namespace
}  // namespace trelvi::test
