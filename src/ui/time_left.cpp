/*
 * Estimates how long a running step has left from its elapsed time and finished fraction, and
 * formats that estimate, plus a throughput figure when the input size is known, as one line of
 * text.
 */
#include "ui/time_left.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trelvi::rules {

double SecondsLeft(double elapsed, double fraction) {
  // NaN fails `fraction > 0` as well, so it also gives -1.
  if (!(fraction > 0) || elapsed < 0) return -1;
  fraction = std::min(fraction, 1.0);
  // At a steady pace the whole step takes elapsed / fraction: 30 s at 0.25 is 120 s in all, so 90
  // s are left.
  return elapsed / fraction - elapsed;
}

std::string DurationText(double seconds) {
  const long s = static_cast<long>(std::lround(std::max(seconds, 0.0)));
  char text[48];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, s / 60 % 60);
  else if (s >= 60)
    std::snprintf(text, sizeof text, "%ld min %ld s", s / 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld s", s);
  return text;
}

std::string TimeLeftText(double elapsed, double fraction, std::uint64_t bytes) {
  const double left = SecondsLeft(elapsed, fraction);
  if (elapsed < kTimeLeftAfterSeconds || left < 0) return {};
  std::string text = DurationText(left) + " left";
  if (bytes > 0) {
    const double perSecond =
        static_cast<double>(bytes) * std::min(fraction, 1.0) / elapsed;
    char rate[48];
    std::snprintf(rate, sizeof rate, " \u00b7 %.0f MB/s", perSecond / 1e6);
    text += rate;
  }
  return text;
}

}  // namespace trelvi::rules
