#pragma once

// The preview of an input, made on a thread of its own so that the window
// stays responsive: first from the desktop's thumbnail cache when it holds
// a current one, else in one pass over the input (MakePreview), then
// stored in the cache. The window polls it; cancelling, starting another
// or destroying it stops the thread and waits for it, so that none is
// left behind.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/file_info.h"
#include "engine/preview/preview.h"

namespace trelvi::rules {

class PreviewJob {
 public:
  enum class State { Idle, Running, Done, Failed };

  struct Options {
    // The preview's long side; the cache keeps its own 512.
    std::uint32_t LongSide = 512;
    // The cache's folder (ThumbnailFolder()); empty: no cache is read or
    // written.
    std::string CacheFolder;
  };

  PreviewJob() = default;
  ~PreviewJob();
  PreviewJob(const PreviewJob&) = delete;
  PreviewJob& operator=(const PreviewJob&) = delete;

  // Cancels what runs and starts the preview of a described input.
  void Start(const TFileInfo& input, const Options& options);
  // Stops the thread, if any, and waits for it; the state becomes Idle.
  void Cancel();

  State Poll() const;
  // Rows read out of all, 0..1, while Running.
  double Progress() const;
  // Once Done: the preview, and whether it came from the cache (no pixel
  // of the input was read).
  const PreviewPixels& Result() const { return result_; }
  bool FromCache() const { return fromCache_; }
  // Once Failed: why, in the person's words.
  std::string Reason() const;
  // Rows of the input read by the last run.
  std::uint64_t RowsRead() const { return rowsRead_.load(); }

 private:
  void Run(TFileInfo input, Options options);

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<State> state_{State::Idle};
  std::atomic<std::uint64_t> rowsRead_{0}, rowsTotal_{0};
  mutable std::mutex mutex_;
  std::string reason_;
  // Written by the thread before it sets Done, read after.
  PreviewPixels result_;
  bool fromCache_ = false;
};

}  // namespace trelvi::rules
