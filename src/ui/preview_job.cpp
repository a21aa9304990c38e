#include "ui/preview_job.h"

#include <utility>

#include "ui/thumbnail_cache.h"

namespace trelvi::rules {

PreviewJob::~PreviewJob() { Cancel(); }

void PreviewJob::Cancel() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  stop_ = false;
  state_ = State::Idle;
}

void PreviewJob::Start(const TFileInfo& input, const Options& options) {
  Cancel();
  result_ = PreviewPixels{};
  fromCache_ = false;
  rowsRead_ = 0;
  rowsTotal_ = input.Height;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    reason_.clear();
  }
  TFileInfo copy = input;
  // The engine's row buffer belongs to the engine; this thread reads
  // through a reader of its own.
  copy.ScanLine = nullptr;
  state_ = State::Running;
  thread_ = std::thread([this, copy = std::move(copy), options]() mutable {
    Run(std::move(copy), std::move(options));
  });
}

PreviewJob::State PreviewJob::Poll() const { return state_.load(); }

double PreviewJob::Progress() const {
  const std::uint64_t total = rowsTotal_.load();
  return total ? static_cast<double>(rowsRead_.load()) / total : 0.0;
}

std::string PreviewJob::Reason() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return reason_;
}

void PreviewJob::Run(TFileInfo input, Options options) {
  PreviewPixels preview;
  if (LoadCachedPreview(options.CacheFolder, input.FileName, preview)) {
    result_ = std::move(preview);
    fromCache_ = true;
    state_ = State::Done;
    return;
  }
  // The stamp of the file as it was before its first row was read: a file
  // changed meanwhile gets a thumbnail that is made anew next time.
  FileStamp stamp;
  const bool stamped = StampFile(input.FileName, stamp);
  PreviewControl control;
  control.Stop = &stop_;
  control.Progress = [this](std::uint64_t done, std::uint64_t) {
    rowsRead_ = done;
  };
  const std::uint32_t side = std::max(options.LongSide, kCachedPreviewSide);
  if (Error e = MakePreview(input, side, control, preview)) {
    const std::lock_guard<std::mutex> lock(mutex_);
    reason_ = e.Message.empty() ? "The file cannot be read" : e.Message;
    state_ = State::Failed;
    return;
  }
  // A cache that cannot be written costs only the next open's wait.
  if (stamped && !options.CacheFolder.empty())
    (void)StoreCachedPreview(options.CacheFolder, input.FileName, stamp,
                             input.Width, input.Height, preview);
  result_ = std::move(preview);
  state_ = State::Done;
}

}  // namespace trelvi::rules
