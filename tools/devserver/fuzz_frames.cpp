// Fuzz target: bytes from a client, cut into frames and answered by the hub, as a connection
// would. Any crash, leak or undefined behaviour here is a server a client could stop.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "frame.hpp"
#include "hub.hpp"

namespace {

struct NullPeer : tolva::devserver::Peer {
  void push(std::string) override {}
  void kick() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolva::devserver;
  static Hub hub(":memory:");
  static const auto peer = std::make_shared<NullPeer>();
  FrameDecoder decoder;
  std::vector<std::string> bodies;
  // Two pushes, so that a frame split across reads is exercised too.
  const std::size_t half = size / 2;
  if (decoder.push(data, half, bodies) == FrameDecoder::Status::ok)
    decoder.push(data + half, size - half, bodies);
  ConnState state;
  state.id = 1;
  for (const auto& body : bodies) {
    const Outcome out = hub.handle(state, peer, body);
    for (const auto& f : out.frames)
      if (f.size() > kFrameLimit) __builtin_trap();
  }
  hub.closed(state);
  // The raw bytes as one body as well: the parser meets every input, framed or not.
  if (size <= kFrameLimit) hub.handle(state, peer, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
