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
  PNG = 6,
  PIX = 7  // the program's own files of any pixel type, never offered
};

using PScanLine = std::uint8_t*;

// What a file stores, as the info command and the window name it: the
// colour model its pixels are read into, or the palette or the one-bit
// image they were read from (delivered as RGB and as grey).
enum class StoredModel : std::uint8_t { Grey, Rgb, Cmyk, Palette, Bilevel };

// An image file: the image it holds, and what the window and the info
// command show of the file. Copying it copies the buffer pointer, never the
// buffer: only the engine that allocated a row buffer frees it.
struct TFileInfo : ImageDescription {
  std::string FileName;
  std::int64_t FileSize = 0;
  // The file's bits per sample and samples per pixel, as they are shown (a
  // half-float file has 16, a one-bit file 1), and the pixel size in memory.
  // SetFormat sets them from Format; a reader whose file stores its
  // samples otherwise sets Bits and Channels after it.
  std::uint8_t Bits = 0;
  std::uint8_t Channels = 0;
  std::uint8_t BytesPerPixel = 0;
  // What the file stores, as shown; SetFormat sets it from Format.
  StoredModel Stored = StoredModel::Rgb;
  bool StoredFloat = false;
  std::uint32_t ScanLineSize = 0;
  PScanLine ScanLine = nullptr;
  // Whether the file stores its samples least significant byte first. Rows
  // in memory are in the machine's order whatever the file's.
  bool IsLsb = false;
  // The resolutions the file holds: the image and its reduced copies (a
  // pyramidal TIFF's levels); 1 for a file holding only the image.
  std::uint32_t Levels = 1;
  // The rows are stored as they are, uncompressed, one after another: a row
  // costs its bytes alone to read, and any number of readers can read
  // different parts at once (RAW, KRO, PIX, and TIFF strips without
  // compression).
  bool PlainRows = false;
  FileType ImageType = FileType::NV;
  std::string ImageTypeDesc;
  bool ImageIsOk = false;

  void SetFormat(const PixelFormat& format) {
    Format = format;
    Bits = static_cast<std::uint8_t>(format.Bits());
    Channels = static_cast<std::uint8_t>(format.Channels());
    BytesPerPixel = static_cast<std::uint8_t>(format.PixelBytes());
    Stored = format.Model == ColorModel::Grey  ? StoredModel::Grey
             : format.Model == ColorModel::Rgb ? StoredModel::Rgb
                                               : StoredModel::Cmyk;
    StoredFloat = format.Sample == SampleType::F32;
  }
};

}  // namespace trelvi
