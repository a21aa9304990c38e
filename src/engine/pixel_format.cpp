/*
 * Picks and names the pixel format of an output's rows. ChooseOutputFormat scores each pixel
 * format a writer accepts against the input's, using SampleDistance and ModelDistance, and keeps
 * the lowest score. The other functions map a bit depth and channel count to an integer RGB
 * format, name a format for messages, and give an image's total pixel bytes.
 */
#include "engine/pixel_format.h"

#include <climits>

#include "engine/image_description.h"

namespace trelvi {

std::optional<SampleType> IntegerSample(unsigned bits) {
  if (bits == 8) return SampleType::U8;
  if (bits == 16) return SampleType::U16;
  return std::nullopt;
}

std::optional<PixelFormat> RgbFormat(unsigned bits, unsigned channels) {
  const std::optional<SampleType> sample = IntegerSample(bits);
  if (!sample || (channels != 3 && channels != 4)) return std::nullopt;
  return PixelFormat{*sample, ColorModel::Rgb, channels == 4};
}

std::string FormatName(const PixelFormat& f) {
  std::string name = f.Model == ColorModel::Grey  ? "grey"
                     : f.Model == ColorModel::Rgb ? "RGB"
                                                  : "CMYK";
  if (f.Alpha) name += f.Model == ColorModel::Rgb ? "A" : " + alpha";
  name += " " + std::to_string(f.Bits()) + "-bit";
  if (f.Sample == SampleType::F32) name += " float";
  return name;
}

namespace {

// How far a sample type is from the input's: the same, then wider ones
// (nothing is lost), nearest first, then narrower ones.
int SampleDistance(SampleType input, SampleType candidate) {
  const int in = static_cast<int>(input), c = static_cast<int>(candidate);
  // The distance uses the enum order U8, U16, F32. For a U16 input, F32 scores 1 and U8 scores 10
  // + 1 = 11, so any wider type beats any narrower one.
  return c >= in ? c - in : 10 + (in - c);
}

int ModelDistance(ColorModel input, ColorModel candidate) {
  if (candidate == input) return 0;
  return candidate == ColorModel::Rgb ? 1 : 2;
}

}  // namespace

std::optional<PixelFormat> ChooseOutputFormat(
    const PixelFormat& input, std::span<const PixelFormat> accepted) {
  std::optional<PixelFormat> best;
  int bestScore = INT_MAX;
  for (const PixelFormat& candidate : accepted) {
    // The sample distance is weighted by 100, and the model and alpha terms add at most 21, so the
    // sample type always decides first. For an RGB U16 input against {kRgb8, kRgba16}, kRgb8
    // scores 1100 and kRgba16 scores 1, so kRgba16 wins.
    const int score = SampleDistance(input.Sample, candidate.Sample) * 100 +
                      ModelDistance(input.Model, candidate.Model) * 10 +
                      (candidate.Alpha == input.Alpha ? 0 : 1);
    // The comparison is strict, so on a tie the candidate listed first in accepted is kept.
    if (score < bestScore) {
      bestScore = score;
      best = candidate;
    }
  }
  return best;
}

std::uint64_t ImageDescription::PixelBytes() const {
  const std::uint64_t pixels = std::uint64_t{Width} * Height;
  const std::uint64_t bpp = Format.PixelBytes();
  // The product saturates at UINT64_MAX rather than wrapping.
  if (bpp != 0 && pixels > UINT64_MAX / bpp) return UINT64_MAX;
  return pixels * bpp;
}

}  // namespace trelvi
