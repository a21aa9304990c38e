#pragma once

// Publishing an image as a Deep Zoom pyramid: "<base>.dzi", its
// "<base>_files" tiles and a page that shows them.

#include <cstdint>
#include <string>

#include "operations/pyramid/tile_encoding.h"
#include "operations/trelvi.h"

namespace trelvi {

struct PyramidRequest {
  // The folder the pyramid goes into; empty: the input's folder.
  std::string OutDir;
  std::uint32_t TileSize = 254;
  std::uint32_t Overlap = 1;
  pyramid::TileFormat Format = pyramid::TileFormat::Jpeg;
  int Quality = 90;
  // The installed openseadragon.min.js copied beside the page; when it is
  // missing the pyramid is still written, without the page.
  std::string ViewerScript;
  std::string Desc;      // the progress box's title
  unsigned Threads = 0;  // encoding threads; 0: one per core
};

// Reads the input once, row by row, and writes the pyramid. The
// tiles are written under "<base>_files.partial" and renamed when all are
// complete, and the descriptor is written last, so a viewer never sees a
// half pyramid; an existing pyramid is replaced only by a complete one. On
// abort or failure nothing the run wrote stays. True when the pyramid was
// written (the page may still have failed: that is reported as a status).
// The files: the descriptor.
RunResult PyramidImage(const TFileInfo& input, const PyramidRequest& request,
                       const RunContext& context);
// The same on the engine's input, showing what went wrong; true when the
// pyramid was written.
bool PyramidImage(TTrelvi& engine, const PyramidRequest& request);

// The descriptor a run for `input` into `outDir` writes (empty outDir: the
// input's folder); the tiles' folder is beside it.
std::string PyramidDescriptorFile(const std::string& outDir,
                                  const std::string& input);

// The viewer's script for PyramidRequest::ViewerScript of the running
// program: ViewerScriptFor its own executable.
std::string DefaultViewerScript();
// The script share/trelvi/openseadragon.min.js beside the program at
// `executable`: in the program's own folder (the build's copy beside its
// programs) or in the folder above it (an installed <prefix>/bin); empty
// when neither holds it.
std::string ViewerScriptFor(const std::string& executable);

}  // namespace trelvi
