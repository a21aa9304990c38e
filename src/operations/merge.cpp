#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/image_input.h"
#include "engine/image_output.h"
#include "engine/naming.h"
#include "operations/operations.h"
#include "operations/run_guard.h"
#include "operations/tile_grid.h"

namespace trelvi {

namespace {

// The selected tile files, found by the position their names carry.
class TileSet {
 public:
  explicit TileSet(const std::vector<std::string>& files) : files_(files) {
    SplitFileName(files[0], base_, ext_);
  }
  // The name the merged image is given: that of the first file.
  const std::string& Base() const { return base_; }
  std::string Name(std::uint32_t col, std::uint32_t row) const {
    return FindTileFile(files_, ext_, col, row);
  }

 private:
  const std::vector<std::string>& files_;
  std::string base_, ext_;
};

// Tiles join when they share a colour model and all hold integers or all
// floats: a grey tile among RGB ones, or a float among integers, would be
// converted in a way the person did not choose.
bool Joins(const PixelFormat& a, const PixelFormat& b) {
  return a.Model == b.Model &&
         (a.Sample == SampleType::F32) == (b.Sample == SampleType::F32);
}

Error Mixed() {
  return Error::Failed("The tiles differ in colour model or sample type");
}

Error NotValid(std::uint32_t col, std::uint32_t row, const Error& cause = {}) {
  return Error::Failed("Tile X=" + std::to_string(col) +
                       " Y=" + std::to_string(row) + " is not valid")
      .After(cause);
}

// The tiles of one grid row being read, one per column; index 0 unused.
struct TileColumn {
  TFileInfo Info;
  ImageInput Input;
  std::optional<RowConverter> Convert;
  Error OpenFailure;  // a tile that did not open fails at its first row
};
using TileRow = std::vector<std::unique_ptr<TileColumn>>;

// Describes the grid from tiles (1, 1) and (cols, rows), and the merged
// image: their size, the last tile's depth, the first tile's metadata.
Error ProbeGrid(const TileSet& set, TileGrid& grid, ImageDescription& image) {
  TFileInfo first;
  first.FileName = set.Name(1, 1);
  const Error firstError = DescribeFile(first);
  // The merged image keeps what the first tile carries.
  image.Metadata = first.Metadata;
  if (!first.ImageIsOk) return NotValid(1, 1, firstError);
  grid.TileW = first.Width;
  grid.TileH = first.Height;

  TFileInfo last;
  last.FileName = set.Name(grid.Cols, grid.Rows);
  const Error lastError = DescribeFile(last);
  if (!last.ImageIsOk) return NotValid(grid.Cols, grid.Rows, lastError);
  grid.LastW = last.Width;
  grid.LastH = last.Height;
  image.Format = last.Format;
  if (!Joins(first.Format, last.Format)) return Mixed();

  // 64-bit sums: a set whose total does not fit the image size fields would
  // otherwise wrap into a small output that the rows overrun.
  if (grid.TileW == 0 || grid.TileH == 0 || grid.LastW == 0 ||
      grid.LastH == 0 || grid.Width() == 0 || grid.Height() == 0 ||
      grid.Width() > UINT32_MAX || grid.Height() > INT32_MAX)
    return Error::Refused("Found error in tile dimensions");
  image.Width = static_cast<std::uint32_t>(grid.Width());
  image.Height = static_cast<std::uint32_t>(grid.Height());
  return {};
}

// Opens the tiles of one grid row. A tile that is no image, or not of the
// size and depth the grid needs, is not valid: one of another depth would
// be read at its own sample size.
Error OpenTileRow(const TileSet& set, const TileGrid& grid,
                  const PixelFormat& merged, const PixelFormat& written,
                  std::uint32_t row, TileRow& tiles) {
  for (std::uint32_t col = 1; col <= grid.Cols; ++col) {
    TileColumn& tile = *tiles[col];
    tile.Info = TFileInfo{};
    tile.Info.FileName = set.Name(col, row);
    const Error described = DescribeFile(tile.Info);
    if (tile.Info.ImageIsOk && !Joins(tile.Info.Format, merged)) return Mixed();
    if (!tile.Info.ImageIsOk || tile.Info.Width != grid.WidthOf(col) ||
        tile.Info.Height != grid.HeightOf(row) ||
        tile.Info.Format.Sample != merged.Sample)
      return NotValid(col, row, described);
    tile.OpenFailure = tile.Input.Open(tile.Info);
    if (Error e = ops::ConverterFor(tile.Info, written, tile.Convert)) return e;
  }
  return {};
}

// Joins the rows of one grid row of tiles into output rows; each tile row
// is read by its index, from the tile's first row on.
Error CopyBand(const RunContext& context, TileRow& tiles, const TileGrid& grid,
               std::uint32_t row, ImageOutput& out, std::uint32_t& outRow) {
  const auto lines = static_cast<std::uint32_t>(grid.HeightOf(row));
  const std::uint32_t pixelBytes = out.Image().Format.PixelBytes();
  ops::CountdownText processing("Processing row " + std::to_string(row) + "/" +
                                std::to_string(grid.Rows) + " (");
  for (std::uint32_t k = 0; k < lines && !context.Stopped(); ++k) {
    // The tiles cover the whole row: it is made where the writer keeps it.
    std::uint8_t* to = out.RowSlot();
    for (std::uint32_t col = 1; col <= grid.Cols; ++col) {
      TileColumn& tile = *tiles[col];
      if (!tile.Input.IsOpen() ||
          tile.Input.ReadRow(k) != tile.Input.RowBytes())
        return Error::Failed("Tile X=" + std::to_string(col) +
                             " Y=" + std::to_string(row) + " read error")
            .After(std::exchange(tile.OpenFailure, {}));
      tile.Convert->Convert(tile.Input.Row(), to + grid.XOf(col) * pixelBytes,
                            tile.Info.Width);
    }
    if (!out.WriteRow(outRow, to)) return Error::Failed("Write to file error");
    ++outRow;
    if (outRow % 7 == 0) {
      context.UpdateProgress(static_cast<std::int32_t>(outRow));
      if (context.Stopped()) return {};
      if (const char* text = out.RowText())
        context.Status(text);
      else
        context.Status(processing(lines - k));
    }
  }
  return {};
}

void CloseTileRow(TileRow& tiles) {
  for (std::size_t col = 1; col < tiles.size(); ++col)
    tiles[col]->Input.Close();
}

}  // namespace

RunResult MergeTiles(std::uint32_t cols, std::uint32_t rows,
                     const std::vector<std::string>& files,
                     const std::string& outDir, const OutputSettings& output,
                     const RunContext& context, const std::string& desc) {
  RunResult result;
  if (files.empty() || cols == 0 || rows == 0) {
    result.Failure = NotValid(1, 1);
    return result;
  }
  const TileSet set(files);
  TileGrid grid;
  grid.Cols = cols;
  grid.Rows = rows;
  result.Failure = ProbeGrid(set, grid, result.Image);
  if (result.Failure) return result;

  // Merge has always hidden its progress box last, after the output was
  // completed or deleted.
  ImageOutput out;  // before the guard, which completes it
  ops::RunGuard run(context, ops::RunGuard::Hide::AfterOutput);
  OutputTarget target;
  target.BaseName = outDir + set.Base();
  target.Image = result.Image;
  target.Settings = output;
  // Every selected tile is an input, used or not.
  target.Keep = files;
  target.OnStatus = [&context](const std::string& s) { context.Status(s); };
  if (Error e = out.Create(target, context.Ui())) {
    const std::string& name =
        out.FileName().empty() ? target.BaseName : out.FileName();
    result.Failure =
        run.Finish(Error::Failed("Cannot create the file " + name).After(e));
    return result;
  }
  run.Watch(out);

  TileRow tiles(cols + 1);
  for (std::uint32_t col = 1; col <= cols; ++col)
    tiles[col] = std::make_unique<TileColumn>();
  run.ShowProgress(static_cast<std::int32_t>(grid.Height()), desc);
  Error failure;
  std::uint32_t outRow = 0;
  for (std::uint32_t row = 1; row <= rows && !failure && !context.Stopped();
       ++row) {
    failure = OpenTileRow(set, grid, result.Image.Format, out.Image().Format,
                          row, tiles);
    if (!failure) failure = CopyBand(context, tiles, grid, row, out, outRow);
    CloseTileRow(tiles);
  }
  result.Failure = run.Finish(std::move(failure));
  result.Image = out.Image();
  if (!result.Failure && out.Committed()) result.Files = {out.FileName()};
  return result;
}

}  // namespace trelvi
