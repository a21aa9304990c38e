#include "engine/formats/row_prefetch.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace trelvi {

namespace {

// A few megabytes of rows ahead: enough to ride over the caller's bursts
// (a strip written, a band handed over), little next to the image.
constexpr std::uint64_t kAheadBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kMinAhead = 2, kMaxAhead = 32;

}  // namespace

PrefetchingReader::PrefetchingReader(std::unique_ptr<ImageReader> inner,
                                     std::uint32_t height,
                                     std::uint32_t rowBytes)
    : inner_(std::move(inner)), height_(height), rowBytes_(rowBytes) {
  const std::uint64_t ahead = std::clamp<std::uint64_t>(
      kAheadBytes / std::max<std::uint32_t>(rowBytes, 1), kMinAhead, kMaxAhead);
  // Without memory for them the rows are read as they are asked for.
  try {
    slots_.resize(ahead);
    for (Slot& s : slots_) s.Row.resize(rowBytes);
  } catch (const std::bad_alloc&) {
    slots_.clear();
  }
}

PrefetchingReader::~PrefetchingReader() { Stop(); }

void PrefetchingReader::Start(std::uint32_t from) {
  if (slots_.empty() || from >= height_) return;
  next_ = made_ = from;
  end_ = height_;
  stop_ = false;
  running_ = true;
  try {
    thread_ = std::thread([this] { Produce(); });
  } catch (const std::system_error&) {
    running_ = false;  // no thread: rows as they are asked for
  }
}

void PrefetchingReader::Stop() {
  if (!running_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  running_ = false;
}

void PrefetchingReader::Produce() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (made_ < end_) {
    // A free slot: the caller has taken the row it held.
    changed_.wait(lock, [&] { return stop_ || made_ - next_ < slots_.size(); });
    if (stop_) return;
    const std::uint32_t row = made_;
    Slot& slot = slots_[row % slots_.size()];
    lock.unlock();
    // Only this thread touches the inner reader while it runs.
    slot.Got = inner_->ReadRow(row, slot.Row.data(), rowBytes_);
    lock.lock();
    // A row the file did not hold ends the reading ahead: the rows after
    // it would fail as well.
    if (slot.Got != rowBytes_) end_ = row + 1;
    ++made_;
    changed_.notify_all();
  }
}

std::uint32_t PrefetchingReader::ReadRow(std::uint32_t row,
                                         std::uint8_t* buffer,
                                         std::uint32_t rowBytes) {
  if (!buffer || rowBytes != rowBytes_) return 0;
  std::unique_lock<std::mutex> lock(mutex_);
  if (running_ && row == next_ && row < end_) {
    changed_.wait(lock, [&] { return made_ > row; });
    const Slot& slot = slots_[row % slots_.size()];
    lock.unlock();
    std::memcpy(buffer, slot.Row.data(), rowBytes_);
    const std::uint32_t got = slot.Got;
    lock.lock();
    ++next_;
    changed_.notify_all();
    return got;
  }
  lock.unlock();
  Stop();
  const std::uint32_t got = inner_->ReadRow(row, buffer, rowBytes);
  if (got == rowBytes_) Start(row + 1);
  return got;
}

void PrefetchingReader::SetColumns(std::uint32_t first, std::uint32_t count) {
  Stop();
  inner_->SetColumns(first, count);
}

}  // namespace trelvi
