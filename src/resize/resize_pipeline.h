#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/format_table.h"
#include "engine/partial_output.h"
#include "operations/trelvi.h"
#include "resize/imaging/resample.h"
#include "resize/raw_resize.h"

namespace trelvi {

// What a resize run reads from the window (or the command line) when it
// starts.
struct TResizeParams {
  std::int32_t NewW = 1000;  // the wanted width
  // The height that goes with NewW; 0 when none was worked out. It only
  // decides whether an image is already near the target.
  std::int32_t NewH = 0;
  bool FastMethod = false;  // nearest neighbour; false: Lanczos
  // The chosen output folder; empty (or not a folder): beside the input.
  std::string OutputFolder;
  OutputChoice Output = OutputChoice::Tif;
  // Tiles resized at the same time, each on its own worker thread.
  int NumOfCores = 1;
  // How each tile is scaled; by default on every processor.
  TScaleOptions Scale;
  // Every step through tile files, as the passes were first built: the
  // fast method's single pick and the tiles read in place from the image
  // are left out. The same bytes, slower; what the tests compare with.
  bool TileFiles = false;
};

// ---------------------------------------------------------------------------
// The decisions of a run, as pure functions.

// The tile side for an image side: 10000, or a little more when a remainder
// below 1000 is spread over the columns; never more than the side.
std::uint32_t PassTileSide(std::uint32_t side);

struct TTileGrid {
  std::uint32_t TileW = 0, TileH = 0, Cols = 0, Rows = 0;
};
TTileGrid PassTileGrid(std::uint32_t width, std::uint32_t height);

// The image is within 2 % of the target on one axis, or below it: it is not
// cut into tiles again.
bool NearTarget(std::uint32_t width, std::uint32_t height, std::int32_t newW,
                std::int32_t newH);

// The divider of a tiled pass: 10, 8, 6, 4 or 2, the largest that keeps the
// width at least target; else width / newW.
long double PassDivider(std::uint32_t width, std::int32_t newW,
                        std::int64_t target);

// Whether the last pass resizes the whole image once more, and by what.
bool LastPassResizes(std::uint32_t tileW, std::uint32_t width,
                     std::uint32_t height, std::int32_t newW,
                     long double& divider);

struct TPassPlan {
  std::uint32_t W = 0, H = 0;  // the image the pass starts from
  TTileGrid Grid;
  long double Divider = 0;
  std::uint32_t OutW = 0, OutH = 0;  // the merged result
};
struct TResizePlan {
  std::vector<TPassPlan> Passes;  // the tiled passes
  bool LastResize = false;        // the last pass runs one worker
  long double LastDivider = 0;
  std::uint32_t OutW = 0, OutH = 0;  // the size written
  bool Valid = true;                 // false: some tile would shrink to nothing
};
// The passes a run makes on an image, worked out without touching a file.
TResizePlan PlanResize(std::uint32_t width, std::uint32_t height,
                       std::int32_t newW, std::int32_t newH, bool fast);

// The source column and row of every output pixel of a fast (nearest
// neighbour) run: the passes' picks composed, each tile of a pass picking
// on its own as its worker does. Empty when the plan leaves the image as it
// is or some tile would vanish.
struct TNearestPicks {
  std::vector<std::uint32_t> Cols, Rows;
};
TNearestPicks NearestPicks(const TResizePlan& plan, std::uint32_t width,
                           std::uint32_t height);

// ---------------------------------------------------------------------------

// The multi-pass resize: cuts the image into RAW tiles in a temporary
// folder, resizes them on worker threads, joins them and repeats until the
// image is near the wanted width, then writes it in the chosen format. Each
// step hands the next the image it wrote; the user's input is never
// touched. Reports through the run's hooks and services and returns the
// file it wrote or what went wrong.
class TResizePipeline {
 public:
  // The engine whose input DoResize resizes, with its output level and
  // flush, and whose hooks, services and stop flag the run uses.
  explicit TResizePipeline(TTrelvi& engine);
  ~TResizePipeline();
  TResizePipeline(const TResizePipeline&) = delete;
  TResizePipeline& operator=(const TResizePipeline&) = delete;

  // The window's own calls around a run; optional.
  std::function<void()> OnDisableButtons;
  std::function<void()> OnEnableButtons;

  // How often workers are polled.
  std::chrono::milliseconds PollInterval{50};

  // Runs the passes that PlanResize gives for the engine's input, shows
  // what went wrong and leaves the output in the engine's OutInfo.
  void DoResize(const TResizeParams& params);

  // The same on any described image, written with `output`.
  RunResult Resize(const TFileInfo& input, const TResizeParams& params,
                   const OutputSettings& output, const RunContext& context);

  // Name of the temporary folder made in the output folder.
  static constexpr const char* kTempDirName = "$$$TEMP$$$RESIZER$$$";

 private:
  class TFileDeleter;
  class TTileWorkers;
  void Delete(const std::string& name);
  // The first failure is the run's; every one stops it.
  void Fail(const Error& error);
  bool Checked();
  bool TakeTempDir();
  void TiledPass(const TPassPlan& pass, bool deleteStart);
  // The tiles of a pass as a split of the current image would write them:
  // their names and, when they are read in place, where they lie.
  bool ReadsInPlace(const TPassPlan& pass) const;
  std::string TileName(const std::string& base, std::uint32_t width,
                       std::uint32_t height, bool baseHasSize = false) const;
  void TilesInPlace(const TPassPlan& pass, std::vector<std::string>& names,
                    std::vector<TTileSource>& places) const;
  void ResizePass(const TPassPlan& pass,
                  const std::vector<std::string>& sources,
                  const std::vector<TTileSource>& places,
                  std::vector<std::string>& resized);
  void LastPass(const TResizePlan& plan);
  void PickNearest(const TNearestPicks& picks);
  bool CopyWhole(const std::string& folder, const OutputSettings& settings,
                 const std::string& step);
  bool MakeWorkerReadable();
  bool ResizeWhole(long double divider);
  // The image a step wrote becomes the one in hand.
  bool TakeImage(const std::string& fileName);
  bool IsUsersInput(const std::string& name) const {
    return name == input_.FileName;
  }

  TTrelvi& engine_;
  std::unique_ptr<TFileDeleter> deleter_;
  // One run's state.
  TResizeParams params_;
  const RunContext* context_ = nullptr;
  OutputSettings output_;
  TFileInfo input_;    // the user's input
  TFileInfo current_;  // the image in hand
  RunResult result_;
  std::string tempDir_;
  FolderLock tempLock_;  // held for the whole run
  std::string outFolder_;
};

}  // namespace trelvi
