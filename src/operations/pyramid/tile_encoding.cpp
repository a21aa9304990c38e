/*
 * Maps a pyramid's tile encoding onto the engine's JPEG and PNG encoder settings and names the
 * tiles' extension.
 */
#include "operations/pyramid/tile_encoding.h"

namespace trelvi::pyramid {

JpegSettings JpegTileSettings(const TileEncoding& e) {
  return {e.Quality, e.Subsampling, e.IccProfile};
}

PngSettings PngTileSettings(const TileEncoding& e) {
  return {e.PngLevel, e.IccProfile};
}

const char* FormatExtension(TileFormat format) {
  // Any format other than Png gives "jpg".
  return format == TileFormat::Png ? "png" : "jpg";
}

}  // namespace trelvi::pyramid
