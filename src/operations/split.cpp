#include <memory>
#include <string>
#include <vector>

#include "engine/image_input.h"
#include "engine/image_metadata.h"
#include "engine/image_output.h"
#include "engine/naming.h"
#include "engine/utils.h"
#include "operations/operations.h"
#include "operations/run_guard.h"
#include "operations/tile_grid.h"

namespace trelvi {

namespace {

// The outputs of one row of tiles, one per column, reused for every row.
struct TileRow {
  std::vector<std::unique_ptr<ImageOutput>> Outputs;  // index 0 unused
  // Where each column's name and files begin in the result.
  std::size_t FirstFile = 0;
};

// Creates the outputs of one row of tiles and lists them. Tile (1, 1) is
// the largest of the set: when it needs the format's larger flavour
// (BigTIFF, PSB) every tile takes it, so that the whole set shares one
// extension.
Error CreateTileRow(const RunContext& context, const TFileInfo& input,
                    const TileGrid& grid, std::uint32_t row,
                    const std::string& prefix, OutputSettings& settings,
                    TileRow& tiles, std::vector<std::string>& files,
                    ImageDescription& written) {
  tiles.FirstFile = files.size();
  const std::uint64_t lines = grid.HeightOf(row);
  for (std::uint32_t col = 1; col <= grid.Cols; ++col) {
    OutputTarget target;
    target.BaseName = prefix + SizeSuffix(grid.WidthOf(col), lines) +
                      TilePositionSuffix(col, row);
    target.NameHasSize = true;
    target.Image.Width = static_cast<std::uint32_t>(grid.WidthOf(col));
    target.Image.Height = static_cast<std::uint32_t>(lines);
    target.Image.Format = input.Format;
    // Every tile keeps it, placed on the map where the tile's pixels lie.
    target.Image.Metadata = CroppedMetadata(
        input.Metadata, static_cast<std::uint32_t>(grid.XOf(col)),
        static_cast<std::uint32_t>(grid.YOf(row)));
    target.Settings = settings;
    target.Keep = {input.FileName};
    target.OnStatus = [&context](const std::string& s) { context.Status(s); };
    ImageOutput& tile = *tiles.Outputs[col];
    if (Error e = tile.Create(target, context.Ui())) {
      const std::string& name =
          tile.FileName().empty() ? target.BaseName : tile.FileName();
      return Error::Failed("Cant't create file " + name).After(e);
    }
    files.push_back(tile.FileName());
    if (row == 1 && col == 1) written = tile.Image();
    if (col == 1 && tile.Large()) settings.ForceLarge = true;
  }
  return {};
}

// Copies the input rows of one row of tiles, each input row cut across the
// tiles of the row. inRow is the next input row, read by its index.
Error CopyBand(const RunContext& context, ImageInput& in,
               const RowConverter& convert, const TileGrid& grid,
               std::uint32_t row, TileRow& tiles, std::uint32_t& inRow) {
  const auto lines = static_cast<std::uint32_t>(grid.HeightOf(row));
  const std::uint32_t pixelBytes = in.Image().Format.PixelBytes();
  ops::CountdownText processing("Processing row " + std::to_string(row) + "/" +
                                std::to_string(grid.Rows) + " (");
  for (std::uint32_t k = 0; k < lines && !context.Stopped(); ++k) {
    if (in.ReadRow(inRow) != in.RowBytes())
      return Error::Failed("Input file read error");
    ++inRow;
    if (inRow % 7 == 0) {
      context.UpdateProgress(static_cast<std::int32_t>(inRow));
      if (context.Stopped()) return {};
      context.Status(processing(lines - k));
    }
    for (std::uint32_t col = 1; col <= grid.Cols; ++col) {
      ImageOutput& tile = *tiles.Outputs[col];
      std::uint8_t* to = tile.RowSlot();
      convert.Convert(in.Row() + grid.XOf(col) * pixelBytes, to,
                      grid.WidthOf(col));
      if (!tile.WriteRow(k, to)) return Error::Failed("Write to file error");
    }
  }
  return {};
}

// Completes every tile of the row. A finished tile row stays on disk even
// when a later one fails: the caller gets the list of what was written.
// The tiles of a row that failed or was stopped are not whole and never
// take their final names, so they leave the list again.
Error CloseTileRow(const RunContext& context, Error failure,
                   const TileGrid& grid, TileRow& tiles,
                   std::vector<std::string>& files) {
  // Completed first, then kept unless the run was stopped meanwhile.
  if (!failure && !context.Stopped())
    for (std::uint32_t col = 1; col <= grid.Cols; ++col)
      static_cast<void>(tiles.Outputs[col]->Complete());
  const bool keep = !failure && !context.Stopped();
  bool completed = true;
  for (std::uint32_t col = 1; col <= grid.Cols; ++col)
    if (!tiles.Outputs[col]->Finish(keep)) completed = false;
  if (!completed && keep) failure = Error::Failed("Write to file error");
  std::size_t kept = tiles.FirstFile;
  for (std::size_t i = tiles.FirstFile; i < files.size(); ++i)
    if (tiles.Outputs[i - tiles.FirstFile + 1]->Committed())
      files[kept++] = files[i];
  files.resize(kept);
  return failure;
}

}  // namespace

RunResult SplitImage(const TFileInfo& input, std::uint32_t tileW,
                     std::uint32_t tileH, const std::string& outDir,
                     const OutputSettings& output, const RunContext& context,
                     const std::string& desc) {
  if (!FileExists(input.FileName) || !input.ImageIsOk)
    return NothingWritten(Error::Failed("File not found or bad file!"));
  ImageInput in;  // before the guard, which closes it
  ops::RunGuard run(context);
  run.Watch(in);
  if (Error e = in.Open(input))
    return NothingWritten(
        run.Finish(Error::Failed("Error opening input file").After(e)));

  const TileGrid grid = TileGrid::Cut(tileW, tileH, input.Width, input.Height);
  const std::string prefix = outDir + GetBaseName(input.FileName);
  // The larger flavour follows the first tile alone.
  OutputSettings settings = output;
  settings.ForceLarge = false;
  const std::optional<PixelFormat> tileFormat =
      OutputFormatFor(settings.Type, input.Format);
  std::optional<RowConverter> convert;
  if (Error e =
          ops::ConverterFor(input, tileFormat.value_or(input.Format), convert))
    return NothingWritten(run.Finish(e));

  TileRow tiles;
  tiles.Outputs.resize(grid.Cols + 1);
  for (std::uint32_t col = 1; col <= grid.Cols; ++col)
    tiles.Outputs[col] = std::make_unique<ImageOutput>();

  run.ShowProgress(static_cast<std::int32_t>(input.Height), desc);
  RunResult result;
  std::vector<std::string>& files = result.Files;
  Error failure;
  std::uint32_t inRow = 0;
  for (std::uint32_t row = 1;
       row <= grid.Rows && !failure && !context.Stopped(); ++row) {
    failure = CreateTileRow(context, input, grid, row, prefix, settings, tiles,
                            files, result.Image);
    if (!failure)
      failure = CopyBand(context, in, *convert, grid, row, tiles, inRow);
    context.UpdateProgress(static_cast<std::int32_t>(inRow));
    failure = CloseTileRow(context, std::move(failure), grid, tiles, files);
  }
  result.Failure = run.Finish(std::move(failure));
  return result;
}

}  // namespace trelvi
