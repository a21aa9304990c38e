#include "engine/pyramid/row_pyramid.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace trelvi {

namespace {

// Rows counted in 64 bits still index bytes in size_t; and a side beyond
// this is no image any reader delivers.
constexpr std::uint64_t kMaxSide = std::uint64_t{1} << 31;

// A level that is halved keeps two rows (the even one waiting, and a place
// for the next); the last level made needs only its place.
int RowsHeld(std::uint64_t height) { return height > 1 ? 2 : 1; }

}  // namespace

std::uint64_t HalvedLength(std::uint64_t length, int halvings) {
  if (halvings <= 0) return length;
  if (halvings >= 64) return length ? 1 : 0;
  // Halving with rounding up, n times over, is one division by 2^n rounded
  // up.
  const std::uint64_t mask = (std::uint64_t{1} << halvings) - 1;
  return (length >> halvings) + ((length & mask) ? 1 : 0);
}

int HalvingsToFit(std::uint64_t width, std::uint64_t height,
                  std::uint64_t maxSide) {
  if (maxSide < 1) maxSide = 1;
  int halvings = 0;
  while (halvings < 64 && (HalvedLength(width, halvings) > maxSide ||
                           HalvedLength(height, halvings) > maxSide))
    ++halvings;
  return halvings;
}

std::uint64_t RowPyramid::MemoryBytes(std::uint64_t width, std::uint64_t height,
                                      const PixelFormat& format, int levels) {
  std::uint64_t total = 0;
  for (int k = 0; k < levels; ++k)
    total += RowsHeld(HalvedLength(height, k)) * HalvedLength(width, k) *
             format.PixelBytes();
  return total;
}

RowPyramid::RowPyramid(std::uint64_t width, std::uint64_t height,
                       const PixelFormat& format,
                       std::vector<PyramidOutput*> outputs)
    : width_(width),
      height_(height),
      format_(format),
      outputs_(std::move(outputs)),
      states_(outputs_.size(), OutputState::Idle) {}

// The first failure is the run's; it stops every output at once.
Error RowPyramid::Fail(Error error) {
  if (!error_) {
    error_ = std::move(error);
    CancelOutputs();
  }
  return error_;
}

void RowPyramid::CancelOutputs() {
  for (std::size_t i = 0; i < outputs_.size(); ++i)
    if (states_[i] == OutputState::Started) {
      states_[i] = OutputState::Idle;
      outputs_[i]->Cancel();
    }
}

Error RowPyramid::Start() {
  if (started_) return Fail(Error::Failed("The pyramid was started twice"));
  started_ = true;
  if (width_ == 0 || height_ == 0 || width_ > kMaxSide || height_ > kMaxSide)
    return Fail(Error::Refused("Image size out of range"));

  // As deep as the deepest output asks, and never past one pixel.
  int deepest = 0;
  for (const PyramidOutput* out : outputs_)
    deepest = std::max(deepest, out->Levels(width_, height_).Last);
  deepest = std::min(deepest, HalvingsToFit(width_, height_, 1));
  const int count = deepest + 1;

  shape_.Format = format_;
  shape_.Levels.clear();
  levels_.assign(count, Level{});
  std::uint64_t bytes = 0;
  for (int k = 0; k < count; ++k) {
    Level& lv = levels_[k];
    lv.Width = HalvedLength(width_, k);
    lv.Height = HalvedLength(height_, k);
    lv.RowBytes = static_cast<std::size_t>(lv.Width * format_.PixelBytes());
    bytes += RowsHeld(lv.Height) * std::uint64_t{lv.RowBytes};
    shape_.Levels.push_back({lv.Width, lv.Height});
  }
  for (PyramidOutput* out : outputs_) {
    const PyramidLevelRange range = out->Levels(width_, height_);
    for (int k = std::max(range.First, 0); k <= std::min(range.Last, deepest);
         ++k)
      levels_[k].Takers.push_back(out);
  }
  memory_.reset(new (std::nothrow) std::uint8_t[bytes]);
  if (!memory_)
    return Fail(Error::Refused("Not enough memory for the pyramid"));
  std::uint8_t* next = memory_.get();
  for (Level& lv : levels_) {
    lv.Scratch = next;
    next += lv.RowBytes;
    if (RowsHeld(lv.Height) == 2) {
      lv.Pending = next;
      next += lv.RowBytes;
    }
  }
  halve_ = HalverFor(format_);

  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    states_[i] = OutputState::Started;
    if (Error e = outputs_[i]->Start(shape_)) return Fail(std::move(e));
  }
  return {};
}

// The first slot a taker of the level offers for its next row, else the
// level's own place.
std::uint8_t* RowPyramid::Place(int level) {
  Level& lv = levels_[level];
  lv.SlotOwner = nullptr;
  for (PyramidOutput* out : lv.Takers)
    if (std::uint8_t* slot = out->RowSlot(level, lv.Next)) {
      lv.SlotOwner = out;
      return slot;
    }
  return lv.Scratch;
}

std::uint8_t* RowPyramid::NextRow() {
  if (!started_ || error_ || finished_ || levels_.empty()) return nullptr;
  Level& top = levels_.front();
  if (top.Next >= top.Height) return nullptr;
  if (!top.Filling) top.Filling = Place(0);
  return top.Filling;
}

Error RowPyramid::CommitRow() {
  if (error_) return error_;
  if (!NextRow())
    return Fail(Error::Failed(levels_.empty()
                                  ? "The pyramid was not started"
                                  : "More rows than the image has"));
  return Take(0);
}

Error RowPyramid::PushRow(const std::uint8_t* row) {
  if (error_) return error_;
  std::uint8_t* place = NextRow();
  if (!place)
    return Fail(Error::Failed(levels_.empty()
                                  ? "The pyramid was not started"
                                  : "More rows than the image has"));
  std::memcpy(place, row, levels_.front().RowBytes);
  return Take(0);
}

// Takes the row just made in the level's Filling place: halves it into the
// level below when its pair is complete (or it is the level's last row),
// then hands it to the level's outputs. The level below goes first, as
// the row must not be touched once an output has it.
Error RowPyramid::Take(int level) {
  Level& lv = levels_[level];
  const std::uint64_t y = lv.Next++;
  std::uint8_t* row = lv.Filling;
  lv.Filling = nullptr;
  if (level + 1 < static_cast<int>(levels_.size())) {
    Level& below = levels_[level + 1];
    if (y % 2 == 1 || y + 1 == lv.Height) {
      below.Filling = Place(level + 1);
      halve_(y % 2 == 1 ? lv.Pending : row, y % 2 == 1 ? row : nullptr,
             below.Filling, lv.Width);
      if (Error e = Take(level + 1)) return e;
    } else if (row == lv.Scratch) {
      // The even row stays where it is until its partner comes.
      std::swap(lv.Pending, lv.Scratch);
    } else {
      std::memcpy(lv.Pending, row, lv.RowBytes);
    }
  }
  // The slot's owner last: once it has the row, it may use the place
  // again.
  PyramidOutput* owner = lv.SlotOwner;
  lv.SlotOwner = nullptr;
  for (PyramidOutput* out : lv.Takers)
    if (out != owner)
      if (Error e = out->Row(level, y, row)) return Fail(std::move(e));
  if (owner)
    if (Error e = owner->Row(level, y, row)) return Fail(std::move(e));
  return {};
}

Error RowPyramid::Finish() {
  if (finished_) return error_;
  finished_ = true;
  if (!started_) return Fail(Error::Failed("The pyramid was not started"));
  if (error_) return error_;
  for (const Level& lv : levels_)
    if (lv.Next != lv.Height)
      return Fail(Error::Failed("The image ended before its last row"));
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    states_[i] = OutputState::Finished;
    if (Error e = outputs_[i]->Finish()) return Fail(std::move(e));
  }
  return {};
}

void RowPyramid::Cancel() {
  if (started_ && !finished_) (void)Fail(Error::Failed("Cancelled"));
}

}  // namespace trelvi
