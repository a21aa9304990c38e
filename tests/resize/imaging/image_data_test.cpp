/*
 * Tests the image record layer: conversion between integer and float samples, the table of format
 * info, allocation, moving and release of image records, raw file loading and saving, and the
 * block-buffered stream under the raw files. Pattern makes repeatable pseudo-random bytes to write
 * as files, and Pixels copies an image's whole block so that expectations compare as vectors. The
 * raw file tests run in the RawFile fixture. Each test gets a fresh temporary folder and record,
 * and TearDown releases the record even when an assertion ends the test early.
 */
#include "resize/imaging/image_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "engine/sample_convert.h"
#include "resize/imaging/buffered_stream.h"
#include "resize/imaging/pixel_memory.h"
#include "support/fixtures.h"

namespace trelvi {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// Returns n pseudo-random bytes from a linear congruential step seeded by seed, so a seed gives
// the same contents on every run and different seeds give different ones. Each byte comes from
// bits 16 to 23 of the state.
std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed = 1) {
  std::vector<std::uint8_t> bytes(n);
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (auto& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return bytes;
}

// Copies exactly Size bytes starting at Bits; a record with zero Size gives an empty vector.
std::vector<std::uint8_t> Pixels(const TImageData& image) {
  return std::vector<std::uint8_t>(image.Bits, image.Bits + image.Size);
}

// ---------------------------------------------------------------------------
// Pixel conversion

TEST(PixelConvert, ConstantsAreTheSinglesNearestTheReciprocals) {
  // Compared with ==, so each constant must be exactly the float nearest the reciprocal, not a
  // value one unit off.
  EXPECT_EQ(kByteToFloat, static_cast<float>(1.0 / 255.0));
  // Ties the constant to the single precision value as it widens to double, not to the double
  // reciprocal itself.
  EXPECT_EQ(static_cast<double>(kByteToFloat), 0.003921568859368563);
  EXPECT_EQ(kWordToFloat, static_cast<float>(1.0 / 65535.0));
}

// Each of the 256 bytes must convert to exactly b times the float constant, computed in double,
// and convert back unchanged. For 16-bit the round trip is checked over all 65536 words.
TEST(PixelConvert, EverySampleSurvivesTheRoundTrip) {
  for (int b = 0; b < 256; ++b) {
    const float v = ByteToFloat(static_cast<std::uint8_t>(b));
    EXPECT_EQ(v, static_cast<float>(b * static_cast<double>(kByteToFloat)));
    EXPECT_EQ(FloatToByte(v), b);
  }
  for (int w = 0; w < 65536; w += 1) {
    // ASSERT rather than EXPECT, so a broken converter stops at its first wrong word instead of
    // reporting up to 65536 failures.
    ASSERT_EQ(FloatToWord(WordToFloat(static_cast<std::uint16_t>(w))), w);
  }
}

// RoundClamp rounds to the nearest integer, ties going to the even one, then clamps to 0..max. So
// 126.5 gives 126 but 127.5 gives 128, -0.7 gives 0, 255.4 gives 255 and 300 gives 255. NaN maps
// to 0.
TEST(PixelConvert, RoundsHalfToEvenAndClamps) {
  struct Case {
    double in;
    double out;
  } cases[] = {{126.5, 126}, {127.5, 128},  {0.5, 0},      {1.5, 2},
               {254.5, 254}, {126.49, 126}, {126.51, 127}, {-0.7, 0},
               {-1000.0, 0}, {255.4, 255},  {300.0, 255},  {255.0, 255}};
  for (const auto& c : cases) EXPECT_EQ(RoundClamp(c.in, 255.0), c.out) << c.in;
  EXPECT_EQ(RoundClamp(std::numeric_limits<double>::quiet_NaN(), 255.0), 0.0);
  // The same tie rule at the 16-bit top: 65534.5 goes to the even 65534.
  EXPECT_EQ(RoundClamp(65534.5, 65535.0), 65534.0);
  EXPECT_EQ(RoundClamp(70000.0, 65535.0), 65535.0);
  // Filter overshoot stays inside the sample range instead of wrapping.
  EXPECT_EQ(FloatToByte(1.2f), 255);
  EXPECT_EQ(FloatToByte(-0.1f), 0);
  EXPECT_EQ(FloatToWord(1.0001f), 65535);
}

TEST(PixelConvert, FormatsKeepChannelsInByteOrder) {
  // GetSampleFP and SetSampleFP work on one sample, so each channel is reached by offsetting the
  // pointer by its byte. Writing back what was read must restore the original bytes.
  const TImageFormatInfo* f8 = GetFormatInfo(kRgb8);
  ASSERT_NE(f8, nullptr);
  EXPECT_STREQ(f8->Name, "R8G8B8");
  EXPECT_EQ(f8->BytesPerPixel, 3);
  EXPECT_EQ(f8->ChannelCount, 3);
  const std::uint8_t px[3] = {10, 20, 30};
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(f8->GetSampleFP(px + c), ByteToFloat(px[c])) << c;
  std::uint8_t out[3] = {};
  for (int c = 0; c < 3; ++c) f8->SetSampleFP(out + c, f8->GetSampleFP(px + c));
  EXPECT_EQ(std::memcmp(out, px, 3), 0);

  const TImageFormatInfo* f16 = GetFormatInfo(kRgb16);
  ASSERT_NE(f16, nullptr);
  EXPECT_EQ(f16->BytesPerPixel, 6);
  // 16-bit samples are stored low byte first, as the WordToFloat comparisons below require: bytes
  // 0x34, 0x12 read as 0x1234.
  const std::uint8_t px16[6] = {0x34, 0x12, 0xFF, 0x00, 0x00, 0xFF};
  EXPECT_EQ(f16->GetSampleFP(px16), WordToFloat(0x1234));
  EXPECT_EQ(f16->GetSampleFP(px16 + 2), WordToFloat(0x00FF));
  EXPECT_EQ(f16->GetSampleFP(px16 + 4), WordToFloat(0xFF00));
  // Round trip through float for each 2-byte sample, at byte offsets 0, 2 and 4.
  std::uint8_t out16[6] = {};
  for (int c = 0; c < 3; ++c)
    f16->SetSampleFP(out16 + 2 * c, f16->GetSampleFP(px16 + 2 * c));
  EXPECT_EQ(std::memcmp(out16, px16, 6), 0);
}

// Walks all 18 formats: three models, with and without alpha, at three sample types. The info
// table must agree with the PixelFormat's own channel, sample and pixel sizes.
TEST(PixelConvert, EveryPixelTypeIsKnownAtItsOwnSize) {
  // Every model with and without alpha at every sample type: integers
  // clamp, floats pass through untouched, least significant byte first.
  for (ColorModel model :
       {ColorModel::Grey, ColorModel::Rgb, ColorModel::Cmyk}) {
    for (bool alpha : {false, true}) {
      for (SampleType sample :
           {SampleType::U8, SampleType::U16, SampleType::F32}) {
        const PixelFormat format{sample, model, alpha};
        const TImageFormatInfo* info = GetFormatInfo(format);
        ASSERT_NE(info, nullptr) << FormatName(format);
        EXPECT_EQ(info->Format, format);
        EXPECT_EQ(info->ChannelCount, static_cast<int>(format.Channels()));
        EXPECT_EQ(info->BytesPerSample, static_cast<int>(format.SampleBytes()));
        EXPECT_EQ(info->BytesPerPixel, static_cast<int>(format.PixelBytes()));
        // A 7 × 3 image holds 21 pixels, so its size is 21 pixel widths whatever the format.
        EXPECT_EQ(GetPixelsSize(format, 7, 3), 21 * info->BytesPerPixel);
        // Four bytes hold one sample of any of the three types, F32 being the widest.
        std::uint8_t bytes[4] = {};
        // 1.5 and -0.25 lie outside 0..1. Integer samples must clamp them to 1.0 and 0.0 when
        // stored; F32 samples store and return them unchanged.
        info->SetSampleFP(bytes, 1.5f);
        const float high = info->GetSampleFP(bytes);
        info->SetSampleFP(bytes, -0.25f);
        const float low = info->GetSampleFP(bytes);
        if (sample == SampleType::F32) {
          EXPECT_EQ(high, 1.5f);
          EXPECT_EQ(low, -0.25f);
          EXPECT_EQ(std::memcmp(bytes, "\x00\x00\x80\xBE", 4), 0);
        } else {
          EXPECT_EQ(high, 1.0f) << FormatName(format);
          EXPECT_EQ(low, 0.0f) << FormatName(format);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The record

TEST(ImageRecord, AllocateGivesAZeroFilledValidBlock) {
  // ResetImageRecord puts the record into the empty state, which IsImageValid rejects, before
  // anything is allocated.
  TImageData image;
  ResetImageRecord(image);
  EXPECT_FALSE(IsImageValid(image));
  ASSERT_TRUE(AllocateImage(7, 5, kRgb8, image));
  EXPECT_EQ(image.Width, 7);
  EXPECT_EQ(image.Height, 5);
  // 7 × 5 pixels × 3 bytes is 105 bytes, all zero on a fresh allocation.
  EXPECT_EQ(image.Size, 7 * 5 * 3);
  EXPECT_EQ(Pixels(image), std::vector<std::uint8_t>(105, 0));
  EXPECT_TRUE(IsImageValid(image));

  // Allocating again replaces the old block (ASan sees a leak otherwise).
  ASSERT_TRUE(AllocateImage(2, 3, kRgb16, image));
  // 2 × 3 pixels × 6 bytes for kRgb16 is 36.
  EXPECT_EQ(image.Size, 36);
  // Releasing clears the pointer and the dimensions as well as freeing the block, so the record
  // reads as empty afterwards.
  ReleaseImage(image);
  EXPECT_FALSE(IsImageValid(image));
  EXPECT_EQ(image.Bits, nullptr);
  EXPECT_EQ(image.Width, 0);
}

TEST(ImageRecord, TheBlockMovesWithTheRecordAndGoesBackOnce) {
  // A record moved from is empty, not a second view of the pixels; the
  // block is handed back once, by its last owner (ASan sees a double free
  // or a leak otherwise).
  TImageData a;
  // Marks the first byte, so the destination can be shown to hold the same block with its contents
  // rather than a fresh one.
  ASSERT_TRUE(AllocateImage(3, 2, kRgb8, a));
  a.Bits[0] = 7;
  std::uint8_t* const bits = a.Bits;
  TImageData b(std::move(a));
  EXPECT_FALSE(IsImageValid(a));
  EXPECT_EQ(a.Bits, nullptr);
  EXPECT_EQ(a.Size, 0);
  ASSERT_TRUE(IsImageValid(b));
  EXPECT_EQ(b.Bits, bits);
  EXPECT_EQ(b.Bits[0], 7);

  TImageData c;
  // 4000 × 3000 × 3 is 36,000,000 bytes; move-assigning over c must give that block up before
  // taking b's.
  ASSERT_TRUE(AllocateImage(4000, 3000, kRgb8, c));
  c = std::move(b);  // c's large block goes back to the cache
  EXPECT_FALSE(IsImageValid(b));
  EXPECT_EQ(c.Bits, bits);
  EXPECT_EQ(c.Width, 3);
  EXPECT_EQ(c.Size, 18);
  TrimPixelCache();
}

TEST(ImageRecord, BadParametersRaiseAndLeaveTheRecord) {
  TImageData image;
  // Each failing call below must throw TImagingError and leave this 4 × 4 block, its pointer and
  // its width untouched. A caller that catches the error therefore still holds a usable image.
  ASSERT_TRUE(AllocateImage(4, 4, kRgb8, image));
  std::uint8_t* const bits = image.Bits;
  const struct {
    int w, h;
    PixelFormat f;
  } cases[] = {
      {0, 4, kRgb8},
      {4, 0, kRgb8},
      {-3, 4, kRgb8},
      // No sample type the program has: no format the tiles know.
      {4, 4, PixelFormat{static_cast<SampleType>(9), ColorModel::Grey, false}}};
  for (const auto& c : cases) {
    EXPECT_THROW(AllocateImage(c.w, c.h, c.f, image), TImagingError);
    EXPECT_EQ(image.Bits, bits);
    EXPECT_EQ(image.Width, 4);
    EXPECT_TRUE(IsImageValid(image));
  }
  ReleaseImage(image);
}

TEST(ImageRecord, SizesAre64Bit) {
  // 40000 × 30000 × 6 bytes is past 4 GiB: no wrap.
  EXPECT_EQ(GetPixelsSize(kRgb16, 40000, 30000), 7200000000LL);
  EXPECT_EQ(GetPixelsSize(kRgb8, 150000, 150000), 67500000000LL);
  TImageData image;
  image.Width = 40000;
  image.Height = 30000;
  image.Format = kRgb16;
  // Keeps only the low 32 bits of the true size, the value a 32-bit product would wrap to. The
  // non-null pointer is never dereferenced, and the record must still be rejected.
  image.Size = static_cast<std::int32_t>(7200000000LL & 0xFFFFFFFF);
  image.Bits = reinterpret_cast<std::uint8_t*>(16);
  EXPECT_FALSE(IsImageValid(image));  // a wrapped size is not accepted
}

TEST(ImageRecord, ReleasingAnEmptyOrForeignRecordDoesNothing) {
  TImageData image;
  // Release on a default record must be harmless and leave it empty.
  ReleaseImage(image);
  EXPECT_EQ(image.Bits, nullptr);
  EXPECT_FALSE(IsImageValid(image));
  // Size that does not match the format: not valid, not freed.
  image.Width = 2;
  image.Height = 2;
  image.Format = kRgb8;
  // 2 × 2 × 3 is 12, so a size of 11 does not match the format and the record is invalid.
  image.Size = 11;
  EXPECT_FALSE(IsImageValid(image));
}

TEST(ImageRecord, ReusedLargeBlocksAreZeroFilledAgain) {
  // Blocks of tile size are kept and handed out again after release.
  TImageData image;
  ASSERT_TRUE(AllocateImage(4000, 3000, kRgb8, image));
  // Fills the block with a nonzero byte so stale contents would show if the reused block were not
  // cleared.
  std::memset(image.Bits, 0x5A, static_cast<std::size_t>(image.Size));
  ReleaseImage(image);
  // 3900 × 3000 × 3 = 35,100,000 bytes, smaller than the released 36,000,000-byte block, so the
  // request can be served from the kept block.
  ASSERT_TRUE(AllocateImage(3900, 3000, kRgb8, image));
  // Samples every 4099th byte across the block, plus the last byte below, rather than all 35
  // million.
  for (std::int64_t i = 0; i < image.Size; i += 4099)
    ASSERT_EQ(image.Bits[i], 0);
  EXPECT_EQ(image.Bits[image.Size - 1], 0);
  ReleaseImage(image);
  TrimPixelCache();
}

// ---------------------------------------------------------------------------
// Raw files

class RawFile : public ::testing::Test {
 protected:
  TempDir dir;
  TImageData image;
  // ReleaseImage is harmless on a record that was never allocated or was already released, so
  // every test can end here.
  void TearDown() override { ReleaseImage(image); }
};

TEST_F(RawFile, LoadAndSaveAreByteIdentical) {
  // 13 × 11 × 3 = 429 bytes, exactly one image's worth, so the load reads the whole file and the
  // save writes the same bytes back.
  const auto bytes = Pattern(13 * 11 * 3);
  WriteBytes(dir.File("a.raw"), bytes);
  LoadRawImageFile(dir.File("a.raw"), 13, 11, kRgb8, image);
  EXPECT_EQ(Pixels(image), bytes);
  SaveRawImageFile(dir.File("b.raw"), image);
  EXPECT_EQ(ReadBytes(dir.File("b.raw")), bytes);
}

TEST_F(RawFile, LargeImagesCrossManyBlocks) {
  // Rows of 3 × 3001 bytes straddle the 16384-byte blocks in every way.
  const auto bytes = Pattern(3001 * 17 * 6, 7);
  WriteBytes(dir.File("a.raw"), bytes);
  LoadRawImageFile(dir.File("a.raw"), 3001, 17, kRgb16, image);
  EXPECT_EQ(Pixels(image), bytes);
  SaveRawImageFile(dir.File("b.raw"), image);
  EXPECT_EQ(ReadBytes(dir.File("b.raw")), bytes);
}

TEST_F(RawFile, ShortFilesLeaveZerosAndLongFilesAreCut) {
  // The image needs 6 × 4 × 3 = 72 bytes, 18 per row. Files of 54, 0 and 5 bytes must load what
  // they hold and leave the rest zero; a file of 172 bytes must load only the first 72.
  const auto full = Pattern(6 * 4 * 3);
  struct Case {
    std::size_t fileBytes;
    std::size_t expectedData;
  } cases[] = {{full.size() - 18, full.size() - 18},  // one row short
               {0, 0},                                // empty file
               {5, 5}};                               // mid-pixel
  for (const auto& c : cases) {
    WriteBytes(
        dir.File("s.raw"),
        std::vector<std::uint8_t>(full.begin(), full.begin() + c.fileBytes));
    // Each case starts from an empty record, so the bytes after a short read cannot be left over
    // from the previous case's load.
    ReleaseImage(image);
    LoadRawImageFile(dir.File("s.raw"), 6, 4, kRgb8, image);
    auto expected = full;
    std::fill(expected.begin() + c.expectedData, expected.end(), 0);
    EXPECT_EQ(Pixels(image), expected) << c.fileBytes;
  }
  auto longer = full;
  longer.insert(longer.end(), 100, 0xAB);
  WriteBytes(dir.File("l.raw"), longer);
  LoadRawImageFile(dir.File("l.raw"), 6, 4, kRgb8, image);
  EXPECT_EQ(Pixels(image), full);
}

TEST_F(RawFile, SelectedRowsLoadInTheirOrder) {
  // The file describes a 5 × 6 image of 15-byte rows cut to 67 bytes. Rows 0 to 3 are whole, row 4
  // has only its first 7 bytes and row 5 is absent.
  const auto bytes = Pattern(5 * 6 * 3, 11);
  auto cut = bytes;
  cut.resize(5 * 3 * 4 + 7);  // row 4 partly there, row 5 missing
  WriteBytes(dir.File("r.raw"), cut);
  // Rows load in the order listed, repeats included, into an image as tall as the list: here 5
  // rows of 15 bytes.
  LoadRawImageRows(dir.File("r.raw"), 5, 6, kRgb8, {3, 0, 0, 4, 5}, image);
  ASSERT_EQ(image.Width, 5);
  ASSERT_EQ(image.Height, 5);
  auto row = [&](int r) {
    return std::vector<std::uint8_t>(bytes.begin() + r * 15,
                                     bytes.begin() + r * 15 + 15);
  };
  auto expected = row(3);
  for (int r : {0, 0}) {
    const auto v = row(r);
    expected.insert(expected.end(), v.begin(), v.end());
  }
  auto partial = row(4);
  std::fill(partial.begin() + 7, partial.end(), 0);
  expected.insert(expected.end(), partial.begin(), partial.end());
  // Row 5 lies wholly past the end of the file and comes out as 15 zero bytes.
  expected.insert(expected.end(), 15, 0);
  EXPECT_EQ(Pixels(image), expected);
}

TEST_F(RawFile, SavingReplacesALongerFileCompletely) {
  // The existing file is far longer than the 18 bytes saved. Afterwards its length must be exactly
  // 18, with none of the old 0x55 bytes left after the image.
  WriteBytes(dir.File("o.raw"), std::vector<std::uint8_t>(100000, 0x55));
  ASSERT_TRUE(AllocateImage(3, 2, kRgb8, image));
  image.Bits[0] = 9;
  SaveRawImageFile(dir.File("o.raw"), image);
  auto expected = std::vector<std::uint8_t>(18, 0);
  expected[0] = 9;
  EXPECT_EQ(ReadBytes(dir.File("o.raw")), expected);
}

TEST_F(RawFile, FailuresRaiseAndKeepTheRecord) {
  // Empty names raise before any file is touched.
  EXPECT_THROW(LoadRawImageFile("", 2, 2, kRgb8, image), TImagingError);
  EXPECT_FALSE(IsImageValid(image));
  ASSERT_TRUE(AllocateImage(2, 2, kRgb8, image));
  EXPECT_THROW(SaveRawImageFile("", image), TImagingError);

  // A missing file leaves the record as it was.
  std::uint8_t* const bits = image.Bits;
  // The failed open of a 5 × 5 load must not resize or free the existing 2 × 2 block.
  EXPECT_THROW(LoadRawImageFile(dir.File("missing.raw"), 5, 5, kRgb8, image),
               TImagingError);
  EXPECT_EQ(image.Bits, bits);
  EXPECT_EQ(image.Width, 2);

  // A folder opens but cannot be read.
  try {
    // The error comes from the buffered stream's read, not from opening, and carries exactly this
    // message.
    LoadRawImageFile(dir.Path().string(), 2, 2, kRgb8, image);
    ADD_FAILURE() << "no error";
  } catch (const TImagingError& e) {
    EXPECT_STREQ(e.what(), "TBufferedStream.ReadBuffer: read failed");
  }

  // Nowhere to create the file.
  EXPECT_THROW(SaveRawImageFile(dir.File("no/such/dir.raw"), image),
               TImagingError);
}

TEST_F(RawFile, AFullDiskEndsInAWriteError) {
  // /dev/full does not exist on every system, hence the skip; where it does exist, writes to it
  // fail.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP();
  ASSERT_TRUE(AllocateImage(100, 100, kRgb8, image));
  try {
    SaveRawImageFile("/dev/full", image);
    ADD_FAILURE() << "no error";
  } catch (const TImagingError& e) {
    EXPECT_STREQ(e.what(), "TBufferedStream.WriteBuffer: write failed");
  }
  // The failed save must not delete or replace the device it wrote to.
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// ---------------------------------------------------------------------------
// The buffered stream itself

TEST(BufferedStream, MixedChunksReadBackAsWritten) {
  TempDir dir;
  const auto bytes = Pattern(100000, 3);
  // The chunks add up to 100,000 bytes. They mix a tiny write, exactly one 16384-byte block, a
  // single byte, writes off the block boundaries and one of two whole blocks, so writes both fill
  // partial blocks and span several.
  const std::int64_t chunks[] = {7, 16384, 1, 20000, 16377, 32768, 14463};
  {
    TBufferedStream out(dir.File("m.bin"), TBufferedStream::Mode::Create);
    std::int64_t at = 0;
    for (std::int64_t n : chunks) {
      EXPECT_EQ(out.Write(bytes.data() + at, n), n);
      at += n;
    }
    ASSERT_EQ(at, 100000);
    EXPECT_EQ(out.Size(), 100000);
    out.Close();
  }
  EXPECT_EQ(ReadBytes(dir.File("m.bin")), bytes);

  TBufferedStream in(dir.File("m.bin"), TBufferedStream::Mode::Read);
  EXPECT_EQ(in.Size(), 100000);
  std::vector<std::uint8_t> back(100000 + 50);
  std::int64_t at = 0;
  // The four reads take 3 + 40000 + 16384 + 5000 = 61,387 bytes.
  for (std::int64_t n : {3, 40000, 16384, 5000}) {
    EXPECT_EQ(in.Read(back.data() + at, n), n);
    at += n;
  }
  // Past the end: what is left, then nothing.
  EXPECT_EQ(in.Read(back.data() + at, 100000), 100000 - at);
  EXPECT_EQ(in.Read(back.data(), 10), 0);
  back.resize(100000);
  EXPECT_EQ(back, bytes);

  // Seeks to 4 bytes before the 16384 boundary, so the 8-byte read takes 4 bytes from each side of
  // it.
  in.Seek(16380);
  std::uint8_t eight[8];
  EXPECT_EQ(in.Read(eight, 8), 8);
  EXPECT_EQ(std::memcmp(eight, bytes.data() + 16380, 8), 0);
}

}  // namespace
}  // namespace trelvi
