#pragma once

// Scales a level of a pyramid down to an exact size, row by row as the
// level's rows arrive, each output pixel the mean of the image pixels it
// covers. The level's pixels are already means of 2^k x 2^k blocks of the
// image (the halvings that made it), so the weights are reckoned in the
// image's own pixels: a level pixel counts by how much of the output
// pixel's area of the image it covers. Memory is a few rows of the output.

#include <cstdint>
#include <vector>

namespace trelvi {

class AreaReducer {
 public:
  // A level `halvings` deep of an image of imageW x imageH pixels, 8-bit
  // samples, `channels` to a pixel, reduced to outW x outH (each at most
  // the level's side). Rows of the result go to `out`, outW x channels
  // bytes apart.
  AreaReducer(std::uint64_t imageW, std::uint64_t imageH, int halvings,
              std::uint32_t outW, std::uint32_t outH, unsigned channels,
              std::uint8_t* out);

  // The level's next row, in order.
  void Row(const std::uint8_t* row);
  // True once every output row is written.
  bool Done() const { return emitted_ == outH_; }

 private:
  // How much of an output pixel's span a level pixel covers, along one
  // axis; the weights of each output pixel add up to 1.
  struct Share {
    std::uint32_t Dst;
    float Weight;
  };
  static void Spans(std::uint64_t imageSide, int halvings,
                    std::uint32_t outSide, std::vector<std::uint32_t>& first,
                    std::vector<Share>& shares);
  void Emit(std::uint32_t outRow);

  std::uint32_t outW_, outH_;
  unsigned channels_;
  std::uint8_t* out_;
  // Per level column: its shares start at colFirst_[x] and end at
  // colFirst_[x + 1]; the same per level row.
  std::vector<std::uint32_t> colFirst_, rowFirst_;
  std::vector<Share> colShares_, rowShares_;
  // One output row reduced across, and a ring of output rows being summed.
  static constexpr std::uint32_t kRing = 4;
  std::vector<float> across_;
  std::vector<float> ring_;
  std::uint32_t levelRow_ = 0;
  std::uint32_t emitted_ = 0;
};

}  // namespace trelvi
