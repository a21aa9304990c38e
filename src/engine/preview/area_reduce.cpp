/*
 * Builds, per axis, a table of weighted shares that map each level column or row onto the output
 * pixels it overlaps. Row then spreads each arriving level row across the output columns into
 * across_. It adds that row, weighted, into the output rows it reaches, which are held in a small
 * ring of float rows. Output rows that no later level row can reach are rounded to bytes and
 * written to out in order.
 */
#include "engine/preview/area_reduce.h"

#include <algorithm>
#include <cmath>

namespace trelvi {

void AreaReducer::Spans(std::uint64_t imageSide, int halvings,
                        std::uint32_t outSide,
                        std::vector<std::uint32_t>& first,
                        std::vector<Share>& shares) {
  const std::uint64_t block = std::uint64_t{1} << halvings;
  // This is the level's side rounded up. With imageSide 10 and halvings 2, block is 4 and the
  // level has 3 pixels, the last covering only image pixels 8 and 9.
  const std::uint64_t levelSide = (imageSide + block - 1) / block;
  // There is one entry per level pixel plus an end entry, so first[i + 1] always bounds pixel i's
  // shares.
  first.assign(levelSide + 1, 0);
  shares.clear();
  // Output pixel d covers image pixels [d * side / out, (d+1) * side / out),
  // level pixel i covers [i * block, min((i+1) * block, side)); in units of
  // 1 / out image pixels both ends are whole numbers.
  const double outSpan = static_cast<double>(imageSide);
  for (std::uint64_t i = 0; i < levelSide; ++i) {
    first[i] = static_cast<std::uint32_t>(shares.size());
    const std::uint64_t a = i * block * outSide;
    const std::uint64_t b = std::min((i + 1) * block, imageSide) * outSide;
    std::uint64_t d = a / imageSide;
    // Worked example with imageSide 10 and outSide 3. Level pixel 0 gives 1.0 to output 0 and 0.2
    // to output 1. Pixel 1 gives 0.8 to output 1 and 0.4 to output 2. Pixel 2 gives 0.6 to output
    // 2. Each output's weights sum to 1.
    for (; d < outSide && d * imageSide < b; ++d) {
      const std::uint64_t lo = std::max(a, d * imageSide);
      const std::uint64_t hi = std::min(b, (d + 1) * imageSide);
      if (hi > lo)
        shares.push_back({static_cast<std::uint32_t>(d),
                          static_cast<float>((hi - lo) / outSpan)});
    }
  }
  first[levelSide] = static_cast<std::uint32_t>(shares.size());
}

AreaReducer::AreaReducer(std::uint64_t imageW, std::uint64_t imageH,
                         int halvings, std::uint32_t outW, std::uint32_t outH,
                         unsigned channels, std::uint8_t* out)
    : outW_(outW), outH_(outH), channels_(channels), out_(out) {
  Spans(imageW, halvings, outW, colFirst_, colShares_);
  Spans(imageH, halvings, outH, rowFirst_, rowShares_);
  across_.assign(std::size_t{outW} * channels, 0.0f);
  ring_.assign(std::size_t{kRing} * outW * channels, 0.0f);
}

void AreaReducer::Emit(std::uint32_t outRow) {
  const std::size_t n = std::size_t{outW_} * channels_;
  // An output row's ring slot is reused by the row kRing later, so it is zeroed as it is emitted.
  float* sum = &ring_[(outRow % kRing) * n];
  std::uint8_t* dst = out_ + std::size_t{outRow} * n;
  for (std::size_t i = 0; i < n; ++i) {
    // Sums are rounded to the nearest integer and clamped to 0..255.
    dst[i] =
        static_cast<std::uint8_t>(std::clamp(std::lround(sum[i]), 0L, 255L));
    sum[i] = 0.0f;
  }
}

void AreaReducer::Row(const std::uint8_t* row) {
  // Rows past the level's end, or after every output row is written, are ignored.
  if (levelRow_ + 1 >= rowFirst_.size() || Done()) return;
  const std::size_t n = std::size_t{outW_} * channels_;
  std::fill(across_.begin(), across_.end(), 0.0f);
  const std::size_t levelW = colFirst_.size() - 1;
  // This is the horizontal pass: each level pixel adds its weighted samples to the output columns
  // it overlaps.
  for (std::size_t x = 0; x < levelW; ++x) {
    const std::uint8_t* px = row + x * channels_;
    for (std::uint32_t s = colFirst_[x]; s < colFirst_[x + 1]; ++s) {
      float* acc = &across_[std::size_t{colShares_[s].Dst} * channels_];
      const float w = colShares_[s].Weight;
      for (unsigned c = 0; c < channels_; ++c) acc[c] += w * px[c];
    }
  }
  const std::uint32_t firstShare = rowFirst_[levelRow_];
  const std::uint32_t endShare = rowFirst_[levelRow_ + 1];
  for (std::uint32_t s = firstShare; s < endShare; ++s) {
    const Share& share = rowShares_[s];
    // Output rows above this row's first are complete: no later level row
    // reaches them.
    while (emitted_ < share.Dst) Emit(emitted_++);
    float* sum = &ring_[(share.Dst % kRing) * n];
    for (std::size_t i = 0; i < n; ++i) sum[i] += share.Weight * across_[i];
  }
  ++levelRow_;
  // After the level's last row, every output row still pending is emitted.
  if (levelRow_ + 1 == rowFirst_.size())
    while (emitted_ < outH_) Emit(emitted_++);
}

}  // namespace trelvi
