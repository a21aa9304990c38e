/*
 * Exercises the format's PackBits coder, the RGB plane split and merge, the writer, the choice
 * between PSD and PSB, and the reader. It does so with hand-built byte streams, with files written
 * by PsdWriter, and with files exchanged with psd-tools and ImageMagick when they are installed.
 * The helpers build big-endian fields, pixel patterns with and without runs, their planar and RLE
 * forms, and whole files field by field through HandPsd, so a test can alter exactly one field.
 * Pixels in memory are interleaved with 16-bit samples least significant byte first, while planes
 * inside a file are big-endian; Planes and Unblended turn source pixels into what a file holds and
 * what a reader must return. A PsdReader is opened before Info, Resource or ReadRow are used, and
 * a PsdWriter takes Create, then one WriteRow per row, then Finish.
 */
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/formats/psd/psd_format.h"
#include "engine/formats/psd/psd_planes.h"
#include "engine/formats/psd/psd_reader.h"
#include "engine/formats/psd/psd_rle.h"
#include "engine/formats/psd/psd_writer.h"
#include "support/fixtures.h"

// The large-document format's reader and writer: our files read back, read
// by psd-tools and ImageMagick, files of theirs read by us, and hand-made
// files for every refusal and every kind of damage.
namespace trelvi::psd {
namespace {

using test::MakePixels;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

using Bytes = std::vector<std::uint8_t>;

// Appends the low 16 bits of v, most significant byte first, as every numeric field of the format
// is stored: 0x1234 becomes 0x12 then 0x34. Higher bits are dropped by the casts, so callers pass
// values that fit.
void Put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
// Built from two Put16 calls, high half first, so 0x01020304 is appended as 01 02 03 04.
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, v >> 16);
  Put16(b, v & 0xFFFF);
}
// Used for the 8-byte lengths that PSB files carry; the high 32 bits go first, keeping the whole
// value big-endian.
void Put64(Bytes& b, std::uint64_t v) {
  Put32(b, static_cast<std::uint32_t>(v >> 32));
  Put32(b, static_cast<std::uint32_t>(v));
}
// Appends the characters without the terminating zero, which suits signatures and keys whose
// length the format fixes.
void PutText(Bytes& b, const char* text) {
  b.insert(b.end(), text, text + std::strlen(text));
}

// Pixels with runs of many lengths (a whole row of one value among them)
// and stretches without any, so that both PackBits codes occur and cross
// the 128-byte limits; 16-bit samples least significant byte first.
Bytes RunnyPixels(std::uint32_t w, std::uint32_t h, int channels, int bits) {
  Bytes out;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        std::uint32_t v;
        // Rows cycle on y % 4. Row 0 of every four is one value per channel, row 1 changes at
        // every pixel, and rows 2 and 3 repeat each value over 1 + y % 7 + c pixels. For example,
        // at y = 2 and c = 0 the pixels x = 0..2 are 0 and x = 3..5 are 29; results above 255 wrap
        // when cast to a byte.
        switch (y % 4) {
          case 0:
            v = 200 + c;  // one run over the row
            break;
          case 1:
            v = x * 37 + y + c * 11;  // no runs
            break;
          default:
            v = (x / (1 + y % 7 + c)) * 29;
        }
        // At 16 bits, v x 257 puts the same byte in both halves, and + c keeps channels distinct.
        // For example, 200 gives 51400, stored as 0xC8 0xC8.
        if (bits == 16) v = v * 257 + c;
        out.push_back(static_cast<std::uint8_t>(v));
        if (bits == 16) out.push_back(static_cast<std::uint8_t>(v >> 8));
      }
  return out;
}

// Interleaved pixels (16-bit least significant first) as the format's
// planes: every row of channel 0, then of channel 1, ..., big-endian.
std::vector<Bytes> Planes(const Bytes& pixels, std::uint32_t w, std::uint32_t h,
                          int channels, int bits) {
  // bps is bytes per sample. The source of pixel i, channel c starts at (i x channels + c) x bps;
  // for 16-bit RGB, pixel 2, channel 1 starts at (2 x 3 + 1) x 2 = 14.
  const int bps = bits / 8;
  std::vector<Bytes> planes(static_cast<std::size_t>(channels));
  for (int c = 0; c < channels; ++c)
    for (std::uint64_t i = 0; i < std::uint64_t{w} * h; ++i) {
      const std::uint8_t* s = &pixels[(i * channels + c) * bps];
      // Pushing s[1] before s[0] turns a least-significant-first sample into the big-endian order
      // the format stores.
      if (bps == 2) planes[c].push_back(s[1]);
      planes[c].push_back(s[0]);
    }
  return planes;
}

// Concatenates the parts in order. For planes this gives the raw composite (compression 0) that
// follows the compression word; it also joins tagged blocks into one stream.
Bytes Joined(const std::vector<Bytes>& planes) {
  Bytes out;
  for (const Bytes& p : planes) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The RLE composite of the planes (after the compression word): the row
// counts, then the coded rows.
Bytes RleComposite(const std::vector<Bytes>& planes, std::uint32_t w,
                   std::uint32_t h, int bits, bool psb) {
  // rowBytes is one row of one plane. The scratch buffer is sized once by PackBitsBound, so no
  // coded row can overrun it.
  const std::size_t rowBytes = std::size_t{w} * (bits / 8);
  Bytes table, rows;
  Bytes coded(PackBitsBound(rowBytes));
  for (const Bytes& p : planes)
    for (std::uint32_t y = 0; y < h; ++y) {
      // p[y x rowBytes] is row y of this plane. Counts enter the table in channel-then-row order,
      // the same order as the coded rows, and a reader pairs the nth count with the nth coded row.
      const std::size_t n =
          PackBitsRow(&p[y * rowBytes], rowBytes, coded.data());
      // PSB stores each row's byte count in 4 bytes and PSD in 2, matching what the reader expects
      // for the file's version.
      if (psb)
        Put32(table, static_cast<std::uint32_t>(n));
      else
        Put16(table, static_cast<std::uint32_t>(n));
      rows.insert(rows.end(), coded.begin(), coded.begin() + n);
    }
  // The table of all counts comes first, then every coded row back to back, with no padding
  // between rows.
  table.insert(table.end(), rows.begin(), rows.end());
  return table;
}

// A file built field by field.
struct HandPsd {
  // The defaults make a 5 x 4, three-channel, 8-bit image of mode 3 (the refusal cases treat it as
  // RGB) with empty sections and raw compression. A test then only has to change the fields it is
  // about; Version 1 writes PSD and 2 writes PSB.
  std::uint16_t Version = 1;
  std::uint16_t Channels = 3;
  std::uint32_t Width = 5;
  std::uint32_t Height = 4;
  std::uint16_t Depth = 8;
  std::uint16_t Mode = 3;
  Bytes ColorData;
  // Written as given: resource blocks, or anything.
  Bytes ResourceSection;
  Bytes LayerSection;  // the content after the section's length
  std::uint16_t Compression = 0;
  Bytes Composite;  // after the compression word

  // Lays out the fields in file order: the 4-byte signature, version, 6 zero bytes, channels,
  // height before width, depth and mode, which is 26 bytes. Each section follows, preceded by its
  // length. With no colour data, the resource section's 4-byte length sits at offsets 30 to 33,
  // and the huge-claims test overwrites those offsets there.
  Bytes Build() const {
    Bytes b;
    PutText(b, "8BPS");
    Put16(b, Version);
    b.insert(b.end(), 6, 0);
    Put16(b, Channels);
    Put32(b, Height);
    Put32(b, Width);
    Put16(b, Depth);
    Put16(b, Mode);
    Put32(b, static_cast<std::uint32_t>(ColorData.size()));
    b.insert(b.end(), ColorData.begin(), ColorData.end());
    Put32(b, static_cast<std::uint32_t>(ResourceSection.size()));
    b.insert(b.end(), ResourceSection.begin(), ResourceSection.end());
    // Only the layer section's length widens to 8 bytes in PSB; the colour-data and resource
    // lengths stay at 4 bytes in both versions.
    if (Version == 2)
      Put64(b, LayerSection.size());
    else
      Put32(b, static_cast<std::uint32_t>(LayerSection.size()));
    b.insert(b.end(), LayerSection.begin(), LayerSection.end());
    // The composite is appended unchecked, so tests can give it too few, too many or meaningless
    // bytes and see what the reader does.
    Put16(b, Compression);
    b.insert(b.end(), Composite.begin(), Composite.end());
    return b;
  }
};

// Appends an image resource block: signature, id, two zero bytes for an empty name, a 4-byte data
// length, the data, and a zero pad byte after odd data. A 5-byte block therefore takes 4 + 2 + 2 +
// 4 + 5 + 1 = 18 bytes, and the next block starts at an even offset.
void PutResource(Bytes& section, std::uint16_t id, const Bytes& data) {
  PutText(section, "8BIM");
  Put16(section, id);
  Put16(section, 0);
  Put32(section, static_cast<std::uint32_t>(data.size()));
  section.insert(section.end(), data.begin(), data.end());
  if (data.size() & 1) section.push_back(0);
}

// A layer section whose layer info holds only a layer count.
Bytes LayerCountSection(std::int16_t count, bool psb) {
  // The layer info length is 2, covering exactly the count word, and widens to 8 bytes in PSB. The
  // count is written as 16-bit two's complement, so -1 becomes 0xFFFF; the reader treats a
  // negative count as marking merged transparency.
  Bytes s;
  if (psb)
    Put64(s, 2);
  else
    Put32(s, 2);
  Put16(s, static_cast<std::uint16_t>(count));
  Put32(s, 0);  // no global layer mask
  return s;
}

// Every row of an open reader, in order; fails the test on a short read.
// The colours a reader shows of a merged image blended onto white: each
// colour (stored - (max - alpha)) x max / alpha, rounded half away from
// zero and clamped, 0 where alpha is 0; interleaved pixels of `channels`
// samples, the last alpha, 16-bit samples least significant byte first.
Bytes Unblended(const Bytes& pixels, int channels, int bits) {
  // Works on a copy and rewrites only colour samples; each pixel's alpha sample is kept. At 8
  // bits, stored 200 with alpha 128 gives (200 - 127) x 255 / 128 = 145.43, so 145. Stored 100
  // with the same alpha gives a negative result, clamped to 0.
  Bytes out = pixels;
  const int bps = bits / 8;
  const long max = bits == 8 ? 255 : 65535;
  // Reads a sample least significant byte first, the layout RunnyPixels produces and readers
  // return.
  auto get = [&](std::size_t i) {
    return bps == 1 ? long{out[i]} : long{out[i]} | long{out[i + 1]} << 8;
  };
  auto put = [&](std::size_t i, long v) {
    out[i] = static_cast<std::uint8_t>(v);
    if (bps == 2) out[i + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  // Steps one whole pixel at a time, channels x bytes per sample; the alpha sample is the last of
  // the pixel.
  for (std::size_t px = 0; px < out.size(); px += channels * bps) {
    const long a = get(px + (channels - 1) * bps);
    for (int c = 0; c + 1 < channels; ++c) {
      const std::size_t at = px + c * bps;
      long v = 0;
      if (a > 0) {
        // The product is formed in double so that rounding happens once, in lround; integer
        // division here would truncate toward zero instead.
        const double exact = double(get(at) - (max - a)) * max / a;
        v = std::lround(exact);
        v = std::min(max, std::max(0L, v));
      }
      put(at, v);
    }
  }
  return out;
}

// Sizes the buffer as Height x RowBytes and reads from top to bottom. A refused row is reported
// through EXPECT_TRUE, but the loop goes on, so one run names every bad row and the buffer is
// still returned.
Bytes ReadAllRows(PsdReader& reader) {
  const std::uint64_t rowBytes = reader.Info().RowBytes();
  Bytes out(rowBytes * reader.Info().Height);
  for (std::uint32_t y = 0; y < reader.Info().Height; ++y) {
    EXPECT_TRUE(reader.ReadRow(y, &out[y * rowBytes])) << "row " << y;
  }
  return out;
}

// Opens the file, copies the header facts into info when given, and reads every row. On a failed
// open it returns an empty buffer and leaves info as it was, so the caller's comparison with the
// expected pixels fails as well.
Bytes ReadPsdFile(const std::string& path, PsdInfo* info = nullptr) {
  PsdReader reader;
  const PsdOpenResult result = reader.Open(path);
  EXPECT_EQ(result, PsdOpenResult::Ok) << path;
  if (result != PsdOpenResult::Ok) return {};
  if (info) *info = reader.Info();
  return ReadAllRows(reader);
}

// The first row ReadRow refuses, or the height when every row reads.
std::uint32_t FirstFailingRow(PsdReader& reader) {
  // Reuses one row buffer for every attempt. The reader stays open afterwards, so callers can go
  // on reading the rows before the failure.
  Bytes row(reader.Info().RowBytes());
  for (std::uint32_t y = 0; y < reader.Info().Height; ++y)
    if (!reader.ReadRow(y, row.data())) return y;
  return reader.Info().Height;
}

bool WritePsdFile(const std::string& path, const PsdWriteSpec& spec,
                  const Bytes& pixels) {
  // Feeds rows from pixels at y x RowBytes in order, so pixels must hold at least Height rows. It
  // stops at the first refused row without calling Finish and leaves the unfinished file to the
  // writer's destructor.
  PsdWriter writer;
  if (!writer.Create(path, spec)) return false;
  for (std::uint32_t y = 0; y < spec.Height; ++y)
    if (!writer.WriteRow(&pixels[y * writer.RowBytes()])) return false;
  return writer.Finish();
}

PsdWriteSpec Spec(std::uint32_t w, std::uint32_t h, int bits,
                  PsdCompression compression = PsdCompression::Raw,
                  std::optional<PsdVersion> version = std::nullopt) {
  // Fills only size, depth, compression and version, leaving resources empty. When no version is
  // given it stays unset, so the writer chooses.
  PsdWriteSpec s;
  s.Width = w;
  s.Height = h;
  s.Depth = static_cast<std::uint16_t>(bits);
  s.Compression = compression;
  s.Version = version;
  return s;
}

// ---------------------------------------------------------------- PackBits

TEST(PsdPackBits, RowsSurviveCodingWithinTheBound) {
  // Lengths straddle the 128-byte reach of one PackBits code (127, 128, 129, 130, 257); the list
  // also has rows of one to three bytes and a long row.
  for (std::size_t n : {1u, 2u, 3u, 127u, 128u, 129u, 130u, 257u, 1000u}) {
    // Pattern 0 is one run. Pattern 1 never has two equal neighbours, since i x 31 changes by 31
    // modulo 256 at each step. Pattern 2 is runs of three, and pattern 3 alternates a two-byte run
    // of 9 with three literal bytes.
    for (int pattern = 0; pattern < 4; ++pattern) {
      Bytes row(n);
      for (std::size_t i = 0; i < n; ++i) {
        switch (pattern) {
          case 0:
            row[i] = 7;
            break;
          case 1:
            row[i] = static_cast<std::uint8_t>(i * 31);
            break;
          case 2:
            row[i] = static_cast<std::uint8_t>((i / 3) * 17);  // runs of 3
            break;
          default:
            row[i] = static_cast<std::uint8_t>(i % 5 < 2 ? 9 : i);
        }
      }
      Bytes coded(PackBitsBound(n));
      const std::size_t size = PackBitsRow(row.data(), n, coded.data());
      // Checked before decoding: a size above the bound would mean the coder produced more than
      // the buffer it was given could hold.
      ASSERT_LE(size, PackBitsBound(n));
      Bytes back(n);
      ASSERT_TRUE(UnpackBitsRow(coded.data(), size, back.data(), n))
          << n << " " << pattern;
      EXPECT_EQ(back, row) << n << " " << pattern;
    }
  }
}

TEST(PsdPackBits, CodesThatDoNotFillTheRowExactlyAreRefused) {
  struct Case {
    const char* What;
    Bytes Code;
    std::size_t RowBytes;
    bool Ok;
  };
  // Each code follows standard PackBits. A header of 0 to 127 copies the next n + 1 bytes, 0x81 to
  // 0xFF (-127 to -1) repeats the next byte 1 - n times, and 0x80 is skipped. So {2, 1, 2, 3}
  // fills 3 bytes and {0xFE, 5} repeats 5 three times, while {0xFD, 5} would give four, one past
  // the row.
  const Case cases[] = {
      {"literal", {2, 1, 2, 3}, 3, true},
      {"repeat", {0xFE, 5}, 3, true},
      {"no-op bytes skipped", {0x80, 0xFE, 5, 0x80}, 3, true},
      {"literal past the row", {3, 1, 2, 3, 4}, 3, false},
      {"repeat past the row", {0xFD, 5}, 3, false},
      {"row left short", {1, 1, 2}, 3, false},
      {"literal past the code", {4, 1, 2}, 3, false},
      {"repeat without its byte", {0xFE}, 3, false},
      {"code left over", {2, 1, 2, 3, 0}, 3, false},
      {"empty code", {}, 3, false},
  };
  for (const Case& c : cases) {
    // Eight guard bytes of 0xAA follow the row. Even when a code is refused, nothing may be
    // written past RowBytes, and the loop below checks each guard byte.
    Bytes out(c.RowBytes + 8, 0xAA);
    EXPECT_EQ(
        UnpackBitsRow(c.Code.data(), c.Code.size(), out.data(), c.RowBytes),
        c.Ok)
        << c.What;
    for (std::size_t i = c.RowBytes; i < out.size(); ++i)
      ASSERT_EQ(out[i], 0xAA) << c.What << ": wrote past the row";
  }
}

// ------------------------------------------------------------------ Planes

TEST(PsdPlanes, RowsSplitAndMergeLikeTheSimpleLoopAtEveryWidth) {
  // Split and merge work in blocks of 16 pixels at 8 bits and 8 at 16 bits:
  // widths below, at and around a block, and rows and planes that start at
  // odd addresses. Guard bytes around each plane catch a write past it.
  constexpr std::uint8_t kGuard = 0xA5;
  constexpr std::size_t kPad = 32;
  for (int bits : {8, 16})
    for (std::size_t width : {1, 7, 8, 9, 15, 16, 17, 33, 131})
      for (std::size_t shift : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "bits " << bits << " width "
                                          << width << " shift " << shift);
        const std::size_t bps = static_cast<std::size_t>(bits / 8);
        const std::size_t plane = width * bps;
        // The row has shift extra bytes in front so that pixels can start one byte into the
        // buffer, at an odd address when shift is 1.
        Bytes row(shift + 3 * plane);
        for (std::size_t i = 0; i < row.size(); ++i)
          row[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
        const std::uint8_t* pixels = row.data() + shift;
        // Each plane sits in its own guarded stretch.
        const std::size_t stride = kPad + plane + kPad;
        // Each plane gets kPad guard bytes on both sides. With shift 1, every plane also starts at
        // an odd offset from the buffer.
        Bytes out(3 * stride + shift, kGuard);
        std::uint8_t* planes[3];
        for (int c = 0; c < 3; ++c) planes[c] = &out[shift + c * stride + kPad];
        SplitRgbRow(pixels, width, bits, planes[0], planes[1], planes[2]);
        // want is filled by a plain per-sample loop. Bytes it never sets stay kGuard, so comparing
        // whole buffers also checks that SplitRgbRow wrote nothing outside the planes.
        Bytes want(out.size(), kGuard);
        for (int c = 0; c < 3; ++c)
          for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* s = pixels + (3 * x + c) * bps;
            std::uint8_t* d = &want[shift + c * stride + kPad + x * bps];
            if (bps == 1) {
              d[0] = s[0];
            } else {
              // 16-bit samples swap their bytes, because interleaved pixels are least significant
              // byte first and planes are big-endian.
              d[0] = s[1];
              d[1] = s[0];
            }
          }
        EXPECT_EQ(out, want);
        // The split checked, merging its planes must give the row back,
        // and nothing past it.
        Bytes merged(shift + 3 * plane + kPad, kGuard);
        MergeRgbRow(planes[0], planes[1], planes[2], width, bits,
                    merged.data() + shift);
        Bytes wantMerged(merged.size(), kGuard);
        // Merging must undo the byte swap and return exactly the original interleaved bytes.
        std::copy(pixels, pixels + 3 * plane, wantMerged.begin() + shift);
        EXPECT_EQ(merged, wantMerged);
      }
}

// --------------------------------------------------------------- Round trip

TEST(PsdRoundTrip, OurFilesReadBackInEveryVariant) {
  TempDir dir;
  struct Size {
    std::uint32_t W, H;
  };
  // At 8 bits, a width of 129 crosses one PackBits code's 128-byte reach and 300 crosses it twice;
  // 1 x 1 is the smallest image.
  for (Size size : {Size{1, 1}, Size{13, 7}, Size{129, 5}, Size{300, 9}})
    for (int bits : {8, 16})
      for (PsdCompression comp : {PsdCompression::Raw, PsdCompression::Rle})
        for (PsdVersion version : {PsdVersion::Psd, PsdVersion::Psb}) {
          SCOPED_TRACE(::testing::Message()
                       << size.W << "x" << size.H << " bits " << bits << " rle "
                       << (comp == PsdCompression::Rle) << " psb "
                       << (version == PsdVersion::Psb));
          const Bytes pixels = RunnyPixels(size.W, size.H, 3, bits);
          // Every variant reuses one path, so each write replaces the file of the previous
          // variant.
          const std::string path = dir.File("r.psd");
          ASSERT_TRUE(WritePsdFile(
              path, Spec(size.W, size.H, bits, comp, version), pixels));
          PsdInfo info;
          EXPECT_EQ(ReadPsdFile(path, &info), pixels);
          EXPECT_EQ(info.Version, version);
          EXPECT_EQ(info.Width, size.W);
          EXPECT_EQ(info.Height, size.H);
          EXPECT_EQ(info.Depth, bits);
          EXPECT_EQ(info.Channels, 3);
          EXPECT_EQ(info.Compression, comp);
          // A three-channel image has no fourth channel, so it can never report merged alpha.
          EXPECT_FALSE(info.MergedAlpha);
        }
}

TEST(PsdRoundTrip, RowsReadInAnyOrder) {
  // Jumps, repeats, and a whole pass backward, in a small file and in one
  // whose channels are larger than the reader's window of a channel.
  TempDir dir;
  struct Size {
    std::uint32_t W, H;
  };
  for (Size size : {Size{41, 23}, Size{1000, 700}})
    for (PsdCompression comp : {PsdCompression::Raw, PsdCompression::Rle}) {
      SCOPED_TRACE(::testing::Message()
                   << size.W << " rle " << (comp == PsdCompression::Rle));
      const std::uint32_t w = size.W, h = size.H;
      const Bytes pixels = comp == PsdCompression::Raw
                               ? RunnyPixels(w, h, 3, 16)
                               : MakePixels(w, h, 3, 16);
      const std::string path = dir.File("o.psb");
      ASSERT_TRUE(WritePsdFile(path, Spec(w, h, 16, comp), pixels));
      PsdReader reader;
      ASSERT_EQ(reader.Open(path), PsdOpenResult::Ok);
      const std::uint64_t rb = reader.Info().RowBytes();
      Bytes row(rb);
      // Visits the last row, the first, three consecutive rows from the middle, a jump back to row
      // 5, the last row again and row 1, then every row from the bottom up.
      std::vector<std::uint32_t> order = {h - 1,     0, h / 2, h / 2 + 1,
                                          h / 2 + 2, 5, h - 1, 1};
      for (std::uint32_t y = h; y-- > 0;) order.push_back(y);
      for (std::uint32_t y : order) {
        ASSERT_TRUE(reader.ReadRow(y, row.data())) << y;
        // Reader rows have the same interleaved, least-significant-first layout as the written
        // pixels, so row y compares byte for byte with pixels at y x RowBytes.
        ASSERT_TRUE(std::equal(row.begin(), row.end(), &pixels[y * rb])) << y;
      }
      // Height is one past the last row and must be refused.
      EXPECT_FALSE(reader.ReadRow(h, row.data()));
    }
}

TEST(PsdRoundTrip, ResourcesAreCarriedAndTheDefaultsAdded) {
  TempDir dir;
  const Bytes icc = {1, 2, 3, 4, 5};  // odd sizes need the pad byte
  const Bytes xmp = {'<', 'x', '/', '>'};
  const Bytes iptc = {0x1C, 2, 0, 0, 1, 'A', 9};
  const Bytes exif = {'M', 'M', 0, 42, 0, 0, 0, 8};
  const Bytes pixels = MakePixels(6, 3, 3, 8);

  PsdWriteSpec spec = Spec(6, 3, 8);
  // The version-information block given here says there is no merged image. Below, the reader
  // finds one that says merged, so the writer writes its own block in place of the given one.
  spec.Resources = {{kResIccProfile, icc},
                    {kResXmp, xmp},
                    {kResIptc, iptc},
                    {kResExif1, exif},
                    {kResVersionInfo, MakeVersionInfoData(false)}};
  const std::string path = dir.File("m.psd");
  ASSERT_TRUE(WritePsdFile(path, spec, pixels));
  PsdReader reader;
  ASSERT_EQ(reader.Open(path), PsdOpenResult::Ok);  // ours says merged
  for (const PsdResource& r : spec.Resources) {
    // Skipped here because its data is not what was given, as the check further down shows.
    if (r.Id == kResVersionInfo) continue;
    const PsdResource* got = reader.Resource(r.Id);
    ASSERT_NE(got, nullptr) << r.Id;
    EXPECT_EQ(got->Data, r.Data) << r.Id;
  }
  // No resolution was given, so the block found is the writer's default, 240 in both directions.
  double x = 0, y = 0;
  ASSERT_NE(reader.Resource(kResResolution), nullptr);
  ASSERT_TRUE(ParseResolutionData(reader.Resource(kResResolution)->Data, x, y));
  EXPECT_EQ(x, 240.0);
  EXPECT_EQ(y, 240.0);
  const PsdResource* version = reader.Resource(kResVersionInfo);
  ASSERT_NE(version, nullptr);
  bool merged = false;
  ASSERT_TRUE(
      ParseVersionInfoData(version->Data.data(), version->Data.size(), merged));
  EXPECT_TRUE(merged);
  EXPECT_EQ(ReadAllRows(reader), pixels);

  // A resolution given is written instead of the default.
  spec.Resources = {{kResResolution, MakeResolutionData(300.5, 72)}};
  ASSERT_TRUE(WritePsdFile(path, spec, pixels));
  // Reopening the same reader must show the new file's resources, not those of the previous open.
  ASSERT_EQ(reader.Open(path), PsdOpenResult::Ok);
  ASSERT_TRUE(ParseResolutionData(reader.Resource(kResResolution)->Data, x, y));
  EXPECT_EQ(x, 300.5);
  EXPECT_EQ(y, 72.0);
}

TEST(PsdRoundTrip, ContentDecidesNotTheName) {
  TempDir dir;
  const Bytes pixels = MakePixels(9, 4, 3, 8);
  // The names do not match the content: a PSD is written under a .psb name and a PSB under an
  // upper-case .PSD name.
  const std::string psdAsPsb = dir.File("a.psb");
  const std::string psbAsPsd = dir.File("b.PSD");
  ASSERT_TRUE(WritePsdFile(psdAsPsb, Spec(9, 4, 8), pixels));
  // Forced to PSB even though the image is small enough for PSD.
  ASSERT_TRUE(WritePsdFile(
      psbAsPsd, Spec(9, 4, 8, PsdCompression::Rle, PsdVersion::Psb), pixels));
  PsdInfo info;
  EXPECT_EQ(ReadPsdFile(psdAsPsb, &info), pixels);
  EXPECT_EQ(info.Version, PsdVersion::Psd);
  EXPECT_EQ(ReadPsdFile(psbAsPsd, &info), pixels);
  EXPECT_EQ(info.Version, PsdVersion::Psb);

  // A TIFF named .psd is not this format.
  test::TiffSpec tiff;
  tiff.Width = 4;
  tiff.Height = 2;
  test::WriteTiff(dir.File("t.psd"), tiff);
  PsdReader reader;
  // A well-formed TIFF must be answered with NotPsd, not Damaged, and a missing path with
  // CannotOpen.
  EXPECT_EQ(reader.Open(dir.File("t.psd")), PsdOpenResult::NotPsd);
  EXPECT_EQ(reader.Open(dir.File("missing.psd")), PsdOpenResult::CannotOpen);
  // DetectPsd looks only at leading bytes. The start of the file identifies PSB, while 5 bytes,
  // short of the 4-byte signature plus the 2-byte version, identify nothing.
  const Bytes head = ReadBytes(psbAsPsd);
  EXPECT_EQ(DetectPsd(head.data(), head.size()), PsdVersion::Psb);
  EXPECT_EQ(DetectPsd(head.data(), 5), std::nullopt);
}

TEST(PsdLargeFiles, RowsBeyondFourGibibytesAreFoundInSparseFiles) {
  // A PSB whose last rows lie past 4 GiB (6 to 13 GB into a sparse file):
  // only those rows are written, so positions computed in 32 bits would
  // read zeros or fail.
  TempDir dir;
  // Each plane is w x h = 3e9 bytes. The last row of channel 0 lies near 3e9 bytes into the
  // composite, and those of channels 1 and 2 near 6e9 and 9e9, past what 32-bit offsets can reach.
  const std::uint32_t w = 100000, h = 30000;
  const std::uint64_t plane = w;
  // rows[c] is the content of the last row of channel c. Only these three rows are ever written,
  // and the reader must find them.
  Bytes rows[3];
  for (int c = 0; c < 3; ++c) {
    rows[c].resize(plane);
    for (std::uint64_t x = 0; x < plane; ++x)
      rows[c][x] = static_cast<std::uint8_t>(x / (c + 2) * 13 + c);
  }
  // Opens the file, reads only the last row and compares it sample by sample, interleaved at x x 3
  // + c.
  auto check = [&](const std::string& path) {
    PsdReader reader;
    ASSERT_EQ(reader.Open(path), PsdOpenResult::Ok);
    Bytes row(reader.Info().RowBytes());
    ASSERT_TRUE(reader.ReadRow(h - 1, row.data()));
    for (std::uint64_t x = 0; x < plane; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(row[x * 3 + c], rows[c][x]) << x << " " << c;
  };
  // Writes the head and extends the file to size with resize_file, leaving the gap unwritten,
  // which takes no disk space where the file system supports sparse files. It then writes each
  // part at its offset. It returns false when the file cannot be extended or a write fails.
  auto place = [&](const std::string& path, const Bytes& head,
                   const std::vector<std::pair<std::uint64_t, Bytes>>& parts,
                   std::uint64_t size) {
    WriteBytes(path, head);
    std::error_code ec;
    std::filesystem::resize_file(path, size, ec);
    if (ec) return false;
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& [at, bytes] : parts) {
      f.seekp(static_cast<std::streamoff>(at));
      f.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    }
    return f.good();
  };

  HandPsd p;
  p.Version = 2;
  p.Width = w;
  p.Height = h;
  const Bytes head = p.Build();  // ends with the compression word
  std::vector<std::pair<std::uint64_t, Bytes>> parts;
  for (int c = 0; c < 3; ++c)
    parts.push_back(
        {head.size() + (std::uint64_t(c) * h + h - 1) * plane, rows[c]});
  if (!place(dir.File("raw.psb"), head, parts, head.size() + 3 * h * plane))
    GTEST_SKIP() << "no sparse files here";
  check(dir.File("raw.psb"));

  // RLE: every row's count is 150000 (its code padded with no-op bytes),
  // so that the counts add up past 4 GiB.
  const std::uint64_t count = 150000;
  p.Compression = 1;
  p.Composite.clear();
  for (std::uint64_t i = 0; i < 3 * std::uint64_t{h}; ++i)
    Put32(p.Composite, static_cast<std::uint32_t>(count));
  const Bytes rleHead = p.Build();
  parts.clear();
  for (int c = 0; c < 3; ++c) {
    Bytes coded(PackBitsBound(plane));
    coded.resize(PackBitsRow(rows[c].data(), plane, coded.data()));
    // The coded row must fit within its count before it is padded.
    ASSERT_LE(coded.size(), count);
    // 0x80 is the PackBits no-op, so the padding brings the row's code to exactly count bytes
    // without changing the decoded pixels.
    coded.resize(count, 0x80);
    parts.push_back(
        {rleHead.size() + (std::uint64_t(c) * h + h - 1) * count, coded});
  }
  ASSERT_TRUE(place(dir.File("rle.psb"), rleHead, parts,
                    rleHead.size() + 3 * h * count));
  check(dir.File("rle.psb"));
}

// ------------------------------------------------------- Version and writer

TEST(PsdWriterChoice, PsdOnlyWhereBothSidesAndTheSizeFit) {
  struct Case {
    std::uint32_t W, H;
    int Bits;
    PsdCompression Comp;
    PsdVersion Want;
  };
  // Raw size is W x H x 3 x bytes per sample, against 2 GiB (about 2.147e9). 30000 x 20000 x 3 =
  // 1.8e9 fits, 30000 x 30000 x 3 = 2.7e9 does not, 20000 x 20000 x 6 = 2.4e9 does not, and 25000
  // x 14000 x 6 = 2.1e9 fits. A side of 30001 goes past PSD's 30000 limit whatever the size.
  const Case cases[] = {
      {30000, 20000, 8, PsdCompression::Raw, PsdVersion::Psd},  // 1.8 GB
      {30000, 30000, 8, PsdCompression::Raw, PsdVersion::Psb},  // 2.7 GB
      {30001, 10, 8, PsdCompression::Raw, PsdVersion::Psb},
      {10, 30001, 8, PsdCompression::Raw, PsdVersion::Psb},
      {20000, 20000, 16, PsdCompression::Raw, PsdVersion::Psb},  // 2.4 GB
      {25000, 14000, 16, PsdCompression::Raw, PsdVersion::Psd},  // 2.1e9
      // RLE is judged by the most it can take.
      {30000, 23800, 8, PsdCompression::Raw, PsdVersion::Psd},
      {30000, 23800, 8, PsdCompression::Rle, PsdVersion::Psb},
      {150000, 150000, 16, PsdCompression::Raw, PsdVersion::Psb},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChoosePsdVersion(Spec(c.W, c.H, c.Bits, c.Comp)), c.Want)
        << c.W << "x" << c.H << " " << c.Bits;
  }
  // The size limit is the exact file size, resources included.
  PsdWriteSpec edge = Spec(30000, 23860, 8);
  // 30000 x 23860 x 3 = 2,147,400,000 pixel bytes, 83,648 short of 2 GiB, which leaves room only
  // for the headers and the XMP block added below.
  const std::uint64_t bytes = PsdFileBytes(edge, PsdVersion::Psd);
  ASSERT_LT(bytes, kPsdMaxFileBytes);
  // An XMP block (12 bytes of block header, the data, a pad byte after odd
  // data) that brings the file to exactly 2 GiB, and one 2 bytes smaller.
  std::uint64_t xmp = kPsdMaxFileBytes - bytes - 12;
  // An even data length needs no pad byte, so the block adds exactly 12 + xmp bytes.
  xmp -= xmp & 1;
  edge.Resources = {{kResXmp, Bytes(xmp, 0)}};
  EXPECT_EQ(PsdFileBytes(edge, PsdVersion::Psd), kPsdMaxFileBytes);
  // A file of exactly the limit already goes to PSB, so a PSD must be strictly smaller.
  EXPECT_EQ(ChoosePsdVersion(edge), PsdVersion::Psb);
  // Two bytes less keeps the length even and brings the file to just under the limit, which keeps
  // PSD.
  edge.Resources[0].Data.resize(xmp - 2);
  EXPECT_EQ(ChoosePsdVersion(edge), PsdVersion::Psd);
  EXPECT_STREQ(PsdExtension(PsdVersion::Psd), ".psd");
  EXPECT_STREQ(PsdExtension(PsdVersion::Psb), ".psb");
}

TEST(PsdWriterChoice, RawFilesHaveTheSizeAnnounced) {
  TempDir dir;
  for (PsdVersion v : {PsdVersion::Psd, PsdVersion::Psb}) {
    // 33 bytes of ICC data are odd, so the announced size must include the pad byte as well.
    PsdWriteSpec spec = Spec(17, 5, 16, PsdCompression::Raw, v);
    spec.Resources = {{kResIccProfile, Bytes(33, 7)}};
    ASSERT_TRUE(
        WritePsdFile(dir.File("s.psd"), spec, MakePixels(17, 5, 3, 16)));
    // For raw files, PsdFileBytes must equal the number of bytes actually written, in both
    // versions.
    EXPECT_EQ(std::uint64_t(test::ReadBytes(dir.File("s.psd")).size()),
              PsdFileBytes(spec, v));
  }
}

TEST(PsdWriterFailures, NothingIsLeftOfAFileThatCannotBeCompleted) {
  TempDir dir;
  const std::string path = dir.File("f.psd");
  const Bytes pixels = MakePixels(8, 4, 3, 8);
  for (PsdCompression comp : {PsdCompression::Raw, PsdCompression::Rle}) {
    {
      // Too few rows.
      PsdWriter writer;
      // Three rows of four: Finish must refuse the file and remove what was written.
      ASSERT_TRUE(writer.Create(path, Spec(8, 4, 8, comp)));
      for (std::uint32_t y = 0; y < 3; ++y)
        ASSERT_TRUE(writer.WriteRow(&pixels[y * writer.RowBytes()]));
      EXPECT_FALSE(writer.Finish());
      EXPECT_FALSE(std::filesystem::exists(path));
    }
    {
      // Abandoned: the destructor removes it.
      PsdWriter writer;
      ASSERT_TRUE(writer.Create(path, Spec(8, 4, 8, comp)));
      ASSERT_TRUE(writer.WriteRow(pixels.data()));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    {
      // One row too many is refused; the file stays good.
      PsdWriter writer;
      // After the refused fifth row the writer is still usable: Finish succeeds and the file reads
      // back as the four rows written.
      ASSERT_TRUE(writer.Create(path, Spec(8, 4, 8, comp)));
      for (std::uint32_t y = 0; y < 4; ++y)
        ASSERT_TRUE(writer.WriteRow(&pixels[y * writer.RowBytes()]));
      EXPECT_FALSE(writer.WriteRow(pixels.data()));
      EXPECT_TRUE(writer.Finish());
      EXPECT_EQ(ReadPsdFile(path), pixels);
    }
  }
  // Specs that cannot be written create nothing.
  PsdWriter writer;
  // Zero width, a 12-bit depth, a PSD forced past 30000 wide and a width past 300000: Create
  // refuses each, and the last check shows it creates nothing at the path.
  EXPECT_FALSE(writer.Create(path + "x", Spec(0, 4, 8)));
  EXPECT_FALSE(writer.Create(path + "x", Spec(4, 4, 12)));
  EXPECT_FALSE(writer.Create(
      path + "x", Spec(30001, 4, 8, PsdCompression::Raw, PsdVersion::Psd)));
  EXPECT_FALSE(writer.Create(path + "x", Spec(300001, 4, 8)));
  EXPECT_FALSE(std::filesystem::exists(path + "x"));
  // Create also fails when the folder does not exist.
  EXPECT_FALSE(writer.Create(dir.File("no/such/folder.psd"), Spec(4, 4, 8)));

  // The spill files of an RLE writer leave nothing in the folder.
  ASSERT_TRUE(WritePsdFile(path, Spec(8, 4, 8, PsdCompression::Rle), pixels));
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST(PsdWriterFailures, AFileThatCannotGrowIsReportedAndRemoved) {
  // The file size limit of a child process stands in for a full disk: a
  // write past it fails as on a full volume.
  TempDir dir;
  const Bytes pixels = RunnyPixels(200, 100, 3, 8);
  for (PsdCompression comp : {PsdCompression::Raw, PsdCompression::Rle}) {
    const std::string path = dir.File("big.psd");
    // EXPECT_EXIT runs the block in a child process, so the size limit and the ignored signal
    // never reach the test process.
    EXPECT_EXIT(
        {
          std::signal(SIGXFSZ, SIG_IGN);
          struct rlimit limit {};
          limit.rlim_cur = limit.rlim_max = 20000;
          setrlimit(RLIMIT_FSIZE, &limit);
          PsdWriter writer;
          bool ok = writer.Create(path, Spec(200, 100, 8, comp));
          for (std::uint32_t y = 0; ok && y < 100; ++y)
            ok = writer.WriteRow(&pixels[y * writer.RowBytes()]);
          ok = ok && writer.Finish();
          std::_Exit(!ok && !std::filesystem::exists(path) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// ---------------------------------------------------------------- Refusals

TEST(PsdRefusals, EachHasItsMessage) {
  // 60 bytes of 9 are the raw composite of the default 5 x 4 three-channel 8-bit image.
  const Bytes planes8(5 * 4 * 3, 9);
  auto rgb = [&] {
    HandPsd p;
    p.Composite = planes8;
    return p;
  };
  Bytes noMerged, merged, truncatedInfo;
  PutResource(noMerged, kResVersionInfo, MakeVersionInfoData(false));
  PutResource(merged, kResVersionInfo, MakeVersionInfoData(true));
  {
    Bytes data = MakeVersionInfoData(false);
    data.resize(data.size() - 1);  // the file version cut short
    PutResource(truncatedInfo, kResVersionInfo, data);
  }
  struct Case {
    const char* What;
    HandPsd File;
    PsdOpenResult Want;
    const char* Message;
  };
  std::vector<Case> cases;
  // Each case starts from the valid file and changes only what its lambda sets, so each outcome
  // can be traced to a single field.
  auto add = [&](const char* what, auto change, PsdOpenResult want,
                 const char* message) {
    HandPsd p = rgb();
    change(p);
    cases.push_back({what, p, want, message});
  };
  add(
      "rgb", [](HandPsd&) {}, PsdOpenResult::Ok, "");
  add(
      "greyscale",
      [](HandPsd& p) {
        p.Mode = 1;
        p.Channels = 1;
      },
      PsdOpenResult::Ok, "");
  add(
      "cmyk",
      [](HandPsd& p) {
        p.Mode = 4;
        p.Channels = 4;
      },
      PsdOpenResult::Ok, "");
  add(
      "indexed with a palette",
      [](HandPsd& p) {
        p.Mode = 2;
        p.Channels = 1;
        // 768 bytes hold a palette of 256 RGB entries; without it, indexed mode is counted as
        // damaged rather than unsupported.
        p.ColorData.assign(768, 1);
      },
      PsdOpenResult::Ok, "");
  add(
      "indexed without its palette",
      [](HandPsd& p) {
        p.Mode = 2;
        p.Channels = 1;
      },
      PsdOpenResult::Damaged, "Read file error");
  add(
      "bitmap",
      [](HandPsd& p) {
        p.Mode = 0;
        p.Depth = 1;
        p.Channels = 1;
      },
      PsdOpenResult::Ok, "");
  add(
      "multichannel", [](HandPsd& p) { p.Mode = 7; },
      PsdOpenResult::ModeNotSupported,
      "The image holds multichannel pixels without a colour meaning");
  add(
      "lab", [](HandPsd& p) { p.Mode = 9; }, PsdOpenResult::ModeNotSupported,
      "The image holds Lab colours");
  add(
      "1 bit rgb", [](HandPsd& p) { p.Depth = 1; },
      PsdOpenResult::DepthNotSupported, "The image holds 1-bit RGB samples");
  add(
      "32-bit cmyk",
      [](HandPsd& p) {
        p.Mode = 4;
        p.Channels = 4;
        p.Depth = 32;
      },
      PsdOpenResult::DepthNotSupported, "The image holds 32-bit CMYK samples");
  // 32-bit RGB opens, while 1-bit RGB and 32-bit CMYK are refused by depth, with messages that
  // name both depth and mode.
  add(
      "32 bits", [](HandPsd& p) { p.Depth = 32; }, PsdOpenResult::Ok, "");
  add(
      "zip", [](HandPsd& p) { p.Compression = 2; },
      PsdOpenResult::CompressionNotSupported,
      "The image compression is not supported");
  add(
      "zip with prediction", [](HandPsd& p) { p.Compression = 3; },
      PsdOpenResult::CompressionNotSupported,
      "The image compression is not supported");
  add(
      "unknown compression", [](HandPsd& p) { p.Compression = 9; },
      PsdOpenResult::CompressionNotSupported,
      "The image compression is not supported");
  add(
      "no merged image", [&](HandPsd& p) { p.ResourceSection = noMerged; },
      PsdOpenResult::NoMergedImage,
      "The file holds no merged image: save it with maximum compatibility");
  add(
      "merged image", [&](HandPsd& p) { p.ResourceSection = merged; },
      PsdOpenResult::Ok, "");
  add(
      "version information missing a field is ignored",
      [&](HandPsd& p) { p.ResourceSection = truncatedInfo; }, PsdOpenResult::Ok,
      "");
  add(
      "zero width", [](HandPsd& p) { p.Width = 0; }, PsdOpenResult::ZeroSize,
      "Height or Width = 0");
  add(
      "zero height", [](HandPsd& p) { p.Height = 0; }, PsdOpenResult::ZeroSize,
      "Height or Width = 0");
  // A side past 30000 in a PSD, or past 300000 in a PSB, makes the file damaged, not merely
  // unsupported.
  add(
      "psd beyond 30000", [](HandPsd& p) { p.Width = 30001; },
      PsdOpenResult::Damaged, "Read file error");
  add(
      "psb beyond 300000",
      [](HandPsd& p) {
        p.Version = 2;
        p.Height = 300001;
      },
      PsdOpenResult::Damaged, "Read file error");
  // Two channels are too few for RGB, and 57 is one more than the 56 that the huge-claims cases
  // open.
  add(
      "two channels", [](HandPsd& p) { p.Channels = 2; },
      PsdOpenResult::Damaged, "Read file error");
  add(
      "57 channels", [](HandPsd& p) { p.Channels = 57; },
      PsdOpenResult::Damaged, "Read file error");
  add(
      "version 3", [](HandPsd& p) { p.Version = 3; }, PsdOpenResult::NotPsd,
      "");

  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.File("h.psd");
    WriteBytes(path, c.File.Build());
    PsdReader reader;
    EXPECT_EQ(reader.Open(path), c.Want) << c.What;
    // PsdOpenMessage also takes the reader's Info, since some messages name the mode and depth
    // read from the header; results without a message give an empty string.
    EXPECT_EQ(PsdOpenMessage(c.Want, reader.Info()), c.Message) << c.What;
    // A refused file leaves the reader closed, and only Ok opens it.
    EXPECT_EQ(reader.IsOpen(), c.Want == PsdOpenResult::Ok) << c.What;
  }
}

TEST(PsdRefusals, RefusedFilesStillTellTheirFacts) {
  TempDir dir;
  HandPsd p;
  // Mode 9 is refused, yet Info must still hold the header's size, depth, channel count and mode.
  p.Mode = 9;
  p.Channels = 5;
  p.Width = 640;
  p.Height = 480;
  p.Depth = 16;
  WriteBytes(dir.File("c.psd"), p.Build());
  PsdReader reader;
  ASSERT_EQ(reader.Open(dir.File("c.psd")), PsdOpenResult::ModeNotSupported);
  EXPECT_EQ(reader.Info().Width, 640u);
  EXPECT_EQ(reader.Info().Height, 480u);
  EXPECT_EQ(reader.Info().Depth, 16);
  EXPECT_EQ(reader.Info().Channels, 5);
  EXPECT_EQ(reader.Info().ColorMode, 9);
}

// ----------------------------------------------------------- Extra channels

TEST(PsdChannels, AFourthChannelIsAlphaOnlyWhenMarkedAsMergedTransparency) {
  TempDir dir;
  const std::uint32_t w = 7, h = 3;
  struct Case {
    const char* What;
    int Channels;
    int Bits;
    bool Psb;
    // Builds the layer section (the content after its length).
    Bytes Layers;
    bool Alpha;
  };
  // Builds a tagged block: signature, 4-character key, length (8 bytes when longLength, as the
  // PSB's Lr16 block uses), then the data. No padding is added, and every data size used here is
  // even.
  auto tagged = [](const char* key, const Bytes& data, bool longLength) {
    Bytes s;
    PutText(s, "8BIM");
    PutText(s, key);
    if (longLength)
      Put64(s, data.size());
    else
      Put32(s, static_cast<std::uint32_t>(data.size()));
    s.insert(s.end(), data.begin(), data.end());
    return s;
  };
  // An empty layer info and an empty global mask, followed by the tagged blocks, which is where
  // the reader must look for Lr16 and Mtrn.
  auto globalBlocks = [&](const Bytes& blocks, bool psb) {
    Bytes s;
    if (psb)
      Put64(s, 0);
    else
      Put32(s, 0);  // empty layer info
    Put32(s, 0);    // empty global layer mask
    s.insert(s.end(), blocks.begin(), blocks.end());
    return s;
  };
  Bytes negative;
  Put16(negative, 0xFFFF);  // -1 layers
  Bytes positive;
  Put16(positive, 1);
  // Alpha is expected from a negative layer count, whether in layer info or in an Lr16 block, or
  // from an Mtrn block, which follows an unrelated Patt block the reader must skip. A positive
  // count, no section, or only three channels give none.
  const Case cases[] = {
      {"no layer section", 4, 8, false, {}, false},
      {"negative layer count", 4, 8, false, LayerCountSection(-1, false), true},
      {"positive layer count", 4, 8, false, LayerCountSection(1, false), false},
      {"negative count, psb", 4, 16, true, LayerCountSection(-2, true), true},
      {"five channels: the fourth is alpha, the fifth ignored", 5, 8, false,
       LayerCountSection(-1, false), true},
      {"five channels, no transparency", 5, 16, false, {}, false},
      {"16-bit layers block with a negative count", 4, 16, false,
       globalBlocks(tagged("Lr16", negative, false), false), true},
      {"16-bit layers block, psb", 4, 16, true,
       globalBlocks(tagged("Lr16", negative, true), true), true},
      {"layers block with a positive count", 4, 16, false,
       globalBlocks(tagged("Lr16", positive, false), false), false},
      {"merged transparency block", 4, 8, false,
       globalBlocks(Joined({tagged("Patt", Bytes(6, 0), false),
                            tagged("Mtrn", Bytes(4, 0), false)}),
                    false),
       true},
      {"three channels and a negative count", 3, 8, false,
       LayerCountSection(-1, false), false},
  };
  for (const Case& c : cases) {
    for (bool rle : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c.What << " rle " << rle);
      const Bytes pixels = RunnyPixels(w, h, c.Channels, c.Bits);
      const auto planes = Planes(pixels, w, h, c.Channels, c.Bits);
      HandPsd p;
      p.Version = c.Psb ? 2 : 1;
      p.Channels = static_cast<std::uint16_t>(c.Channels);
      p.Width = w;
      p.Height = h;
      p.Depth = static_cast<std::uint16_t>(c.Bits);
      p.LayerSection = c.Layers;
      p.Compression = rle ? 1 : 0;
      // Both forms come from the same planes, so the raw and RLE versions of each case must read
      // back the same.
      p.Composite =
          rle ? RleComposite(planes, w, h, c.Bits, c.Psb) : Joined(planes);
      WriteBytes(dir.File("a.psd"), p.Build());
      PsdInfo info;
      const Bytes got = ReadPsdFile(dir.File("a.psd"), &info);
      EXPECT_EQ(info.MergedAlpha, c.Alpha);
      // A fifth channel is dropped even when the fourth is alpha, so a returned pixel has at most
      // four samples.
      const int kept = c.Alpha ? 4 : 3;
      EXPECT_EQ(info.RowChannels(), kept);
      Bytes want;
      const int bps = c.Bits / 8;
      // For each pixel, copies the first kept samples of the source, dropping any channel beyond
      // them.
      for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
        want.insert(want.end(), &pixels[i * c.Channels * bps],
                    &pixels[i * c.Channels * bps] + kept * bps);
      // Rows with alpha are expected as unblended from white; other rows as stored.
      EXPECT_EQ(got, c.Alpha ? Unblended(want, 4, c.Bits) : want);
    }
  }
}

// ------------------------------------------------- Damaged and hostile files

TEST(PsdDamage, TruncatedFilesFailAtTheRowWhereTheyEnd) {
  TempDir dir;
  const std::uint32_t w = 13, h = 7;
  const Bytes pixels = RunnyPixels(w, h, 3, 8);
  for (PsdCompression comp : {PsdCompression::Raw, PsdCompression::Rle}) {
    const std::string full = dir.File("full.psd");
    ASSERT_TRUE(WritePsdFile(full, Spec(w, h, 8, comp), pixels));
    const Bytes bytes = ReadBytes(full);
    PsdReader reader;
    struct Cut {
      const char* What;
      std::uint64_t Keep;
      std::uint32_t FirstBad;
    };
    const std::uint64_t rowsStart =
        bytes.size() - (comp == PsdCompression::Raw ? 3 * w * h : 0);
    std::vector<Cut> cuts = {
        {"last byte", bytes.size() - 1, h - 1},
    };
    if (comp == PsdCompression::Raw) {
      // Row y needs row y of every channel: without channel 2 no row
      // reads; with its first five rows, five rows do.
      cuts.push_back({"channel 2 missing", rowsStart + 2 * w * h, 0});
      cuts.push_back(
          {"channel 2 ends after row 4", rowsStart + 2 * w * h + 5 * w, 5});
    }
    for (const Cut& cut : cuts) {
      const std::string path = dir.File("cut.psd");
      WriteBytes(path, Bytes(bytes.begin(), bytes.begin() + cut.Keep));
      ASSERT_EQ(reader.Open(path), PsdOpenResult::Ok) << cut.What;
      EXPECT_EQ(FirstFailingRow(reader), cut.FirstBad) << cut.What;
      // The rows before are good.
      Bytes row(reader.Info().RowBytes());
      for (std::uint32_t y = 0; y < cut.FirstBad; ++y) {
        ASSERT_TRUE(reader.ReadRow(y, row.data()));
        EXPECT_TRUE(std::equal(row.begin(), row.end(), &pixels[y * 3 * w]));
      }
    }
  }
  // Cut before the composite: refused as damaged.
  const std::string full = dir.File("full.psd");
  ASSERT_TRUE(WritePsdFile(full, Spec(w, h, 8), pixels));
  const Bytes bytes = ReadBytes(full);
  // 20 lies inside the 26-byte header, 26 is its end, 29 falls within the colour-data length, and
  // 40 and 100 lie further on, still before the composite.
  for (std::uint64_t keep : {20u, 26u, 29u, 40u, 100u}) {
    WriteBytes(dir.File("cut.psd"), Bytes(bytes.begin(), bytes.begin() + keep));
    PsdReader reader;
    EXPECT_EQ(reader.Open(dir.File("cut.psd")), PsdOpenResult::Damaged) << keep;
  }
}

// Bytes the allocator hands out at the moment: what a reader holds.
std::size_t HeapInUse() {
  // mallinfo2 is glibc's. uordblks counts bytes in use on the heap and hblkhd bytes in blocks
  // taken by mmap, where large allocations go, so their sum covers both.
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(PsdDamage, HostileRleTablesFailTheirRows) {
  TempDir dir;
  const std::uint32_t w = 6, h = 4;
  const Bytes pixels = RunnyPixels(w, h, 3, 8);
  const auto planes = Planes(pixels, w, h, 3, 8);
  const Bytes good = RleComposite(planes, w, h, 8, false);
  // 3 channels x h rows x 2-byte PSD counts: 24 bytes of table before the first coded row.
  const std::size_t table = 3 * h * 2;
  // Reads count i as a big-endian 16-bit value, two bytes per entry.
  auto count = [&](const Bytes& c, std::size_t i) {
    return std::size_t(c[2 * i]) << 8 | c[2 * i + 1];
  };
  struct Case {
    const char* What;
    Bytes Composite;
    std::uint32_t FirstBad;
  };
  std::vector<Case> cases;
  {
    // Row 2 of channel 0 claims a count past the file's end: every later
    // row, row 0 of the other channels among them, moves past it.
    Bytes c = good;
    // Count 2 is row 2 of channel 0. At 0xFFF0 = 65520 bytes, every later row lies past the end of
    // this small file, and row 0 of channels 1 and 2 is among them.
    c[2 * 2] = 0xFF;
    c[2 * 2 + 1] = 0xF0;
    cases.push_back({"count of channel 0 past the end", c, 0});
    // The same for the last row of the last channel.
    c = good;
    // table - 2 is the high byte of the last count, row h-1 of channel 2. Setting it to 0xFF moves
    // only that row past the end, since no row follows it.
    c[table - 2] = 0xFF;
    cases.push_back({"count of the last row past the end", c, h - 1});
  }
  {
    // Row 1 of channel 2 one byte longer: it takes the next row's first
    // code byte, which decodes to more than the row.
    Bytes c = good;
    // Index 2h + 1 is row 1 of channel 2. Its count grows by one byte, which shifts where every
    // later row starts.
    const std::size_t i = 2 * h + 1;
    const std::size_t n = count(c, i) + 1;
    c[2 * i] = static_cast<std::uint8_t>(n >> 8);
    c[2 * i + 1] = static_cast<std::uint8_t>(n);
    cases.push_back({"row decoding to more", c, 1});
  }
  {
    // Row 3 of channel 2 one byte shorter: the row comes out short.
    Bytes c = good;
    const std::size_t i = 2 * h + 3;
    const std::size_t n = count(c, i) - 1;
    c[2 * i] = static_cast<std::uint8_t>(n >> 8);
    c[2 * i + 1] = static_cast<std::uint8_t>(n);
    // Row 3 of channel 2 is the last coded row, so removing the final byte keeps the file's end in
    // line with the shortened count.
    c.pop_back();
    cases.push_back({"row decoding to less", c, 3});
  }
  {
    // A literal header claiming more bytes than the row has.
    Bytes c(good.begin(), good.begin() + table);
    // Every count says 2 and each row's code is {100, 1}: a literal header asking for 101 bytes,
    // in a row of 6 and with one byte after it.
    for (std::size_t i = 0; i < 3 * h; ++i) {
      c[2 * i] = 0;
      c[2 * i + 1] = 2;
    }
    for (std::size_t i = 0; i < 3 * h; ++i) c.insert(c.end(), {100, 1});
    cases.push_back({"literal longer than the row", c, 0});
  }
  {
    Bytes c(good.begin(), good.begin() + table);
    // All counts 0 give empty codes, which UnpackBitsRow refuses, as the PackBits cases show.
    for (std::size_t i = 0; i < table; ++i) c[i] = 0;
    cases.push_back({"every count 0", c, 0});
  }
  // Three bytes short of the 24-byte table and no rows follow; the file opens, but no row reads.
  cases.push_back(
      {"table cut short", Bytes(good.begin(), good.begin() + table - 3), 0});
  for (const Case& c : cases) {
    HandPsd p;
    p.Width = w;
    p.Height = h;
    p.Compression = 1;
    p.Composite = c.Composite;
    WriteBytes(dir.File("t.psd"), p.Build());
    PsdReader reader;
    // All the damage lies in the composite, so Open succeeds and ReadRow is what must refuse.
    ASSERT_EQ(reader.Open(dir.File("t.psd")), PsdOpenResult::Ok) << c.What;
    EXPECT_EQ(FirstFailingRow(reader), c.FirstBad) << c.What;
  }
}

TEST(PsdDamage, HugeClaimsCostNoMemory) {
  // Headers claiming the largest images over a few hundred bytes: the
  // reader holds only what the file's size and one row justify.
  TempDir dir;
  struct Case {
    const char* What;
    HandPsd File;
  };
  std::vector<Case> cases;
  // Four headers at the largest sides, with 56 channels at 16 bits and only 300 bytes of 0x81 as
  // composite. Raw rows run past the file's end at once, and an RLE table for that many rows would
  // need far more than 300 bytes.
  for (std::uint16_t comp : {0, 1})
    for (std::uint16_t version : {1, 2}) {
      HandPsd p;
      p.Version = version;
      p.Width = version == 2 ? 300000 : 30000;
      p.Height = p.Width;
      p.Channels = 56;
      p.Depth = 16;
      p.Compression = comp;
      p.Composite = Bytes(300, 0x81);
      cases.push_back({comp ? "rle" : "raw", p});
    }
  {
    // An RLE table that fits the file and claims rows far past it.
    HandPsd p;
    p.Width = 30000;
    p.Height = 30000;
    p.Depth = 16;
    p.Compression = 1;
    // 3 x 30000 counts of 0xFFFF in 180000 bytes: the table is complete for the default three
    // channels, but the 65535-byte rows it announces are absent.
    p.Composite = Bytes(3 * 30000 * 2, 0xFF);
    cases.push_back({"fitting table of long rows", p});
  }
  {
    // Resource and layer section lengths past the end.
    HandPsd p;
    p.ResourceSection = Bytes(12, 0);
    Bytes b = p.Build();
    // With no colour data, bytes 30 to 33 are the resource section's length; 0xFFFFFFFF runs past
    // the end of the file.
    b[30] = b[31] = b[32] = b[33] = 0xFF;
    WriteBytes(dir.File("res.psd"), b);
    PsdReader reader;
    EXPECT_EQ(reader.Open(dir.File("res.psd")), PsdOpenResult::Damaged);
    HandPsd q;
    q.Version = 2;
    q.LayerSection = Bytes(8, 0xFF);  // the 16-bit count block, garbage
    b = q.Build();
    // In the PSB, bytes 34 to 41 follow the empty resource section's 4-byte length and hold the
    // 8-byte layer section length. Filled with 0x7F, the length is positive and far past the file.
    for (int i = 0; i < 8; ++i) b[34 + i] = 0x7F;
    WriteBytes(dir.File("lay.psb"), b);
    EXPECT_EQ(reader.Open(dir.File("lay.psb")), PsdOpenResult::Damaged);
  }
  for (const Case& c : cases) {
    WriteBytes(dir.File("huge.psd"), c.File.Build());
    // Measured before Open and after the row reads, while the reader is still alive, so buffers it
    // holds are counted.
    const std::size_t before = HeapInUse();
    PsdReader reader;
    ASSERT_EQ(reader.Open(dir.File("huge.psd")), PsdOpenResult::Ok) << c.What;
    EXPECT_EQ(FirstFailingRow(reader), 0u) << c.What;
    // One row of one channel (600 KB at most) plus what the file holds.
    EXPECT_LT(HeapInUse() - before, std::size_t{2} << 20) << c.What;
  }
}

// --------------------------------------------------- Independent programs

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Returns std::system's status as it is; callers compare it with 0, which a command exiting with 0
// gives.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// A Python that has psd-tools, or empty.
const std::string& PsdToolsPython() {
  // Computed once per process: the first Python that imports both psd_tools and numpy, or an empty
  // string so that the oracle tests skip.
  static const std::string found = [] {
    for (const char* py : {"/usr/bin/python3", "python3"})
      if (Shell(std::string(py) +
                " -c 'import psd_tools, numpy' >/dev/null 2>&1") == 0)
        return std::string(py);
    return std::string();
  }();
  return found;
}

// ImageMagick's convert, or empty (a stand-in of the same name that is not
// ImageMagick does not count).
const std::string& Convert() {
  // Computed once: the first candidate that is executable and whose -version output has a line
  // starting with ImageMagick's version header, or an empty string.
  static const std::string found = [] {
    for (const char* c :
         {"/usr/bin/convert", "/usr/bin/convert-im6.q16", "/usr/bin/magick"})
      if (access(c, X_OK) == 0 &&
          Shell(std::string(c) +
                " -version 2>/dev/null | grep -q '^Version: ImageMagick'") == 0)
        return std::string(c);
    return std::string();
  }();
  return found;
}

// Writes a small ICC-shaped profile: ImageMagick attaches it as it is.
Bytes SmallProfile() {
  // 128 bytes of fixed header fields, zero-filled by resize between them, then a 4-byte tag count,
  // 132 bytes in all. The same bytes must come back unchanged through every oracle.
  Bytes p;
  Put32(p, 132);
  PutText(p, "none");
  Put32(p, 0x02100000);
  PutText(p, "mntrRGB XYZ ");
  p.resize(36, 0);
  PutText(p, "acspAPPL");
  p.resize(128, 0);
  Put32(p, 0);  // no tags
  return p;
}

// psd-tools reads a file: header facts on one line, the decoded planes of
// the composite, and for 8 bits its own RGB picture of it.
const char* kPsdToolsRead = R"(
import sys
from psd_tools import PSDImage
from psd_tools.constants import Resource
p = PSDImage.open(sys.argv[1])
h = p._record.header
open(sys.argv[2], 'wb').write(b''.join(p._record.image_data.get_data(h)))
if h.depth == 8:
    open(sys.argv[3], 'wb').write(p.topil().convert('RGB').tobytes())
icc = p.image_resources.get_data(Resource.ICC_PROFILE) or b''
open(sys.argv[4], 'wb').write(icc)
print(h.version, h.width, h.height, h.depth, h.channels, int(p._record.image_data.compression))
)";

// psd-tools writes a file from planes.
const char* kPsdToolsWrite = R"(
import sys
from psd_tools.psd import PSD
from psd_tools.psd.header import FileHeader
from psd_tools.psd.image_data import ImageData
from psd_tools.psd.image_resources import ImageResources, ImageResource
from psd_tools.constants import ColorMode, Compression, Resource
out, version, w, h, depth, comp, planes, icc = sys.argv[1:]
header = FileHeader(version=int(version), channels=3, height=int(h),
                    width=int(w), depth=int(depth), color_mode=ColorMode.RGB)
data = open(planes, 'rb').read()
n = len(data) // 3
res = ImageResources.new()
res[Resource.ICC_PROFILE] = ImageResource(key=Resource.ICC_PROFILE,
                                          data=open(icc, 'rb').read())
img = ImageData(compression=Compression(int(comp)))
img.set_data([data[i * n:(i + 1) * n] for i in range(3)], header)
with open(out, 'wb') as f:
    PSD(header=header, image_resources=res, image_data=img).write(f)
)";

// Reads a whole file as text, for psd-tools' facts line and for convert's error output shown on
// failure.
std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(PsdOracles, PsdToolsReadsOurFiles) {
  const std::string& py = PsdToolsPython();
  if (py.empty()) GTEST_SKIP() << "psd-tools (python3-psd-tools) is missing";
  TempDir dir;
  const std::string script = dir.File("read.py");
  // The script goes into the temporary folder. It is run with the file and three output paths, and
  // its printed line is redirected into facts.
  WriteBytes(script,
             Bytes(kPsdToolsRead, kPsdToolsRead + std::strlen(kPsdToolsRead)));
  const Bytes profile = SmallProfile();
  for (int bits : {8, 16})
    for (PsdCompression comp : {PsdCompression::Raw, PsdCompression::Rle})
      for (PsdVersion version : {PsdVersion::Psd, PsdVersion::Psb}) {
        SCOPED_TRACE(::testing::Message()
                     << "bits " << bits << " rle "
                     << (comp == PsdCompression::Rle) << " psb "
                     << (version == PsdVersion::Psb));
        const std::uint32_t w = 131, h = 9;
        const Bytes pixels = RunnyPixels(w, h, 3, bits);
        PsdWriteSpec spec = Spec(w, h, bits, comp, version);
        spec.Resources = {{kResIccProfile, profile}};
        const std::string path = dir.File("ours.psd");
        ASSERT_TRUE(WritePsdFile(path, spec, pixels));
        ASSERT_EQ(Shell(py + " " + Quote(script) + " " + Quote(path) + " " +
                        Quote(dir.File("planes")) + " " +
                        Quote(dir.File("pil")) + " " + Quote(dir.File("icc")) +
                        " > " + Quote(dir.File("facts"))),
                  0);
        std::ostringstream facts;
        // The enum values cast to int must equal the version (1 or 2) and compression (0 or 1)
        // numbers that psd-tools prints from the header and image data.
        facts << static_cast<int>(version) << " " << w << " " << h << " "
              << bits << " 3 " << static_cast<int>(comp) << "\n";
        EXPECT_EQ(ReadText(dir.File("facts")), facts.str());
        // psd-tools returns the decoded planes, which must equal the big-endian planes of the
        // source pixels.
        EXPECT_EQ(ReadBytes(dir.File("planes")),
                  Joined(Planes(pixels, w, h, 3, bits)));
        // The script writes its RGB picture only at 8 bits, so only then is there a file to
        // compare.
        if (bits == 8) {
          EXPECT_EQ(ReadBytes(dir.File("pil")), pixels);
        }
        // The ICC block must come back exactly as written, even with an odd length or padding.
        EXPECT_EQ(ReadBytes(dir.File("icc")), profile);
      }
}

TEST(PsdOracles, ImageMagickReadsOurFiles) {
  const std::string& convert = Convert();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick is missing";
  TempDir dir;
  for (int bits : {8, 16})
    for (PsdCompression comp : {PsdCompression::Raw, PsdCompression::Rle})
      for (PsdVersion version : {PsdVersion::Psd, PsdVersion::Psb}) {
        SCOPED_TRACE(::testing::Message()
                     << "bits " << bits << " rle "
                     << (comp == PsdCompression::Rle) << " psb "
                     << (version == PsdVersion::Psb));
        const std::uint32_t w = 131, h = 9;
        const Bytes pixels = RunnyPixels(w, h, 3, bits);
        // Named with the version's extension.
        const std::string path =
            dir.File(std::string("ours") + PsdExtension(version));
        ASSERT_TRUE(
            WritePsdFile(path, Spec(w, h, bits, comp, version), pixels));
        // [0] is the composite; raw RGB out, 16-bit least significant first.
        ASSERT_EQ(Shell(convert + " " + Quote(path + "[0]") + " -depth " +
                        std::to_string(bits) +
                        " -endian LSB rgb:" + Quote(dir.File("out.rgb")) +
                        " 2>" + Quote(dir.File("err"))),
                  0)
            << ReadText(dir.File("err"));
        // The raw RGB output has the same interleaved, least-significant-first layout as the
        // source pixels, so a byte comparison suffices.
        EXPECT_EQ(ReadBytes(dir.File("out.rgb")), pixels);
      }
}

TEST(PsdOracles, WeReadFilesOfPsdTools) {
  const std::string& py = PsdToolsPython();
  if (py.empty()) GTEST_SKIP() << "psd-tools (python3-psd-tools) is missing";
  TempDir dir;
  const std::string script = dir.File("write.py");
  WriteBytes(script, Bytes(kPsdToolsWrite,
                           kPsdToolsWrite + std::strlen(kPsdToolsWrite)));
  const Bytes profile = SmallProfile();
  WriteBytes(dir.File("p.icc"), profile);
  for (int bits : {8, 16})
    for (int comp : {0, 1})
      for (int version : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "bits " << bits << " rle " << comp
                                          << " psb " << (version == 2));
        const std::uint32_t w = 133, h = 11;
        const Bytes pixels = RunnyPixels(w, h, 3, bits);
        // The planes are passed joined; the script cuts them into three equal parts, one per
        // channel.
        WriteBytes(dir.File("planes"), Joined(Planes(pixels, w, h, 3, bits)));
        const std::string path = dir.File("theirs.psd");
        ASSERT_EQ(
            Shell(py + " " + Quote(script) + " " + Quote(path) + " " +
                  std::to_string(version) + " " + std::to_string(w) + " " +
                  std::to_string(h) + " " + std::to_string(bits) + " " +
                  std::to_string(comp) + " " + Quote(dir.File("planes")) + " " +
                  Quote(dir.File("p.icc"))),
            0);
        PsdReader reader;
        ASSERT_EQ(reader.Open(path), PsdOpenResult::Ok);
        // The numbers psd-tools was told to write must equal the enum values the reader reports.
        EXPECT_EQ(static_cast<int>(reader.Info().Version), version);
        EXPECT_EQ(static_cast<int>(reader.Info().Compression), comp);
        EXPECT_EQ(ReadAllRows(reader), pixels);
        ASSERT_NE(reader.Resource(kResIccProfile), nullptr);
        EXPECT_EQ(reader.Resource(kResIccProfile)->Data, profile);
      }
}

TEST(PsdOracles, WeReadFilesOfImageMagick) {
  const std::string& convert = Convert();
  if (convert.empty()) GTEST_SKIP() << "ImageMagick is missing";
  TempDir dir;
  const Bytes profile = SmallProfile();
  WriteBytes(dir.File("p.icc"), profile);
  for (int bits : {8, 16})
    for (const char* compress : {"None", "RLE"})
      for (bool psb : {false, true})
        for (int channels : {3, 4}) {
          SCOPED_TRACE(::testing::Message()
                       << "bits " << bits << " " << compress << " psb " << psb
                       << " channels " << channels);
          // With alpha, ImageMagick writes the image as a layer too and marks
          // the composite's fourth channel as its transparency.
          const std::uint32_t w = 133, h = 11;
          const Bytes pixels = RunnyPixels(w, h, channels, bits);
          WriteBytes(dir.File("in.rgb"), pixels);
          const std::string path = dir.File(psb ? "theirs.psb" : "theirs.psd");
          const std::string size = std::to_string(w) + "x" + std::to_string(h);
          // -size and -depth describe the raw input, -endian LSB matches RunnyPixels' byte order,
          // -profile attaches the ICC data, and the PSB: or PSD: prefix picks the output format
          // whatever the name. Errors go to err, which is shown on failure.
          ASSERT_EQ(Shell(convert + " -size " + size + " -depth " +
                          std::to_string(bits) + " -endian LSB " +
                          (channels == 4 ? "rgba:" : "rgb:") +
                          Quote(dir.File("in.rgb")) + " -profile " +
                          Quote(dir.File("p.icc")) + " -compress " + compress +
                          " " + (psb ? "PSB:" : "PSD:") + Quote(path) + " 2>" +
                          Quote(dir.File("err"))),
                    0)
              << ReadText(dir.File("err"));
          PsdReader reader;
          ASSERT_EQ(reader.Open(path), PsdOpenResult::Ok);
          EXPECT_EQ(reader.Info().Version,
                    psb ? PsdVersion::Psb : PsdVersion::Psd);
          EXPECT_EQ(reader.Info().Compression, std::strcmp(compress, "RLE") == 0
                                                   ? PsdCompression::Rle
                                                   : PsdCompression::Raw);
          // Only the four-channel input must be reported as merged alpha.
          EXPECT_EQ(reader.Info().MergedAlpha, channels == 4);
          // A composite with transparency is taken as blended onto white,
          // as psd-tools takes it, whoever wrote it.
          EXPECT_EQ(ReadAllRows(reader),
                    channels == 4 ? Unblended(pixels, 4, bits) : pixels);
          ASSERT_NE(reader.Resource(kResIccProfile), nullptr);
          EXPECT_EQ(reader.Resource(kResIccProfile)->Data, profile);
        }
}

}  // namespace
}  // namespace trelvi::psd
