#pragma once

// How long a step still has to run, from how far it got in how long: the
// window's progress box and the command line's progress line say the same.

#include <cstdint>
#include <string>

namespace trelvi::rules {

// Before this many seconds of a step, a guess would jump about too much to
// be worth showing.
inline constexpr double kTimeLeftAfterSeconds = 3.0;

// The seconds left when `fraction` (0..1) of a step took `elapsed`
// seconds, at the same pace; negative when it cannot be told yet (nothing
// done).
double SecondsLeft(double elapsed, double fraction);

// "45 s", "1 min 20 s", "2 h 05 min".
std::string DurationText(double seconds);

// "1 min 20 s left · 140 MB/s": the time left and the throughput, bytes
// being the step's whole input (0: no throughput is shown). Empty until
// kTimeLeftAfterSeconds have passed and something is done.
std::string TimeLeftText(double elapsed, double fraction, std::uint64_t bytes);

}  // namespace trelvi::rules
