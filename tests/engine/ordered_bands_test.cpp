// Bands compressed on threads and handed back in order: what each encoder
// sees is the image's rows behind their lead bytes, with the rows of the
// band before in front, whether a row was copied in or put in place.
#include "engine/formats/ordered_bands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace trelvi {
namespace {

// 101 rows in bands of 10 make 11 bands, the last holding one row. Every band after the first also
// sees 3 rows of context.
constexpr std::size_t kRowBytes = 37;
constexpr std::uint32_t kHeight = 101, kBandRows = 10, kContext = 3;

// The value differs by row and column, wrapping at 256. For row 2, byte 3: 62 + 21 + 1 = 84.
std::uint8_t Pixel(std::uint32_t row, std::size_t i) {
  return static_cast<std::uint8_t>(row * 31 + i * 7 + 1);
}

// "Encodes" a band as every byte it can see, context and leads included.
class Recorder : public OrderedBands::Encoder {
 public:
  // Starts ContextRows rows above the band's first row and Lead bytes before it. It then copies
  // every row as one block, which relies on rows lying Stride bytes apart without gaps.
  bool Encode(OrderedBands::Band& band) override {
    const std::uint8_t* from =
        band.Row(-static_cast<std::int64_t>(band.ContextRows)) - band.Lead;
    band.Encoded.assign(
        from, from + (std::size_t{band.ContextRows} + band.Rows) * band.Stride);
    return true;
  }
};

TEST(OrderedBandsTest, EncodersSeeTheRowsBehindTheirLeadAndTheRowsBefore) {
  // All eight combinations of lead, thread count and row placement must give the same bands.
  for (std::size_t lead : {0u, 1u})
    for (int threads : {1, 3})
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(testing::Message() << "lead " << lead << ", threads "
                                        << threads << ", in place " << inPlace);
        std::vector<OrderedBands::Band> seen;
        auto bands = OrderedBands::Create(
            kRowBytes, kHeight, kBandRows, kContext, threads,
            [] { return std::make_unique<Recorder>(); },
            [&](const OrderedBands::Band& b) {
              seen.push_back(b);
              return true;
            },
            lead);
        ASSERT_TRUE(bands);
        std::vector<std::uint8_t> row(kRowBytes);
        for (std::uint32_t y = 0; y < kHeight; ++y) {
          // In place, the row is written straight into the buffer NextRow hands out; otherwise it
          // is copied in from a separate vector by AddRow.
          std::uint8_t* to = inPlace ? bands->NextRow() : row.data();
          ASSERT_NE(to, nullptr);
          for (std::size_t i = 0; i < kRowBytes; ++i) to[i] = Pixel(y, i);
          ASSERT_TRUE(bands->AddRow(to));
        }
        ASSERT_TRUE(bands->Finish());

        // Ceiling division: (101 + 9) / 10 = 11 bands, handed back in index order.
        ASSERT_EQ(seen.size(), (kHeight + kBandRows - 1) / kBandRows);
        for (std::size_t k = 0; k < seen.size(); ++k) {
          const OrderedBands::Band& b = seen[k];
          EXPECT_EQ(b.Index, k);
          EXPECT_EQ(b.Last, k + 1 == seen.size());
          // The first band has no rows before it, so it gets no context.
          const std::uint32_t context = k == 0 ? 0 : kContext;
          ASSERT_EQ(b.ContextRows, context);
          ASSERT_EQ(b.Encoded.size(), (context + b.Rows) * (lead + kRowBytes));
          for (std::uint32_t r = 0; r < context + b.Rows; ++r) {
            const std::uint32_t y = b.FirstRow - context + r;
            const std::uint8_t* at = b.Encoded.data() + r * (lead + kRowBytes);
            // Lead bytes must read as zero in every row, context rows included.
            for (std::size_t i = 0; i < lead; ++i) ASSERT_EQ(at[i], 0) << y;
            for (std::size_t i = 0; i < kRowBytes; ++i)
              ASSERT_EQ(at[lead + i], Pixel(y, i)) << "row " << y;
          }
        }
      }
}

// Only 100 of the 101 rows are added, so Finish must report failure.
TEST(OrderedBandsTest, MissingRowsFailTheFinish) {
  auto bands = OrderedBands::Create(
      kRowBytes, kHeight, kBandRows, 0, 2,
      [] { return std::make_unique<Recorder>(); },
      [](const OrderedBands::Band&) { return true; }, 1);
  ASSERT_TRUE(bands);
  std::vector<std::uint8_t> row(kRowBytes, 5);
  for (std::uint32_t y = 0; y + 1 < kHeight; ++y)
    ASSERT_TRUE(bands->AddRow(row.data()));
  EXPECT_FALSE(bands->Finish());
}

}  // namespace
}  // namespace trelvi
