/*
 * Resolves Auto from quality: 90 and above keeps full chroma, anything below uses 4:2:0.
 */
#include "engine/formats/jpeg/jpeg_settings.h"

namespace trelvi {

ChromaSubsampling ResolvedSubsampling(const JpegSettings& s) {
  if (s.Subsampling != ChromaSubsampling::Auto) return s.Subsampling;
  return s.Quality >= 90 ? ChromaSubsampling::S444 : ChromaSubsampling::S420;
}

}  // namespace trelvi
