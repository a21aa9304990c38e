#pragma once

// Rows decoded ahead on a thread of their own while the caller works on
// the ones before: the decoding of a compressed input (inflating a PNG,
// the inverse DCT of a JPEG) overlaps with what an operation does with
// its rows (converting, compressing, writing). Shared by the formats whose
// rows come out of one sequential decoder.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/image_format.h"

namespace trelvi {

class PrefetchingReader : public ImageReader {
 public:
  // The inner reader delivers rows of rowBytes each, height of them.
  PrefetchingReader(std::unique_ptr<ImageReader> inner, std::uint32_t height,
                    std::uint32_t rowBytes);
  // Stops the thread before the inner reader goes.
  ~PrefetchingReader() override;
  PrefetchingReader(const PrefetchingReader&) = delete;
  PrefetchingReader& operator=(const PrefetchingReader&) = delete;

  // The row after the last one delivered comes from the rows read ahead;
  // any other row stops the thread and is read by the inner reader, and
  // reading ahead starts again after it.
  std::uint32_t ReadRow(std::uint32_t row, std::uint8_t* buffer,
                        std::uint32_t rowBytes) override;
  void SetColumns(std::uint32_t first, std::uint32_t count) override;

  // The inner reader, for what it tells of itself; not to be read while
  // rows are read ahead.
  const ImageReader& Inner() const { return *inner_; }

 private:
  struct Slot {
    std::vector<std::uint8_t> Row;
    std::uint32_t Got = 0;
  };
  void Start(std::uint32_t from);
  void Stop();
  void Produce();

  std::unique_ptr<ImageReader> inner_;
  std::uint32_t height_, rowBytes_;
  std::vector<Slot> slots_;

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool stop_ = false;
  std::uint32_t next_ = 0;  // the row the caller takes next
  std::uint32_t made_ = 0;  // rows read ahead up to here (exclusive)
  std::uint32_t end_ = 0;   // the thread stops here (after a failure)
};

}  // namespace trelvi
