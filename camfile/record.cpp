/*
 * Checks whether bytes begin with the record marker of an ID.
 */
#include "record.h"

namespace cams {

bool recordMatches(std::span<const std::uint8_t> bytes, std::int32_t id) {
    if (id < 0 || id > 0xFFFF || bytes.size() < kMarkerLength)
        return false;
    // ID 0x1234 matches 34 12 00 00 17.
    return bytes[0] == (id & 0xFF) && bytes[1] == (id >> 8) && bytes[2] == kSignature[0] &&
           bytes[3] == kSignature[1] && bytes[4] == kSignature[2];
}

} // namespace cams
