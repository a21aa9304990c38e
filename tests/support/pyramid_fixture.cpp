/*
 * Builds pyramidal TIFFs through ImageOutput from a PyramidSpec. It copies the spec's size, format
 * and tile settings over the Ptif defaults. It writes the rows from the spec or from PyramidPixels
 * top to bottom, then finishes the file. An optional pointer receives the writer's error, and
 * another receives the status messages.
 */
#include "support/pyramid_fixture.h"

#include <cmath>
#include <cstring>

#include "engine/image_output.h"
#include "support/fixtures.h"
#include "support/oracles.h"
#include "support/scripted_ui.h"

namespace trelvi::test {

std::vector<std::uint8_t> PyramidPixels(const PyramidSpec& s) {
  // Given pixels are returned unchanged, so their size must match Width, Height and Format.
  if (!s.Pixels.empty()) return s.Pixels;
  const int channels = static_cast<int>(s.Format.Channels());
  switch (s.Format.Sample) {
    case SampleType::U8:
      break;
    case SampleType::U16:
      return MakePixels(s.Width, s.Height, channels, 16);
    case SampleType::F32:
      break;
  }
  // The 8-bit values stay within 128 ± 110, that is 18..238, so no clamp is needed. At x = y = c =
  // 0 the value is 128 + 0 + 50 = 178.
  if (s.Format.Sample == SampleType::U8) {
    // Gradients and waves of some pixels, which JPEG keeps closely even
    // with its colour at half the resolution.
    std::vector<std::uint8_t> out(std::size_t{s.Width} * s.Height * channels);
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < s.Height; ++y)
      for (std::uint32_t x = 0; x < s.Width; ++x)
        for (int c = 0; c < channels; ++c)
          out[i++] = static_cast<std::uint8_t>(
              std::lround(128 + 60 * std::sin(0.045 * x + 1.3 * c) +
                          50 * std::cos(0.06 * y + 0.035 * x * (c + 1) / 3.0)));
    return out;
  }
  std::vector<std::uint8_t> out(std::size_t{s.Width} * s.Height * channels *
                                sizeof(float));
  std::size_t i = 0;
  for (std::uint32_t y = 0; y < s.Height; ++y)
    for (std::uint32_t x = 0; x < s.Width; ++x)
      for (int c = 0; c < channels; ++c) {
        // At the origin with c = 0 this gives 0.5. The last term adds at most 0.01 of irregular
        // detail. Each float is copied in the machine's byte order.
        const float v = 0.5f + 0.4f * std::sin(0.07f * x + 0.05f * y + c) +
                        0.001f * static_cast<float>((x * 7 + y * 3) % 11);
        std::memcpy(out.data() + i, &v, sizeof v);
        i += sizeof v;
      }
  return out;
}

std::string WritePyramidTiff(const std::string& baseName,
                             const PyramidSpec& spec, Error* why,
                             std::vector<std::string>* statuses) {
  ScriptedUi ui;
  OutputTarget target;
  target.BaseName = baseName;
  target.Image.Width = spec.Width;
  target.Image.Height = spec.Height;
  target.Image.Format = spec.Format;
  target.Settings = SettingsFor(OutputChoice::Ptif);
  target.Settings.TileSize = spec.TileSize;
  target.Settings.TileCodec = spec.TileCodec;
  target.Settings.Quality = spec.Quality;
  target.Settings.SubIfd = spec.SubIfd;
  target.Settings.ForceLarge = spec.ForceLarge;
  if (statuses)
    target.OnStatus = [statuses](const std::string& s) {
      statuses->push_back(s);
    };
  ImageOutput out;
  if (Error e = out.Create(target, ui)) {
    if (why) *why = e;
    return {};
  }
  const std::vector<std::uint8_t> pixels = PyramidPixels(spec);
  const std::size_t rowBytes = out.RowBytes();
  for (std::uint32_t y = 0; y < spec.Height; ++y)
    if (!out.WriteRow(y, pixels.data() + y * rowBytes)) return {};
  if (!out.Finish(true)) return {};
  return out.FileName();
}

}  // namespace trelvi::test
