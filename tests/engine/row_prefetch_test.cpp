// Rows read ahead on a thread: the caller gets exactly the rows it asks
// for, in any order, whatever the reader ahead has done; a failure stops
// at the row that failed.
#include "engine/formats/row_prefetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace trelvi {
namespace {

constexpr std::uint32_t kRowBytes = 1000, kHeight = 500;

// Row r is the byte r % 251 throughout; from failAt on nothing is read.
class CountingReader : public ImageReader {
 public:
  explicit CountingReader(std::uint32_t failAt = kHeight) : failAt_(failAt) {}
  std::uint32_t ReadRow(std::uint32_t row, std::uint8_t* buffer,
                        std::uint32_t rowBytes) override {
    ++reads;
    if (row >= failAt_ || rowBytes != kRowBytes) {
      std::memset(buffer, 0, rowBytes);
      return 0;
    }
    std::memset(buffer, static_cast<int>(row % 251), rowBytes);
    return rowBytes;
  }
  void SetColumns(std::uint32_t first, std::uint32_t) override {
    columns = first;
  }
  std::atomic<int> reads{0};
  std::atomic<std::uint32_t> columns{0};

 private:
  std::uint32_t failAt_;
};

bool RowIs(const std::vector<std::uint8_t>& row, std::uint32_t r) {
  for (std::uint8_t b : row)
    if (b != r % 251) return false;
  return true;
}

TEST(PrefetchingReader, RowsInAnyOrderAreThoseAskedFor) {
  auto inner = std::make_unique<CountingReader>();
  CountingReader& counting = *inner;
  PrefetchingReader reader(std::move(inner), kHeight, kRowBytes);
  std::vector<std::uint8_t> row(kRowBytes);
  // In order, a jump ahead, back to the start, the last row, past it.
  std::vector<std::uint32_t> order;
  for (std::uint32_t r = 0; r < 100; ++r) order.push_back(r);
  for (std::uint32_t r = 300; r < 320; ++r) order.push_back(r);
  for (std::uint32_t r : {5u, 6u, 7u, 2u, 499u}) order.push_back(r);
  for (const std::uint32_t r : order) {
    ASSERT_EQ(reader.ReadRow(r, row.data(), kRowBytes), kRowBytes) << r;
    EXPECT_TRUE(RowIs(row, r)) << r;
  }
  EXPECT_EQ(reader.ReadRow(kHeight, row.data(), kRowBytes), 0u);
  EXPECT_EQ(reader.ReadRow(3, row.data(), kRowBytes - 1), 0u);
  reader.SetColumns(17, 3);
  EXPECT_EQ(counting.columns, 17u);
  ASSERT_EQ(reader.ReadRow(8, row.data(), kRowBytes), kRowBytes);
  EXPECT_TRUE(RowIs(row, 8));
}

TEST(PrefetchingReader, AFailureEndsAtTheRowThatFailed) {
  for (const std::uint32_t failAt : {0u, 1u, 37u, 499u}) {
    SCOPED_TRACE(failAt);
    auto inner = std::make_unique<CountingReader>(failAt);
    PrefetchingReader reader(std::move(inner), kHeight, kRowBytes);
    std::vector<std::uint8_t> row(kRowBytes);
    for (std::uint32_t r = 0; r < kHeight; ++r) {
      const std::uint32_t got = reader.ReadRow(r, row.data(), kRowBytes);
      EXPECT_EQ(got, r < failAt ? kRowBytes : 0u) << r;
      if (got == 0) break;
      EXPECT_TRUE(RowIs(row, r)) << r;
    }
  }
}

// Gone while rows are read ahead: the thread stops first.
TEST(PrefetchingReader, EndsWhileReadingAhead) {
  for (int i = 0; i < 20; ++i) {
    PrefetchingReader reader(std::make_unique<CountingReader>(), kHeight,
                             kRowBytes);
    std::vector<std::uint8_t> row(kRowBytes);
    ASSERT_EQ(reader.ReadRow(0, row.data(), kRowBytes), kRowBytes);
  }
}

}  // namespace
}  // namespace trelvi
