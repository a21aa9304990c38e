#pragma once

// Every conversion of pixels from one format to another goes through here:
// channels (alpha added or dropped, grey spread to RGB, ink turned into
// RGB), depth (8, 16 bits, float) and byte order (a file's against the
// machine's). A conversion
// that is not defined cannot be made: Between says so instead of handing
// out a converter that would leave the row untouched.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/pixel_format.h"

namespace trelvi {

// The byte order of the 16- and 32-bit samples on one side of a
// conversion: the machine's own (rows in memory), or the other one (the
// file of a format that stores them so).
enum class ByteOrder : std::uint8_t { Native, Swapped };

// The order of samples stored big-endian (most significant byte first),
// and little-endian, on this machine.
ByteOrder BigEndianOrder();
ByteOrder LittleEndianOrder();

class RowConverter {
 public:
  // The converter from rows of `from` (in fromOrder) to rows of `to` (in
  // toOrder); none when no such conversion is defined.
  static std::optional<RowConverter> Between(
      const PixelFormat& from, const PixelFormat& to,
      ByteOrder fromOrder = ByteOrder::Native,
      ByteOrder toOrder = ByteOrder::Native);

  // The same between rows in the machine's order, where CMYK that becomes
  // RGB goes through Little CMS from cmykProfile (the image's embedded
  // profile) to Little CMS's built-in sRGB, perceptual intent. Without a
  // profile, or with one that is no CMYK profile Little CMS reads, each
  // colour is (max - ink) x (max - black) / max, rounded, as common readers
  // show such files.
  static std::optional<RowConverter> Between(
      const PixelFormat& from, const PixelFormat& to,
      std::span<const std::uint8_t> cmykProfile);

  // Whether a conversion from `from` to `to` goes through a CMYK profile
  // when there is one: the output then carries no profile.
  static bool ConvertsInk(const PixelFormat& from, const PixelFormat& to);

  RowConverter(RowConverter&&) noexcept;
  RowConverter& operator=(RowConverter&&) noexcept;
  ~RowConverter();

  // Converts `pixels` pixels from src to dst. The two may be the same
  // place when both formats have the same pixel size; they must not
  // overlap otherwise.
  void Convert(const std::uint8_t* src, std::uint8_t* dst,
               std::size_t pixels) const;

  const PixelFormat& From() const { return from_; }
  const PixelFormat& To() const { return to_; }
  // True when the bytes are copied unchanged.
  bool IsCopy() const;

  // The steps of a conversion; opaque outside the converter.
  struct Plan;
  // Whether the conversion went through a colour profile.
  bool UsesProfile() const;

 private:
  RowConverter(const PixelFormat& from, const PixelFormat& to,
               std::unique_ptr<Plan> plan);

  PixelFormat from_, to_;
  std::unique_ptr<Plan> plan_;
};

}  // namespace trelvi
