#pragma once
// The preview of a file whose rows several readers can share
// (ImageReader::IndependentRows): the image is cut into bands of rows,
// each starting on a block the file decodes at once and on a multiple of
// the preview level's 2^level rows, so that a band halved on its own
// gives exactly the rows of that level the whole image would. One thread
// per processor reads and halves bands through a reader of its own; the
// calling thread reduces their rows in order. Reading a file out of the
// page cache is a copy bound by one processor: sharing it is what brings
// the pass close to the time of reading the file once.

#include <cstdint>
#include <memory>
#include <optional>

#include "engine/error.h"
#include "engine/file_info.h"
#include "engine/format_table.h"
#include "engine/image_format.h"
#include "engine/preview/preview.h"

namespace trelvi {

// The pixels equal those of PreviewFromReader(first, info, ...). nullopt
// when the image does not lend itself (a preview at the image's own size,
// a single band, no second reader to be had): the caller then reads it
// with `first` alone. threads: how many read at once; 0 for one per
// processor (at most four).
std::optional<Error> PreviewInBands(
    const FormatUnit& unit, const TFileInfo& info,
    std::unique_ptr<ImageReader>& first, std::uint32_t longSide,
    const PreviewControl& control, PreviewPixels& result, unsigned threads = 0);

}  // namespace trelvi
