/*
 * Publishes an image as a Deep Zoom pyramid, reading its rows once. PyramidImage checks the input,
 * asks before replacing an existing pyramid, opens the input under a RunGuard, and feeds each row,
 * converted to the tiles' pixel format, to a RowPyramid whose only sink writes tiles into
 * "_files.partial". Only when the pyramid finished and the guard reports no failure is the
 * descriptor written under its partial name, the old tiles moved aside, and the new tiles and then
 * the descriptor renamed in. The viewer page comes last; its failure is only a status.
 */
#include "operations/pyramid_op.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>

#include "engine/image_input.h"
#include "engine/naming.h"
#include "engine/pyramid/row_pyramid.h"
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
  // For a Base of "a" in Dir "/img": "/img/a.dzi", tiles in "/img/a_files", a run's work in
  // "/img/a_files.partial", old tiles parked in "/img/a_files.replaced".
  fs::path Dir, Descriptor, DescriptorPartial, Files, FilesPartial,
      FilesReplaced;
  std::string Base;

  PyramidNames(const std::string& outDir, const std::string& input) {
    Base = GetBaseName(input);
    Dir = outDir.empty() ? fs::path(input).parent_path() : fs::path(outDir);
    // An input with no folder part has an empty parent path, so the pyramid goes into the current
    // directory.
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
  // symlink_status counts a dangling link as present; a status that cannot be read counts as
  // absent.
  return fs::exists(fs::symlink_status(p, ec));
}

void RemoveAll(const fs::path& p) {
  std::error_code ec;
  // Errors are ignored, and a missing path is not one.
  fs::remove_all(p, ec);
}

bool WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  // False when opening, writing or flushing failed; the file is truncated first, so nothing of an
  // older file remains.
  return static_cast<bool>(out);
}

// The tiles' pixels: 8 bits, alpha kept in PNG tiles only.
constexpr PixelFormat kJpegTiles[] = {kGrey8, kRgb8};
constexpr PixelFormat kPngTiles[] = {kGrey8, kGreyAlpha8, kRgb8, kRgba8};

// Feeds every row, turned into the tiles' pixel format before the halving,
// so that every level is made of the tiles' own samples.
Error FeedRows(const RunContext& context, ImageInput& in,
               const RowConverter& toTiles, RowPyramid& pyramid) {
  ops::CountdownText saving("Saving lines... (");
  const std::uint32_t h = in.Image().Height;
  for (std::uint32_t row = 0; row < h; ++row) {
    // A short read ends the run as a failure.
    if (in.ReadRow(row) != in.RowBytes())
      return Error::Failed("Input file read error");
    // With no slot given, the row is still committed, unconverted.
    if (std::uint8_t* slot = pyramid.NextRow())
      toTiles.Convert(in.Row(), slot, in.Image().Width);
    // The pyramid's own words, through the error hook as ever.
    if (const Error error = pyramid.CommitRow())
      return Error::Failed(error.Message);
    // Every seventh row and the last one: for h = 20, updates at rows 7, 14 and 20, the first
    // showing "Saving lines... (14)", the rows still to go.
    if ((row + 1) % 7 == 0 || row + 1 == h) {
      context.UpdateProgress(static_cast<std::int32_t>(row + 1));
      // A stop returns no error; the caller tells it apart through Stopped.
      if (context.Stopped()) return {};
      context.Status(saving(h - row));
    }
  }
  return {};
}

}  // namespace

std::string PyramidDescriptorFile(const std::string& outDir,
                                  const std::string& input) {
  return PyramidNames(outDir, input).Descriptor.string();
}

RunResult PyramidImage(const TFileInfo& input, const PyramidRequest& request,
                       const RunContext& context) {
  RunResult result;
  if (!FileExists(input.FileName) || !input.ImageIsOk) {
    result.Failure = Error::Failed("File not found or bad file!");
    return result;
  }
  const PyramidNames names(request.OutDir, input.FileName);
  // Either the descriptor or the tiles' folder alone counts as a pyramid to replace.
  const bool replacing = Exists(names.Descriptor) || Exists(names.Files);
  if (replacing &&
      context.Ui().ShowMessageDialog(
          "Output file exists. Do you want to overwrite it?", MsgIcon::Question,
          MsgButtons::YesNo) != MsgResult::Yes) {
    // Declining stops the run and returns Declined, with nothing touched.
    context.Stop();
    result.Failure = Error::Declined();
    return result;
  }

  // Declared first so that it is destroyed after the guard that closes it.
  ImageInput in;  // before the guard, which closes it
  ops::RunGuard run(context);
  run.Watch(in);
  if (Error e = in.Open(input)) {
    result.Failure =
        run.Finish(Error::Failed("Error opening input file").After(e));
    return result;
  }

  const bool png = request.Format == pyramid::TileFormat::Png;
  const PixelFormat tiles = *ChooseOutputFormat(
      input.Format, png ? std::span<const PixelFormat>(kPngTiles)
                        : std::span<const PixelFormat>(kJpegTiles));
  std::optional<RowConverter> toTiles;
  // A format with no converter is refused, passed through Finish so the input is closed.
  if (Error e = ops::ConverterFor(input, tiles, toTiles)) {
    result.Failure = run.Finish(e);
    return result;
  }

  pyramid::DeepZoomOptions options;
  options.TileSize = request.TileSize;
  options.Overlap = request.Overlap;
  options.Encoding.Format = request.Format;
  options.Encoding.Quality = request.Quality;
  // The tiles are the photograph's pixels, so they keep its colours; ink
  // made RGB is in sRGB, whose pixels need no profile.
  if (input.Metadata && !RowConverter::ConvertsInk(input.Format, tiles))
    options.Encoding.IccProfile = input.Metadata->IccProfile;
  // The tiles go to the partial folder; only the renames below give them their final name.
  options.TilesDir = names.FilesPartial.string();
  options.Threads = request.Threads;

  // A ".partial" folder is what a run that never finished left behind.
  RemoveAll(names.FilesPartial);
  // A stop leaves ok false with no failure, so the result then lists no files and reports nothing.
  Error failure;
  bool ok = false;
  {
    // The block destroys the tile writer and the pyramid before the guard finishes and anything is
    // renamed.
    pyramid::DeepZoomTiles deepZoom(options);
    RowPyramid pyramid(input.Width, input.Height, tiles, {&deepZoom});
    if (const Error error = pyramid.Start()) {
      failure = Error::Failed(error.Message);
    } else {
      run.ShowProgress(static_cast<std::int32_t>(input.Height), request.Desc);
      failure = FeedRows(context, in, *toTiles, pyramid);
      // Finish only on a clean, unstopped feed; a failure or stop cancels the pyramid instead.
      if (!failure && !context.Stopped()) {
        if (const Error error = pyramid.Finish())
          failure = Error::Failed(error.Message);
        else
          ok = true;
      } else {
        pyramid.Cancel();
      }
    }
  }
  // With no output watched, Finish hides the progress, closes the input and returns the failure
  // unchanged.
  failure = run.Finish(std::move(failure));
  if (!ok || failure) {
    RemoveAll(names.FilesPartial);
    result.Failure = std::move(failure);
    return result;
  }

  const std::string format = pyramid::FormatExtension(request.Format);
  const std::string descriptor = pyramid::Descriptor(
      format, request.Overlap, request.TileSize, input.Width, input.Height);
  std::error_code ec;
  // The descriptor is written under its partial name, so a viewer never finds one before its
  // tiles.
  if (!WriteText(names.DescriptorPartial, descriptor)) {
    fs::remove(names.DescriptorPartial, ec);
    RemoveAll(names.FilesPartial);
    result.Failure = Error::Failed("Write to file error");
    return result;
  }
  // A folder parked by an earlier run would make the rename below fail.
  RemoveAll(names.FilesReplaced);
  // Only a rename sets ec here; each step runs only when the ones before it succeeded, the
  // descriptor last.
  if (Exists(names.Files)) fs::rename(names.Files, names.FilesReplaced, ec);
  if (!ec) fs::rename(names.FilesPartial, names.Files, ec);
  if (!ec) fs::rename(names.DescriptorPartial, names.Descriptor, ec);
  // After the first rename failed, nothing was moved; after a later one, the new tiles are removed
  // and the parked old ones renamed back.
  if (ec) {
    // Put the old pyramid back as it was.
    RemoveAll(names.DescriptorPartial);
    RemoveAll(names.FilesPartial);
    if (Exists(names.FilesReplaced)) {
      RemoveAll(names.Files);
      fs::rename(names.FilesReplaced, names.Files, ec);
    }
    result.Failure = Error::Failed("Write to file error");
    return result;
  }
  // The old tiles go only once the new pyramid is in place under the final names.
  RemoveAll(names.FilesReplaced);
  // The tiles' folder is not listed; it sits beside the descriptor.
  result.Files = {names.Descriptor.string()};

  std::string pageError;
  // Without the script the pyramid still counts as written; only a status says the page is
  // missing.
  if (request.ViewerScript.empty() || !FileExists(request.ViewerScript)) {
    context.Status("Viewer script not found: the pyramid was written without " +
                   std::string("its page"));
  } else if (!pyramid::WriteViewerPage(
                 names.Dir.string(), names.Base,
                 pyramid::ViewerPage(names.Base, format, request.Overlap,
                                     request.TileSize, input.Width,
                                     input.Height),
                 request.ViewerScript, pageError)) {
    // A page that failed leaves the written pyramid and the result as they are.
    context.Status("The viewer page could not be written: " + pageError);
  }
  return result;
}

bool PyramidImage(TTrelvi& e, const PyramidRequest& request) {
  const RunResult result = PyramidImage(e.InInfo, request, e.Context());
  e.Report(result.Failure);
  // Files is filled only on the path where every rename succeeded.
  return !result.Files.empty();
}

}  // namespace trelvi
