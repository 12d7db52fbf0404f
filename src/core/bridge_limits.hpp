// How large one message between the page and the native side may be.
#pragma once

#include <cstddef>

namespace tolva {

// The largest frame body a peer of the protocol may send or receive, in bytes.
inline constexpr std::size_t kFrameLimit = 1'048'576;

// A frame travels as base64 inside a request; the rest of the request fits in the margin.
inline constexpr std::size_t kMaxBridgeMessage = (kFrameLimit + 2) / 3 * 4 + 4096;

}  // namespace tolva
