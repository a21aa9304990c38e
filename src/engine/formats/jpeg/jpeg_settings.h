#pragma once

// How the JPEG unit encodes: the same settings for a whole image handed
// over at once (JpegEncoder) and for one fed a row at a time
// (JpegRowStream), so that the same pixels give the same bytes either way.

#include <cstdint>
#include <vector>

namespace trelvi {

// Chroma subsampling. Auto keeps full chroma at quality 90 and above and
// halves it both ways (4:2:0) below, as libvips' tile writer does by
// default, so that our tiles compare like for like.
enum class ChromaSubsampling { Auto, S420, S444 };

struct JpegSettings {
  int Quality = 90;  // 1-100
  ChromaSubsampling Subsampling = ChromaSubsampling::Auto;
  // Embedded as APP2 segments when not empty.
  std::vector<std::uint8_t> IccProfile;
};

// The subsampling Auto stands for at the settings' quality: S420 or S444.
ChromaSubsampling ResolvedSubsampling(const JpegSettings& settings);

}  // namespace trelvi
