#include "operations/pyramid_op.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "engine/naming.h"
#include "engine/pyramid/row_pyramid.h"
#include "engine/row_converter.h"
#include "engine/utils.h"
#include "operations/pyramid/deep_zoom_tiles.h"
#include "operations/pyramid/dzi_layout.h"
#include "operations/pyramid/viewer_page.h"
#include "operations/run_guard.h"

namespace trelvi {

namespace fs = std::filesystem;

namespace {

// The names one run touches. The old pyramid's tiles move aside to
// "_files.replaced" while the new ones are renamed in, so the old pyramid
// goes only once the new one is whole.
struct PyramidNames {
  fs::path Dir, Descriptor, DescriptorPartial, Files, FilesPartial,
      FilesReplaced;
  std::string Base;

  PyramidNames(const std::string& outDir, const std::string& input) {
    Base = GetBaseName(input);
    Dir = outDir.empty() ? fs::path(input).parent_path() : fs::path(outDir);
    if (Dir.empty()) Dir = ".";
    Descriptor = Dir / (Base + ".dzi");
    DescriptorPartial = Dir / (Base + ".dzi.partial");
    Files = Dir / (Base + "_files");
    FilesPartial = Dir / (Base + "_files.partial");
    FilesReplaced = Dir / (Base + "_files.replaced");
  }
};

bool Exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void RemoveAll(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  return static_cast<bool>(out);
}

// The tiles' pixels: 8 bits, alpha kept in PNG tiles only.
constexpr PixelFormat kJpegTiles[] = {kGrey8, kRgb8};
constexpr PixelFormat kPngTiles[] = {kGrey8, kGreyAlpha8, kRgb8, kRgba8};

// The input's rows (in the file's byte order) to the tiles' format. They
// are converted before the halving, so that every level is made of the
// tiles' own samples. None for an input no tile format takes.
std::optional<RowConverter> TileConverter(const TFileInfo& in,
                                          pyramid::TileFormat format) {
  const std::optional<PixelFormat> input = RgbFormat(in.Bits, in.Channels);
  if (!input) return std::nullopt;
  const std::optional<PixelFormat> tiles =
      format == pyramid::TileFormat::Png
          ? ChooseOutputFormat(*input, kPngTiles)
          : ChooseOutputFormat(*input, kJpegTiles);
  return RowConverter::Between(
      *input, *tiles, in.IsLsb ? LittleEndianOrder() : BigEndianOrder());
}

// Feeds every row; false when the run stopped (aborted, or a failure that
// was reported).
bool FeedRows(TTrelvi& e, RowPyramid& pyramid, const RowConverter& toTiles) {
  ops::CountdownText saving("Saving lines... (");
  const std::uint32_t h = e.InInfo.Height;
  for (std::uint32_t row = 0; row < h; ++row) {
    if (e.ReadLine(row) != static_cast<std::int32_t>(e.InInfo.ScanLineSize)) {
      ops::Fail(e, "Input file read error");
      return false;
    }
    if (std::uint8_t* slot = pyramid.NextRow())
      toTiles.Convert(e.InInfo.ScanLine, slot, e.InInfo.Width);
    if (const Error error = pyramid.CommitRow()) {
      ops::Fail(e, error.Message);
      return false;
    }
    if ((row + 1) % 7 == 0 || row + 1 == h) {
      e.DoUpdateProgress(static_cast<std::int32_t>(row + 1));
      if (e.Aborted) return false;
      e.DoStatus(saving(h - row));
    }
  }
  return !e.Aborted;
}

}  // namespace

std::string PyramidDescriptorFile(const std::string& outDir,
                                  const std::string& input) {
  return PyramidNames(outDir, input).Descriptor.string();
}

bool PyramidImage(TTrelvi& e, const PyramidRequest& request) {
  if (!FileExists(e.InInfo.FileName) || !e.InInfo.ImageIsOk) {
    ops::Fail(e, "File not found or bad file!");
    return false;
  }
  const PyramidNames names(request.OutDir, e.InInfo.FileName);
  const bool replacing = Exists(names.Descriptor) || Exists(names.Files);
  if (replacing &&
      e.Ui().ShowMessageDialog(
          "Output file exists. Do you want to overwrite it?", MsgIcon::Question,
          MsgButtons::YesNo) != MsgResult::Yes) {
    e.Aborted = true;
    return false;
  }

  ops::RunGuard run(e);
  if (!run.OpenInput()) {
    ops::Fail(e, "Error opening input file");
    return false;
  }

  const std::optional<RowConverter> toTiles =
      TileConverter(e.InInfo, request.Format);
  if (!toTiles) {
    ops::Fail(e, "Only 1 to 4 channels of 8 bits make tiles");
    return false;
  }

  pyramid::DeepZoomOptions options;
  options.TileSize = request.TileSize;
  options.Overlap = request.Overlap;
  options.Encoding.Format = request.Format;
  options.Encoding.Quality = request.Quality;
  // The tiles are the photograph's pixels, so they keep its colours.
  if (e.InInfo.Metadata)
    options.Encoding.IccProfile = e.InInfo.Metadata->IccProfile;
  options.TilesDir = names.FilesPartial.string();
  options.Threads = request.Threads;

  // A ".partial" folder is what a run that never finished left behind.
  RemoveAll(names.FilesPartial);
  bool ok = false;
  {
    pyramid::DeepZoomTiles tiles(options);
    RowPyramid pyramid(e.InInfo.Width, e.InInfo.Height, toTiles->To(),
                       {&tiles});
    if (const Error error = pyramid.Start()) {
      ops::Fail(e, error.Message);
    } else {
      run.ShowProgress(static_cast<std::int32_t>(e.InInfo.Height),
                       request.Desc);
      if (FeedRows(e, pyramid, *toTiles)) {
        if (const Error error = pyramid.Finish())
          ops::Fail(e, error.Message);
        else
          ok = true;
      } else {
        pyramid.Cancel();
      }
    }
  }
  run.Finish();
  if (!ok) {
    RemoveAll(names.FilesPartial);
    return false;
  }

  const std::string format = pyramid::FormatExtension(request.Format);
  const std::string descriptor =
      pyramid::Descriptor(format, request.Overlap, request.TileSize,
                          e.InInfo.Width, e.InInfo.Height);
  std::error_code ec;
  if (!WriteText(names.DescriptorPartial, descriptor)) {
    fs::remove(names.DescriptorPartial, ec);
    RemoveAll(names.FilesPartial);
    ops::Fail(e, "Write to file error");
    return false;
  }
  RemoveAll(names.FilesReplaced);
  if (Exists(names.Files)) fs::rename(names.Files, names.FilesReplaced, ec);
  if (!ec) fs::rename(names.FilesPartial, names.Files, ec);
  if (!ec) fs::rename(names.DescriptorPartial, names.Descriptor, ec);
  if (ec) {
    // Put the old pyramid back as it was.
    RemoveAll(names.DescriptorPartial);
    RemoveAll(names.FilesPartial);
    if (Exists(names.FilesReplaced)) {
      RemoveAll(names.Files);
      fs::rename(names.FilesReplaced, names.Files, ec);
    }
    ops::Fail(e, "Write to file error");
    return false;
  }
  RemoveAll(names.FilesReplaced);

  std::string pageError;
  if (request.ViewerScript.empty() || !FileExists(request.ViewerScript)) {
    e.DoStatus("Viewer script not found: the pyramid was written without " +
               std::string("its page"));
  } else if (!pyramid::WriteViewerPage(
                 names.Dir.string(), names.Base,
                 pyramid::ViewerPage(names.Base, format, request.Overlap,
                                     request.TileSize, e.InInfo.Width,
                                     e.InInfo.Height),
                 request.ViewerScript, pageError)) {
    e.DoStatus("The viewer page could not be written: " + pageError);
  }
  return true;
}

}  // namespace trelvi
