#include "resize/resize_pipeline.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/image_input.h"
#include "engine/image_metadata.h"
#include "engine/image_output.h"
#include "engine/naming.h"
#include "engine/utils.h"
#include "operations/operations.h"
#include "operations/tile_grid.h"
#include "resize/imaging/pixel_memory.h"
#include "resize/raw_resize.h"

namespace trelvi {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Decisions

std::uint32_t PassTileSide(std::uint32_t side) {
  constexpr std::uint32_t kTile = 10000;
  std::uint32_t tile = kTile;
  const std::uint32_t rest = side % kTile;
  const std::uint32_t n = side / kTile;
  // A thin last column is avoided by spreading the rest over the others.
  if (rest >= 1 && rest <= 999 && n >= 1) tile = kTile + rest / n + 1;
  return std::min(tile, side);
}

namespace {

// The sides of the tiles along one axis, as the split cuts them.
std::vector<std::uint32_t> TileSides(std::uint32_t side, std::uint32_t tile,
                                     std::uint32_t count) {
  std::vector<std::uint32_t> sides(count, tile);
  if (count > 0) sides.back() = side - (count - 1) * tile;
  return sides;
}

// The merged length after each tile is resized on its own; 0 when a tile
// would vanish.
std::uint32_t ResizedTotal(std::uint32_t side, std::uint32_t tile,
                           std::uint32_t count, long double divider) {
  std::int64_t total = 0;
  for (std::uint32_t s : TileSides(side, tile, count)) {
    const std::int64_t r = ResizedLength(s, divider);
    if (r <= 0) return 0;
    total += r;
  }
  return static_cast<std::uint32_t>(total);
}
}  // namespace

TTileGrid PassTileGrid(std::uint32_t width, std::uint32_t height) {
  TTileGrid g;
  g.TileW = PassTileSide(width);
  g.TileH = PassTileSide(height);
  g.Cols = TileCount(width, g.TileW);
  g.Rows = TileCount(height, g.TileH);
  return g;
}

bool NearTarget(std::uint32_t width, std::uint32_t height, std::int32_t newW,
                std::int32_t newH) {
  const std::int64_t w = width, h = height;
  return newW >= w - (w * 2) / 100 || newH >= h - (h * 2) / 100;
}

long double PassDivider(std::uint32_t width, std::int32_t newW,
                        std::int64_t target) {
  std::int64_t n = 10;
  while (static_cast<std::int64_t>(width) / n < target) {
    n -= 2;
    if (n < 2) {
      n = 0;
      break;
    }
  }
  if (n > 0) return static_cast<long double>(n);
  return static_cast<long double>(width) / newW;
}

bool LastPassResizes(std::uint32_t tileW, std::uint32_t width,
                     std::uint32_t height, std::int32_t newW,
                     long double& divider) {
  if (newW <= 0 || static_cast<std::int64_t>(tileW) < newW) return false;
  divider = static_cast<long double>(width) / newW;
  if (!(divider >= 1.0L)) return false;
  const std::int64_t w = ResizedLength(width, divider);
  const std::int64_t h = ResizedLength(height, divider);
  return std::llabs(w - width) > 100 && std::llabs(h - height) > 100;
}

TResizePlan PlanResize(std::uint32_t width, std::uint32_t height,
                       std::int32_t newW, std::int32_t newH, bool fast) {
  TResizePlan plan;
  const std::int64_t target = fast ? newW : 2 * static_cast<std::int64_t>(newW);
  std::uint32_t w = width, h = height;
  for (int guard = 0; guard < 64; ++guard) {
    TTileGrid grid = PassTileGrid(w, h);
    if (NearTarget(w, h, newW, newH)) grid.Cols = grid.Rows = 0;
    if (grid.Cols <= 1 && grid.Rows <= 1) {
      long double divider = 0;
      plan.LastResize = LastPassResizes(PassTileSide(w), w, h, newW, divider);
      plan.OutW = w;
      plan.OutH = h;
      if (plan.LastResize) {
        plan.LastDivider = divider;
        plan.OutW = static_cast<std::uint32_t>(ResizedLength(w, divider));
        plan.OutH = static_cast<std::uint32_t>(ResizedLength(h, divider));
      }
      return plan;
    }
    TPassPlan pass;
    pass.W = w;
    pass.H = h;
    pass.Grid = grid;
    pass.Divider = PassDivider(w, newW, target);
    pass.OutW = ResizedTotal(w, grid.TileW, grid.Cols, pass.Divider);
    pass.OutH = ResizedTotal(h, grid.TileH, grid.Rows, pass.Divider);
    plan.Passes.push_back(pass);
    if (pass.OutW == 0 || pass.OutH == 0) break;
    w = pass.OutW;
    h = pass.OutH;
  }
  plan.Valid = false;
  return plan;
}

namespace {

// The source indices after one pass along an axis: each tile of the pass
// picks from its own pixels, as its worker does.
std::vector<std::uint32_t> PassPicks(const std::vector<std::uint32_t>& from,
                                     std::uint32_t tile, std::uint32_t count,
                                     long double divider) {
  std::vector<std::uint32_t> to;
  std::size_t start = 0;
  for (std::uint32_t side :
       TileSides(static_cast<std::uint32_t>(from.size()), tile, count)) {
    const std::int64_t length = ResizedLength(side, divider);
    if (length <= 0 || length > side) return {};
    for (std::int32_t i : NearestIndices(static_cast<std::int32_t>(side),
                                         static_cast<std::int32_t>(length)))
      to.push_back(from[start + static_cast<std::size_t>(i)]);
    start += side;
  }
  return to;
}

std::vector<std::uint32_t> Identity(std::uint32_t length) {
  std::vector<std::uint32_t> picks(length);
  for (std::uint32_t i = 0; i < length; ++i) picks[i] = i;
  return picks;
}

}  // namespace

TNearestPicks NearestPicks(const TResizePlan& plan, std::uint32_t width,
                           std::uint32_t height) {
  if (!plan.Valid || (plan.Passes.empty() && !plan.LastResize)) return {};
  TNearestPicks p;
  p.Cols = Identity(width);
  p.Rows = Identity(height);
  for (const TPassPlan& pass : plan.Passes) {
    if (p.Cols.size() != pass.W || p.Rows.size() != pass.H) return {};
    p.Cols = PassPicks(p.Cols, pass.Grid.TileW, pass.Grid.Cols, pass.Divider);
    p.Rows = PassPicks(p.Rows, pass.Grid.TileH, pass.Grid.Rows, pass.Divider);
  }
  if (plan.LastResize) {
    p.Cols = PassPicks(p.Cols, static_cast<std::uint32_t>(p.Cols.size()), 1,
                       plan.LastDivider);
    p.Rows = PassPicks(p.Rows, static_cast<std::uint32_t>(p.Rows.size()), 1,
                       plan.LastDivider);
  }
  if (p.Cols.size() != plan.OutW || p.Rows.size() != plan.OutH) return {};
  return p;
}

// ---------------------------------------------------------------------------
// The run

namespace {

void RemoveFile(const std::string& name) {
  if (name.empty()) return;
  std::error_code ec;
  fs::remove(name, ec);
}

}  // namespace

// Deletes files on a thread of its own. A tile of hundreds of megabytes
// takes a noticeable time to delete, which need not hold up the next tile.
class TResizePipeline::TFileDeleter {
 public:
  ~TFileDeleter() { Finish(); }

  void Add(const std::string& name) {
    if (name.empty()) return;
    {
      std::lock_guard<std::mutex> guard(lock_);
      queue_.push_back(name);
      if (!thread_.joinable()) {
        try {
          thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
          queue_.pop_back();
          RemoveFile(name);  // no thread: delete it here
          return;
        }
      }
    }
    wake_.notify_one();
  }

  // Returns once every file handed in is gone.
  void Finish() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
    stop_ = false;
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      wake_.wait(guard, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      const std::string name = std::move(queue_.front());
      queue_.pop_front();
      guard.unlock();
      RemoveFile(name);
      guard.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::thread thread_;
};

namespace {

// The temporary tiles of an image: RAW for integer RGB, as they have always
// been (alpha dropped), PIX for every other pixel type, which they keep as
// it is, floats included.
OutputSettings TileSettings(const PixelFormat& image) {
  OutputSettings settings = SettingsFor(OutputChoice::Raw);
  if (image.Model != ColorModel::Rgb || image.Sample == SampleType::F32)
    settings.Type = FileType::PIX;
  return settings;
}

// The pixels of the tiles TileSettings gives for an image.
PixelFormat TileFormat(const PixelFormat& image) {
  return *OutputFormatFor(TileSettings(image).Type, image);
}

// Only tiles whose names carry their size are read by a worker.
bool WorkerReads(const TFileInfo& info) {
  if (info.ImageType != TileSettings(info.Format).Type ||
      info.Format != TileFormat(info.Format))
    return false;
  std::uint32_t w = 0, h = 0;
  GetSizeFromName(info.FileName, w, h);
  return w == info.Width && h == info.Height;
}

// The folders are one and the same, however they are spelled (relative,
// with "..", through a link). During the last step the engine guards only
// the temporary image against being overwritten, so the user's input must
// be protected here.
bool SameFolder(const std::string& a, const std::string& b) {
  if (a == b) return true;
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return same && !ec;
}

}  // namespace

TResizePipeline::TResizePipeline(TTrelvi& engine)
    : engine_(engine), deleter_(std::make_unique<TFileDeleter>()) {}

TResizePipeline::~TResizePipeline() = default;

void TResizePipeline::Delete(const std::string& name) { deleter_->Add(name); }

void TResizePipeline::Fail(const Error& error) {
  if (!result_.Failure) result_.Failure = error;
  context_->Stop();
}

// The tile workers of a pass: up to a number of them at a time, each on a
// thread of its own, polled from the calling thread, which keeps the window
// alive in between.
class TResizePipeline::TTileWorkers {
 public:
  // One call per worker that has ended: the worker and the tile it was
  // started with. The worker is gone afterwards.
  using Done = std::function<void(const TRawResize& worker, std::size_t tile)>;

  TTileWorkers(const TResizeParams& params, std::chrono::milliseconds poll,
               long double divider, const PixelFormat& format, int slots)
      : params_(params),
        poll_(poll),
        divider_(divider),
        format_(format),
        slots_(static_cast<std::size_t>(std::max(slots, 1))) {}

  bool HasFreeSlot() const {
    for (const Slot& slot : slots_)
      if (!slot.Worker) return true;
    return false;
  }

  bool Idle() const {
    for (const Slot& slot : slots_)
      if (slot.Worker) return false;
    return true;
  }

  // Starts a worker on the file in a free slot; its result goes to
  // outFolder, or beside the file. False when none could be started.
  bool Start(const std::string& source, std::size_t tile,
             const std::string& outFolder = std::string(),
             const TTileSource* place = nullptr) {
    for (Slot& slot : slots_) {
      if (slot.Worker) continue;
      try {
        auto worker = std::make_unique<TRawResize>();
        worker->ScaleOptions = params_.Scale;
        worker->Init(source, divider_, params_.FastMethod, format_, outFolder);
        if (place) worker->Source = *place;
        worker->Start();
        slot.Worker = std::move(worker);
      } catch (...) {
        return false;
      }
      slot.Tile = tile;
      return true;
    }
    return false;
  }

  // Sleeps up to one poll interval, less when a worker ends meanwhile.
  void Wait() const {
    const auto until = std::chrono::steady_clock::now() + poll_;
    for (;;) {
      for (const Slot& slot : slots_)
        if (slot.Worker && slot.Worker->Finished()) return;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          until - now, std::chrono::milliseconds(2)));
    }
  }

  // Hands every worker that has ended to done, in slot order.
  void Collect(const Done& done) {
    for (Slot& slot : slots_) {
      if (!slot.Worker || !slot.Worker->Finished()) continue;
      slot.Worker->WaitFor();
      const std::unique_ptr<TRawResize> worker = std::move(slot.Worker);
      done(*worker, slot.Tile);
    }
  }

  // Until every worker has ended: waits, lets between run, collects.
  void Drain(const std::function<void()>& between, const Done& done) {
    while (!Idle()) {
      Wait();
      between();
      Collect(done);
    }
  }

 private:
  struct Slot {
    std::unique_ptr<TRawResize> Worker;
    std::size_t Tile = 0;
  };
  const TResizeParams& params_;
  const std::chrono::milliseconds poll_;
  const long double divider_;
  const PixelFormat format_;
  std::vector<Slot> slots_;
};

// Checks, before anything is changed; sets up the output and temporary
// folders.
bool TResizePipeline::Checked() {
  if (!FileExists(input_.FileName) || !input_.ImageIsOk) {
    Fail(Error::Failed("File not found or bad file!"));
    return false;
  }
  outFolder_ = GetOutputFolder(params_.OutputFolder, input_.FileName);
  if (SameFolder(GetOutputFolder("", input_.FileName), outFolder_) &&
      input_.ImageType == output_.Type) {
    Fail(Error::Forbidden("Cannot overwrite input file"));
    return false;
  }
  // An output that cannot hold the pixels is refused before the passes
  // write anything.
  if (Error refusal = CannotHold(input_.Format, output_.Type)) {
    Fail(refusal);
    return false;
  }
  if (input_.Width < 10000 && input_.Height < 10000) {
    Fail(
        Error::Forbidden("Width and height of the input file must be > 10000"));
    return false;
  }
  tempDir_ = outFolder_ + kTempDirName +
             static_cast<char>(fs::path::preferred_separator);
  return TakeTempDir();
}

// The temporary folder is this run's alone while it holds the folder's
// lock. One that nobody holds was left by a run that did not survive: what
// it holds is of no use and is cleared before the run starts.
bool TResizePipeline::TakeTempDir() {
  std::error_code ec;
  if (!fs::is_directory(tempDir_, ec) && !fs::create_directory(tempDir_, ec)) {
    Fail(Error::Forbidden("Cannot create the temporary directory " + tempDir_));
    return false;
  }
  if (!tempLock_.Acquire(tempDir_)) {
    Fail(Error::Forbidden(FolderInUse(tempDir_)
                              ? "The temporary directory " + tempDir_ +
                                    " is in use by another resize"
                              : "Cannot create the temporary directory " +
                                    tempDir_));
    return false;
  }
  if (!fs::is_empty(tempDir_, ec)) {
    context_->Status("Removing temporary files of an earlier run...");
    for (const auto& entry : fs::directory_iterator(tempDir_, ec))
      fs::remove_all(entry.path(), ec);
    if (!fs::is_empty(tempDir_, ec)) {
      tempLock_.Release();
      Fail(
          Error::Forbidden("Cannot remove the temporary files in " + tempDir_));
      return false;
    }
  }
  return true;
}

void TResizePipeline::DoResize(const TResizeParams& params) {
  TTrelvi& e = engine_;
  // The output choice replaces the engine's format; its level and flush
  // stay the engine's.
  e.Output = SettingsFor(params.Output, e.Output.Level, e.Output.Sync);
  const RunResult result = Resize(e.InInfo, params, e.Output, e.Context());
  e.OutCommitted = !result.Files.empty();
  if (e.OutCommitted) {
    e.OutInfo.FileName = result.Files.front();
    e.OutInfo.ImageType = e.Output.Type;
  }
  e.Report(result.Failure);
}

RunResult TResizePipeline::Resize(const TFileInfo& input,
                                  const TResizeParams& params,
                                  const OutputSettings& output,
                                  const RunContext& context) {
  params_ = params;
  context_ = &context;
  output_ = output;
  input_ = input;
  result_ = RunResult{};
  if (!Checked()) return std::move(result_);

  if (OnDisableButtons) OnDisableButtons();
  // The temporary images keep nothing; the final output gets the input's
  // metadata back (LastPass).
  current_ = input_;
  current_.Metadata.reset();
  const TResizePlan plan = PlanResize(input_.Width, input_.Height, params_.NewW,
                                      params_.NewH, params_.FastMethod);
  // The fast method's passes compose into one pick of rows and columns:
  // made in a single reading of the rows it keeps, with no temporary image.
  const TNearestPicks picks =
      params_.FastMethod && !params_.TileFiles && !params_.Scale.Reference
          ? NearestPicks(plan, input_.Width, input_.Height)
          : TNearestPicks{};
  if (!picks.Cols.empty()) {
    PickNearest(picks);
  } else {
    // Each step starts from the image the plan expects; anything else
    // would be cut along the wrong lines. A plan is invalid only after a
    // pass that leaves a tile empty, which fails on its own: both are
    // safeguards. The image in hand then goes, unless it is the user's.
    auto asPlanned = [&](std::uint32_t w, std::uint32_t h, bool valid = true) {
      if (valid && current_.Width == w && current_.Height == h) return true;
      Fail(Error::Failed("Error resizing the image"));
      if (!IsUsersInput(current_.FileName)) Delete(current_.FileName);
      return false;
    };
    for (std::size_t i = 0; i < plan.Passes.size() && !context.Stopped(); ++i) {
      const TPassPlan& pass = plan.Passes[i];
      if (asPlanned(pass.W, pass.H)) TiledPass(pass, i > 0);
    }
    if (!context.Stopped()) {
      const std::uint32_t w =
          plan.Passes.empty() ? input_.Width : plan.Passes.back().OutW;
      const std::uint32_t h =
          plan.Passes.empty() ? input_.Height : plan.Passes.back().OutH;
      if (asPlanned(w, h, plan.Valid)) LastPass(plan);
    }
  }

  if (OnEnableButtons) OnEnableButtons();
  deleter_->Finish();
  std::error_code ec;
  fs::remove(tempDir_, ec);  // fails harmlessly if something was left
  tempLock_.Release();
  // The tile memory kept between tiles goes back to the system.
  TrimPixelCache();
  return std::move(result_);
}

bool TResizePipeline::TakeImage(const std::string& fileName) {
  current_ = TFileInfo{};
  current_.FileName = fileName;
  static_cast<void>(DescribeFile(current_));
  return current_.ImageIsOk;
}

// Cuts the current image into tiles, resizes and joins them; the joined
// image becomes the current one. The image the pass started from goes
// when deleteStart is set: a joined image of the previous pass, never the
// user's input.
// Whether the workers of a pass read their tiles straight from the current
// image instead of from tile files: when its rows cost their bytes alone
// to read and every tile goes through the filter. The split's copy of the
// image, as large as the image, is then never written.
bool TResizePipeline::ReadsInPlace(const TPassPlan& pass) const {
  if (params_.FastMethod || params_.TileFiles || params_.Scale.Reference ||
      !current_.PlainRows)
    return false;
  const TileGrid grid = TileGrid::Cut(pass.Grid.TileW, pass.Grid.TileH,
                                      current_.Width, current_.Height);
  for (std::uint32_t row = 1; row <= grid.Rows; ++row)
    for (std::uint32_t col = 1; col <= grid.Cols; ++col) {
      const auto w = static_cast<std::uint32_t>(grid.WidthOf(col));
      const auto h = static_cast<std::uint32_t>(grid.HeightOf(row));
      if (ResizedLength(w, pass.Divider) == w &&
          ResizedLength(h, pass.Divider) == h)
        return false;
    }
  return true;
}

// The name a temporary image of the current one's pixels gets: base, its
// size unless base holds it, and the extension of its kind of file.
std::string TResizePipeline::TileName(const std::string& base,
                                      std::uint32_t width, std::uint32_t height,
                                      bool baseHasSize) const {
  OutputRequest request;
  request.NameHasSize = baseHasSize;
  request.Image.Width = width;
  request.Image.Height = height;
  request.Image.Format = TileFormat(current_.Format);
  request.BaseName = base;
  return FindFormat(TileSettings(current_.Format).Type)
      ->NameOutput(request)
      .FileName;
}

void TResizePipeline::TilesInPlace(const TPassPlan& pass,
                                   std::vector<std::string>& names,
                                   std::vector<TTileSource>& places) const {
  const TileGrid grid = TileGrid::Cut(pass.Grid.TileW, pass.Grid.TileH,
                                      current_.Width, current_.Height);
  const std::string prefix = tempDir_ + GetBaseName(current_.FileName);
  for (std::uint32_t row = 1; row <= grid.Rows; ++row)
    for (std::uint32_t col = 1; col <= grid.Cols; ++col) {
      const auto w = static_cast<std::uint32_t>(grid.WidthOf(col));
      const auto h = static_cast<std::uint32_t>(grid.HeightOf(row));
      // As the split names them: the size before the tile's position.
      names.push_back(
          TileName(prefix + SizeSuffix(w, h) + TilePositionSuffix(col, row), w,
                   h, true));
      TTileSource place;
      place.Image = current_;
      place.X = static_cast<std::uint32_t>(grid.XOf(col));
      place.Y = static_cast<std::uint32_t>(grid.YOf(row));
      places.push_back(std::move(place));
    }
}

void TResizePipeline::TiledPass(const TPassPlan& pass, bool deleteStart) {
  const OutputSettings tiles = TileSettings(current_.Format);
  std::vector<std::string> resized;
  std::vector<std::string> sources;
  std::vector<TTileSource> places;
  if (ReadsInPlace(pass)) {
    TilesInPlace(pass, sources, places);
  } else {
    RunResult split = SplitImage(current_, pass.Grid.TileW, pass.Grid.TileH,
                                 tempDir_, tiles, *context_, "Step 1/4");
    sources = std::move(split.Files);
    if (split.Failure) Fail(split.Failure);
  }
  std::string merged;
  if (!context_->Stopped()) {
    ResizePass(pass, sources, places, resized);
    if (!context_->Stopped()) {
      RunResult merge = MergeTiles(pass.Grid.Cols, pass.Grid.Rows, resized,
                                   tempDir_, tiles, *context_, "Step 3/4");
      if (merge.Failure) Fail(merge.Failure);
      if (!merge.Files.empty()) merged = merge.Files.front();
    }
  }
  for (const std::string& name : resized) Delete(name);
  if (context_->Stopped())
    for (const std::string& name : sources) Delete(name);
  if (deleteStart) Delete(current_.FileName);
  // The next pass may make files of the names just handed over: a tile of
  // this pass's result can share its size and position with a resized
  // tile of this pass.
  deleter_->Finish();
  if (context_->Stopped()) {
    Delete(merged);
    return;
  }
  if (!TakeImage(merged)) Fail(Error::Failed("Error resizing the image"));
}

void TResizePipeline::ResizePass(const TPassPlan& pass,
                                 const std::vector<std::string>& sources,
                                 const std::vector<TTileSource>& places,
                                 std::vector<std::string>& resized) {
  const RunContext& c = *context_;
  const std::size_t count = sources.size();
  c.ShowProgress(static_cast<std::int32_t>(2 * count), "Step 2/4");
  TTileWorkers workers(params_, PollInterval, pass.Divider,
                       TileFormat(current_.Format), params_.NumOfCores);
  std::size_t next = 0;
  std::int32_t progress = 0;

  while (!c.Stopped()) {
    c.Status("Resizing tile " + std::to_string(next) + "/" +
             std::to_string(count));
    c.Ui().ProcessEvents();
    if (c.Stopped()) break;

    while (next < count && workers.HasFreeSlot() && !c.Stopped()) {
      if (!workers.Start(sources[next], next, std::string(),
                         places.empty() ? nullptr : &places[next])) {
        Fail(Error::Failed("Error creating the resizer thread"));
        break;
      }
      ++next;
      c.UpdateProgress(++progress);
    }
    workers.Wait();
    if (next >= count && workers.Idle()) break;

    workers.Collect([&](const TRawResize& worker, std::size_t tile) {
      Delete(sources[tile]);
      // A worker that wrote nothing failed too: the merge would miss a tile.
      if (worker.Error || worker.OutFileName.empty()) {
        if (!c.Stopped())
          Fail(Error::Failed(worker.ReadError ? "Input file read error"
                                              : "Error resizing the image"));
        c.Stop();
        Delete(worker.OutFileName);
        return;
      }
      resized.push_back(worker.OutFileName);
      c.UpdateProgress(++progress);
    });
  }
  if (c.Stopped()) {
    c.Status("Killing processes...");
    // Running workers finish their tile; whatever they leave goes.
    workers.Drain([&] { c.Ui().ProcessEvents(); },
                  [&](const TRawResize& worker, std::size_t tile) {
                    Delete(sources[tile]);
                    Delete(worker.OutFileName);
                  });
  }
  c.HideProgress();
}

// Copies the whole current image into the folder, as settings say. A
// declined overwrite or a failed creation writes nothing: that, like a
// failed copy, stops the run, and the answer is false.
bool TResizePipeline::CopyWhole(const std::string& folder,
                                const OutputSettings& settings,
                                const std::string& step) {
  const CropRect whole{0, 0, current_.Width, current_.Height};
  RunResult copy =
      CropImage(current_, whole, folder, settings, *context_, step);
  if (!copy.Failure && !context_->Stopped() && !copy.Files.empty() &&
      FileExists(copy.Files.front())) {
    result_.Files = copy.Files;
    result_.Image = copy.Image;
    return true;
  }
  for (const std::string& name : copy.Files) Delete(name);
  Fail(copy.Failure);
  return false;
}

// Writes an input that a worker cannot read by its name (a TIFF, KRO or PSD
// file, or a RAW file sized through the dialog) as a size-named tile into
// the temporary folder, and makes it the current image.
bool TResizePipeline::MakeWorkerReadable() {
  if (WorkerReads(current_)) return true;
  if (!CopyWhole(tempDir_, TileSettings(current_.Format), "Step 1/4"))
    return false;
  const std::string copy = result_.Files.front();
  result_.Files.clear();
  if (!TakeImage(copy)) {
    Delete(copy);
    context_->Stop();
    return false;
  }
  return true;
}

// Resizes the current image by divider on one worker; the result becomes
// the current image. It goes to the temporary folder, never beside the
// user's input, where it could replace a file of the same name.
bool TResizePipeline::ResizeWhole(long double divider) {
  const RunContext& c = *context_;
  // An image the worker cannot read by its name, yet whose rows are stored
  // as they are, is read in place rather than copied first; the worker's
  // result is named as it would be after the copy.
  std::optional<TTileSource> place;
  std::string source = current_.FileName;
  if (!WorkerReads(current_)) {
    source = TileName(tempDir_ + GetBaseName(current_.FileName), current_.Width,
                      current_.Height);
    place = TTileSource{current_, 0, 0};
  }
  TTileWorkers worker(params_, PollInterval, divider,
                      place ? TileFormat(current_.Format) : current_.Format, 1);
  if (!worker.Start(source, 0, tempDir_, place ? &*place : nullptr)) {
    Fail(Error::Failed("Error creating the resizer thread"));
    return false;
  }
  bool resized = false;
  worker.Drain([&] { c.Ui().ProcessEvents(); },
               [&](const TRawResize& done, std::size_t) {
                 if (done.Error || done.OutFileName.empty()) {
                   Fail(Error::Failed("Error resizing the image"));
                   return;
                 }
                 if (!IsUsersInput(current_.FileName))
                   Delete(current_.FileName);
                 resized = TakeImage(done.OutFileName);
               });
  return resized;
}

void TResizePipeline::LastPass(const TResizePlan& plan) {
  TPassPlan whole;
  whole.Grid.TileW = current_.Width;
  whole.Grid.TileH = current_.Height;
  whole.Grid.Cols = whole.Grid.Rows = 1;
  whole.Divider = plan.LastDivider;
  if (!plan.LastResize || ((ReadsInPlace(whole) || MakeWorkerReadable()) &&
                           ResizeWhole(plan.LastDivider))) {
    // The final output gets the input's metadata back, its georeference
    // scaled to the pixels it has now, and the flush the person asked for;
    // the temporary files were worth neither.
    current_.Metadata =
        ScaledMetadata(input_.Metadata, input_.Width, input_.Height,
                       current_.Width, current_.Height);
    CopyWhole(outFolder_, output_, "Step 4/4");
  }
  if (!IsUsersInput(current_.FileName)) Delete(current_.FileName);
}

// The whole fast run as one step, written like the last step of the passes
// from the pixels they would have kept, in the format of their temporary
// images, with the input's metadata scaled to the new size.
void TResizePipeline::PickNearest(const TNearestPicks& picks) {
  PickedPixels picked;
  picked.Cols = picks.Cols;
  picked.Rows = picks.Rows;
  picked.Through = TileFormat(input_.Format);
  picked.Metadata =
      ScaledMetadata(input_.Metadata, input_.Width, input_.Height,
                     static_cast<std::uint32_t>(picks.Cols.size()),
                     static_cast<std::uint32_t>(picks.Rows.size()));
  RunResult run =
      PickPixels(input_, picked, outFolder_, output_, *context_, "Step 4/4");
  if (!run.Failure && !context_->Stopped() && !run.Files.empty() &&
      FileExists(run.Files.front())) {
    result_.Files = run.Files;
    result_.Image = run.Image;
    return;
  }
  for (const std::string& name : run.Files) Delete(name);
  Fail(run.Failure);
}

}  // namespace trelvi
