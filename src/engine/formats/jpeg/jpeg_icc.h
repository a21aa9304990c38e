#pragma once

// A colour profile in a JPEG file: APP2 "ICC_PROFILE" segments, since one
// marker segment holds at most 64 KB.

#include <cstdint>
#include <vector>

namespace trelvi {

// The segments that carry a profile, in 65519-byte chunks numbered from 1;
// empty for an empty profile. False when the profile needs more than 255
// chunks, which the marker numbering cannot express.
bool JpegIccSegments(const std::vector<std::uint8_t>& profile,
                     std::vector<std::uint8_t>& segments);

}  // namespace trelvi
