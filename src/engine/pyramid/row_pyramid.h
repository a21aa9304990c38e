#pragma once

// The levels of an image, each half the size of the one above it, made in
// one pass as the image's rows arrive, so that memory follows the width,
// never the height. Each level keeps one row waiting for its partner; a
// pair of rows is halved into the level below at once (row_halving.h).
//
// What becomes of the levels is up to its outputs (PyramidOutput): each
// says which levels it takes and gets their rows as they are made. A Deep
// Zoom tile writer takes every level down to one pixel; a tiled TIFF
// pyramid would take every level down to one tile; a window's preview only
// the level that fits the screen. The halving is done once for all of
// them, and only as deep as the deepest of them asks.
//
// Levels are numbered by the halvings that make them: 0 is the image at
// full size, level k is ceil(side / 2^k) pixels along each side.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/error.h"
#include "engine/pixel_format.h"
#include "engine/pyramid/row_halving.h"

namespace trelvi {

struct PyramidLevelSize {
  std::uint64_t Width = 0, Height = 0;
  bool operator==(const PyramidLevelSize&) const = default;
};

// A side's length after `halvings` halvings, each rounding up.
std::uint64_t HalvedLength(std::uint64_t length, int halvings);

// The fewest halvings that bring both sides to at most maxSide (at least
// 1): 0 when the image already fits.
int HalvingsToFit(std::uint64_t width, std::uint64_t height,
                  std::uint64_t maxSide);

// What every output learns before the first row.
struct PyramidShape {
  // The rows' pixels, the same at every level: the image's own.
  PixelFormat Format;
  // Every level made, indexed by level number; [0] is the image.
  std::vector<PyramidLevelSize> Levels;
};

// The levels an output takes: First to Last, both included.
struct PyramidLevelRange {
  int First = 0, Last = 0;
};

// One consumer of a pyramid's levels. The pyramid calls it from the thread
// that feeds the rows, in this order: Levels, Start, then RowSlot and Row
// for each row of each level it takes, then Finish; or Cancel once the run
// stops early.
class PyramidOutput {
 public:
  virtual ~PyramidOutput() = default;

  // The levels this output takes from an image of this size. The pyramid
  // makes levels down to the deepest any output asks for.
  virtual PyramidLevelRange Levels(std::uint64_t width,
                                   std::uint64_t height) const = 0;

  // Before the first row: checks that the output can take these levels
  // and makes what it needs. An error stops the run before any row.
  virtual Error Start(const PyramidShape& shape) = 0;

  // Where the output will keep row y of a level it takes, if it keeps
  // rows: the pyramid then makes the row right there (the caller writes
  // the image's row into it, or the halving its result) and Row gets that
  // same address, so that nothing is copied. The place must hold a whole
  // row and stay untouched until this output's Row; the other outputs of
  // the level get the row before it, so that it may use the place again
  // once it has the row. Null (the default): the pyramid makes the row in
  // a buffer of its own. When several outputs offer one, the first's is
  // used.
  virtual std::uint8_t* RowSlot(int level, std::uint64_t y) {
    (void)level;
    (void)y;
    return nullptr;
  }

  // Row y of a level it takes: the level's width in the shape's pixel
  // format. Valid only during the call, unless it is the output's own
  // RowSlot. Each level's rows come in order, 0 to its height - 1; rows of
  // different levels interleave (a row of the level below, made from this
  // row and the one before it, comes just before this one). An error
  // stops the run: the pyramid cancels every output and returns it.
  virtual Error Row(int level, std::uint64_t y, const std::uint8_t* row) = 0;

  // After the last row of every level: completes the output.
  virtual Error Finish() = 0;

  // The run stops early (a failure of this output or of another, or the
  // caller's): drops what is unfinished. Called once, on an output that
  // was started and has not finished.
  virtual void Cancel() = 0;
};

class RowPyramid {
 public:
  // Rows of width x height pixels of `format` (1 to 5 channels, any
  // sample type) go to `outputs`, which are not owned and must outlive the
  // pyramid.
  RowPyramid(std::uint64_t width, std::uint64_t height,
             const PixelFormat& format, std::vector<PyramidOutput*> outputs);
  RowPyramid(const RowPyramid&) = delete;
  RowPyramid& operator=(const RowPyramid&) = delete;

  // Decides the levels, allocates every row and starts the outputs, in
  // their order.
  Error Start();

  // The place for the image's next row (width x pixel bytes), to be
  // filled and then taken by CommitRow; null once the run has failed or
  // every row is in.
  std::uint8_t* NextRow();
  Error CommitRow();
  // The same with a copy of `row`.
  Error PushRow(const std::uint8_t* row);

  // After the last row: finishes every output, in their order. A failure,
  // or rows missing, cancels the outputs not yet finished.
  Error Finish();
  // Stops early: cancels every output started and not finished; the
  // run's error becomes "Cancelled" unless it had failed before.
  void Cancel();

  // The levels made (after Start).
  const PyramidShape& Shape() const { return shape_; }

  // The bytes the pyramid itself holds for its rows when it makes
  // `levels` levels of this image.
  static std::uint64_t MemoryBytes(std::uint64_t width, std::uint64_t height,
                                   const PixelFormat& format, int levels);

 private:
  struct Level {
    std::uint64_t Width = 0, Height = 0;
    std::size_t RowBytes = 0;
    std::uint64_t Next = 0;  // rows received so far
    // An even row waiting for its partner, and a place for a row that no
    // output offers a slot for.
    std::uint8_t* Pending = nullptr;
    std::uint8_t* Scratch = nullptr;
    // Where the row being made goes; null until it is chosen. The output
    // whose slot that is, if any.
    std::uint8_t* Filling = nullptr;
    PyramidOutput* SlotOwner = nullptr;
    std::vector<PyramidOutput*> Takers;
  };
  enum class OutputState { Idle, Started, Finished };

  Error Fail(Error error);
  std::uint8_t* Place(int level);
  Error Take(int level);
  void CancelOutputs();

  std::uint64_t width_, height_;
  PixelFormat format_;
  PyramidShape shape_;
  std::vector<PyramidOutput*> outputs_;
  std::vector<OutputState> states_;
  std::vector<Level> levels_;
  std::unique_ptr<std::uint8_t[]> memory_;
  RowHalver halve_ = nullptr;
  Error error_;
  bool started_ = false;
  bool finished_ = false;
};

}  // namespace trelvi
