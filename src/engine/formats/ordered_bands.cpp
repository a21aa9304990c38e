#include "engine/formats/ordered_bands.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

namespace trelvi {

namespace {

std::atomic<int> g_threads{0};

// What the rows of one output's bands hold at most, unless two bands need
// more.
constexpr std::uint64_t kMaxBandBytes = std::uint64_t{64} << 20;

// The threads every output's bands are compressed on, started as they are
// first needed and kept for the process: a split writes hundreds of tiles
// at once, and a pool of their own for each would be hundreds of threads.
class WorkerPool {
 public:
  static WorkerPool& Shared() {
    static WorkerPool pool;
    return pool;
  }

  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Runs task on one of at least `threads` threads.
  void Post(int threads, std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (static_cast<int>(threads_.size()) < threads)
      threads_.emplace_back([this] { Loop(); });
    tasks_.push_back(std::move(task));
    work_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
      if (tasks_.empty()) return;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stop_ = false;
};

}  // namespace

void SetCompressionThreads(int threads) { g_threads = threads; }

int CompressionThreads() {
  const int set = g_threads.load();
  if (set > 0) return set;
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(hw);
}

struct OrderedBands::Slot {
  Band B;
  enum State { Free, Filling, Queued, Done, Failed } State = Free;
};

std::unique_ptr<OrderedBands> OrderedBands::Create(
    std::size_t rowBytes, std::uint32_t height, std::uint32_t bandRows,
    std::uint32_t contextRows, int threads, EncoderFactory makeEncoder,
    Sink sink, std::size_t rowLead) {
  if (rowBytes == 0 || height == 0 || bandRows == 0 || contextRows > bandRows)
    return nullptr;
  std::unique_ptr<OrderedBands> bands(new OrderedBands(
      rowBytes, rowLead, height, bandRows, contextRows, std::max(threads, 1),
      std::move(makeEncoder), std::move(sink)));
  if (!bands->StartBand()) return nullptr;
  return bands;
}

OrderedBands::OrderedBands(std::size_t rowBytes, std::size_t rowLead,
                           std::uint32_t height, std::uint32_t bandRows,
                           std::uint32_t contextRows, int threads,
                           EncoderFactory makeEncoder, Sink sink)
    : rowBytes_(rowBytes),
      rowLead_(rowLead),
      stride_(rowLead + rowBytes),
      height_(height),
      bandRows_(std::min(bandRows, height)),
      contextRows_(contextRows),
      threads_(threads),
      makeEncoder_(std::move(makeEncoder)),
      sink_(std::move(sink)) {
  // Enough bands to keep every thread busy while the caller fills the next,
  // as far as kMaxBandBytes allows (a 65500-pixel JPEG band is 25 MB); two
  // at least, since a band's context is copied from the one before.
  const std::uint64_t bands =
      (std::uint64_t{height} + bandRows_ - 1) / bandRows_;
  const std::uint64_t bandBytes =
      (std::uint64_t{contextRows_} + bandRows_) * stride_;
  const std::uint64_t slots =
      std::min({bands, static_cast<std::uint64_t>(threads_) + 1,
                kMaxBandBytes / std::max<std::uint64_t>(bandBytes, 1)});
  for (std::uint64_t i = 0; i < std::max<std::uint64_t>(slots, 2); ++i)
    slots_.push_back(std::make_unique<Slot>());
}

OrderedBands::~OrderedBands() {
  // Tasks on the shared threads still use the slots: they end first.
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] {
    for (const auto& s : slots_)
      if (s->State == Slot::Queued) return false;
    return true;
  });
}

bool OrderedBands::StartBand() {
  const std::uint64_t index = started_;
  Slot& slot = *slots_[index % slots_.size()];
  {
    // The slot's last band must have reached the sink before it is reused.
    std::unique_lock<std::mutex> lock(mutex_);
    while (slot.State != Slot::Free && !failed_) SinkReady(lock, true);
    if (failed_) return false;
  }
  Band& b = slot.B;
  const std::uint32_t context = index == 0 ? 0 : contextRows_;
  const std::uint64_t first = index * bandRows_;
  b.Index = index;
  b.FirstRow = static_cast<std::uint32_t>(first);
  b.Rows = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bandRows_, height_ - first));
  b.Last = first + b.Rows >= height_;
  b.RowBytes = rowBytes_;
  b.Lead = rowLead_;
  b.Stride = stride_;
  try {
    // Sized once, for a whole band with its context, and zeroed then: the
    // rows' lead bytes are never written again.
    const std::size_t bytes = (std::size_t{contextRows_} + bandRows_) * stride_;
    if (b.Pixels.size() < bytes) b.Pixels.resize(bytes);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return false;
  }
  if (context > 0) {
    // The band before is queued, being encoded or done: its rows stay as
    // they are until it is sunk, and only read here.
    const Band& before = slots_[(index - 1) % slots_.size()]->B;
    std::memcpy(b.Pixels.data(), before.Row(before.Rows - context) - rowLead_,
                std::size_t{context} * stride_);
  }
  b.ContextRows = context;
  slot.State = Slot::Filling;
  filling_ = &slot;
  rowsAdded_ = 0;
  ++started_;
  return true;
}

std::unique_ptr<OrderedBands::Encoder> OrderedBands::TakeEncoder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idleEncoders_.empty()) {
      std::unique_ptr<Encoder> e = std::move(idleEncoders_.back());
      idleEncoders_.pop_back();
      return e;
    }
  }
  try {
    return makeEncoder_();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void OrderedBands::EncodeSlot(Slot& slot) {
  std::unique_ptr<Encoder> encoder = TakeEncoder();
  bool ok = false;
  if (encoder) {
    try {
      ok = encoder->Encode(slot.B);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (encoder) idleEncoders_.push_back(std::move(encoder));
  slot.State = ok ? Slot::Done : Slot::Failed;
  done_.notify_all();
}

void OrderedBands::SubmitBand() {
  Slot& slot = *filling_;
  filling_ = nullptr;
  if (threads_ <= 1) {
    slot.State = Slot::Queued;
    EncodeSlot(slot);
    std::unique_lock<std::mutex> lock(mutex_);
    SinkReady(lock, false);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    slot.State = Slot::Queued;
  }
  WorkerPool::Shared().Post(threads_, [this, &slot] { EncodeSlot(slot); });
  std::unique_lock<std::mutex> lock(mutex_);
  SinkReady(lock, false);
}

void OrderedBands::SinkReady(std::unique_lock<std::mutex>& lock, bool wait) {
  while (sunk_ < started_) {
    Slot& slot = *slots_[sunk_ % slots_.size()];
    if (slot.State == Slot::Filling) return;
    if (wait)
      done_.wait(lock, [&] {
        return slot.State == Slot::Done || slot.State == Slot::Failed;
      });
    if (slot.State != Slot::Done && slot.State != Slot::Failed) return;
    if (slot.State == Slot::Failed) failed_ = true;
    if (!failed_) {
      // Only the caller's thread sinks, in order; the lock is not needed
      // for the slot, which no worker touches once it is done.
      lock.unlock();
      const bool ok = sink_(slot.B);
      lock.lock();
      if (!ok) failed_ = true;
    }
    slot.State = Slot::Free;
    ++sunk_;
    wait = false;  // sink what is ready, but wait only for the oldest
  }
}

std::uint8_t* OrderedBands::NextRow() {
  if (failed_ || !filling_) return nullptr;
  Band& b = filling_->B;
  return b.Pixels.data() + rowLead_ +
         (std::size_t{b.ContextRows} + rowsAdded_) * stride_;
}

bool OrderedBands::AddRow(const std::uint8_t* row) {
  std::uint8_t* to = NextRow();
  if (!to) return false;
  Band& b = filling_->B;
  if (row != to) std::memcpy(to, row, rowBytes_);
  if (++rowsAdded_ < b.Rows) return true;
  const bool last = b.Last;
  SubmitBand();
  if (failed_) return false;
  return last || StartBand();
}

bool OrderedBands::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (sunk_ < started_ && !failed_) {
    if (slots_[sunk_ % slots_.size()]->State == Slot::Filling) {
      failed_ = true;  // rows are missing
      break;
    }
    SinkReady(lock, true);
  }
  // Whatever is still queued ends before the slots may go.
  done_.wait(lock, [&] {
    for (const auto& s : slots_)
      if (s->State == Slot::Queued) return false;
    return true;
  });
  return !failed_;
}

}  // namespace trelvi
