// Time-outs and sizes that more than one native area keeps to, defined once.
#pragma once

#include <chrono>
#include <cstddef>

namespace tolva::limits {

// A TCP connect (name resolution included) that takes longer fails with a time-out.
inline constexpr std::chrono::seconds kConnectTimeout{15};
// A TLS handshake that takes longer fails with a time-out.
inline constexpr std::chrono::seconds kHandshakeTimeout{15};
// The largest body of one frame of the messenger protocol, in bytes (1 MiB).
inline constexpr std::size_t kFrameLimit = 1'048'576;
// The largest call a page may make through the native bridge, in bytes: room for a whole vault
// written at once. The shell and the development endpoint refuse larger ones alike.
inline constexpr std::size_t kMaxPageMessage = 64 * 1024 * 1024;

}  // namespace tolva::limits
