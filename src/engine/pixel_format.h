#pragma once

// What one pixel of a row in memory is: its sample type, its colour model
// and whether an alpha sample follows the colour samples. Rows in memory
// are always in the machine's byte order, whatever the file's; each format
// unit turns its file's order into this one and back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace trelvi {

enum class SampleType : std::uint8_t {
  U8,   // unsigned, 0..255
  U16,  // unsigned, 0..65535
  F32,  // IEEE single precision; 0.0 black, 1.0 full scale (may pass it)
};

enum class ColorModel : std::uint8_t {
  Grey,  // one sample; 0 is black
  Rgb,   // red, green, blue
  Cmyk,  // cyan, magenta, yellow, black ink; 0 is no ink
};

struct PixelFormat {
  SampleType Sample = SampleType::U8;
  ColorModel Model = ColorModel::Rgb;
  bool Alpha = false;  // one more sample after the colour samples

  constexpr unsigned ColorChannels() const {
    return Model == ColorModel::Grey ? 1u : Model == ColorModel::Rgb ? 3u : 4u;
  }
  constexpr unsigned Channels() const {
    return ColorChannels() + (Alpha ? 1 : 0);
  }
  constexpr unsigned SampleBytes() const {
    return Sample == SampleType::U8 ? 1u : Sample == SampleType::U16 ? 2u : 4u;
  }
  constexpr unsigned Bits() const { return 8 * SampleBytes(); }
  constexpr unsigned PixelBytes() const { return Channels() * SampleBytes(); }

  friend constexpr bool operator==(const PixelFormat&,
                                   const PixelFormat&) = default;
};

inline constexpr PixelFormat kRgb8{SampleType::U8, ColorModel::Rgb, false};
inline constexpr PixelFormat kRgba8{SampleType::U8, ColorModel::Rgb, true};
inline constexpr PixelFormat kRgb16{SampleType::U16, ColorModel::Rgb, false};
inline constexpr PixelFormat kRgba16{SampleType::U16, ColorModel::Rgb, true};
inline constexpr PixelFormat kGrey8{SampleType::U8, ColorModel::Grey, false};
inline constexpr PixelFormat kGreyAlpha8{SampleType::U8, ColorModel::Grey,
                                         true};
inline constexpr PixelFormat kGrey16{SampleType::U16, ColorModel::Grey, false};
inline constexpr PixelFormat kGreyAlpha16{SampleType::U16, ColorModel::Grey,
                                          true};
inline constexpr PixelFormat kCmyk8{SampleType::U8, ColorModel::Cmyk, false};
inline constexpr PixelFormat kCmyk16{SampleType::U16, ColorModel::Cmyk, false};
inline constexpr PixelFormat kGreyF32{SampleType::F32, ColorModel::Grey, false};
inline constexpr PixelFormat kRgbF32{SampleType::F32, ColorModel::Rgb, false};

// The integer sample type of a depth: 8 or 16 bits; none for another.
std::optional<SampleType> IntegerSample(unsigned bits);

// RGB (3 channels) or RGBA (4) at 8 or 16 bits: the pixels of RAW, KRO and
// the colour TIFF and PSD files. None for any other combination.
std::optional<PixelFormat> RgbFormat(unsigned bits, unsigned channels);

// "RGB 8-bit", "grey + alpha 32-bit float": for messages and test names.
std::string FormatName(const PixelFormat& format);

// The pixel format an output gets when its writer takes `accepted` and the
// image is in `input`: the input's own when the writer takes it; otherwise
// the closest, judged first by the sample type (the same, then a wider one,
// then a narrower one), then by the colour model (the same, then RGB), then
// by alpha (kept or not as the input has it). None when accepted is empty.
std::optional<PixelFormat> ChooseOutputFormat(
    const PixelFormat& input, std::span<const PixelFormat> accepted);

}  // namespace trelvi
