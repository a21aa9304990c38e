/*
 * SecondsLeft assumes the pace so far holds: 10 s at 0.25 done leaves 10 / 0.25 − 10 = 30 s. A
 * fraction of 1 or more gives 0, and a fraction of 0 gives a negative value. TimeLeftText stays
 * empty before 3 s have passed or while nothing is done.
 */
#include "ui/time_left.h"

#include <gtest/gtest.h>

namespace trelvi::rules {
namespace {

TEST(TimeLeft, SecondsAtTheSamePace) {
  EXPECT_DOUBLE_EQ(SecondsLeft(10, 0.25), 30);
  EXPECT_DOUBLE_EQ(SecondsLeft(10, 1.0), 0);
  EXPECT_DOUBLE_EQ(SecondsLeft(10, 1.5), 0);  // past the end: done
  EXPECT_LT(SecondsLeft(10, 0), 0);           // nothing done: unknown
}

// The bytes count the whole job. At 20 s and 0.2 done, 80 s remain, and 14e9 × 0.2 / 20 = 140
// MB/s. DurationText rounds before it splits, so 59.6 s becomes 60 s, shown as "1 min 0 s".
TEST(TimeLeft, Texts) {
  const struct {
    double elapsed, fraction;
    std::uint64_t bytes;
    const char* want;
  } cases[] = {
      {2.9, 0.5, 0, ""},  // too early to tell
      {3.0, 0.0, 0, ""},  // nothing done yet
      {4, 0.5, 0, "4 s left"},
      {20, 0.2, 14'000'000'000, "1 min 20 s left \u00b7 140 MB/s"},
      {3600, 0.25, 0, "3 h 00 min left"},
      {100, 100.0 / 3701, 0, "1 h 00 min left"},
      {5, 5.0 / 5.4, 0, "0 s left"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TimeLeftText(c.elapsed, c.fraction, c.bytes), c.want)
        << c.elapsed << " " << c.fraction;
  EXPECT_EQ(DurationText(59.6), "1 min 0 s");
  EXPECT_EQ(DurationText(3725), "1 h 02 min");
}

}  // namespace
}  // namespace trelvi::rules
