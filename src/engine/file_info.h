#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/image_description.h"

namespace trelvi {

// Stored in one byte; the numbering is the one the rest of the program relies
// on.
enum class FileType : std::uint8_t {
  NV = 0,
  KRO4 = 1,
  RAW = 2,
  TIF = 3,
  PSD = 4,  // PSD and PSB alike
  JPEG = 5,
  PNG = 6
};

using PScanLine = std::uint8_t*;

// An image file: the image it holds, and what the window and the info
// command show of the file. Copying it copies the buffer pointer, never the
// buffer: only the engine that allocated a row buffer frees it.
struct TFileInfo : ImageDescription {
  std::string FileName;
  std::int64_t FileSize = 0;
  // The pixel format's depth, channel count and pixel size, as they are
  // shown; SetFormat keeps them in step with Format.
  std::uint8_t Bits = 0;
  std::uint8_t Channels = 0;
  std::uint8_t BytesPerPixel = 0;
  std::uint32_t ScanLineSize = 0;
  PScanLine ScanLine = nullptr;
  // Whether the file stores its samples least significant byte first. Rows
  // in memory are in the machine's order whatever the file's.
  bool IsLsb = false;
  FileType ImageType = FileType::NV;
  std::string ImageTypeDesc;
  bool ImageIsOk = false;

  void SetFormat(const PixelFormat& format) {
    Format = format;
    Bits = static_cast<std::uint8_t>(format.Bits());
    Channels = static_cast<std::uint8_t>(format.Channels());
    BytesPerPixel = static_cast<std::uint8_t>(format.PixelBytes());
  }
};

}  // namespace trelvi
