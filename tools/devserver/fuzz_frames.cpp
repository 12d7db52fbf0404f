// Fuzz target: bytes from a client, cut into frames and answered by the hub, as a connection
// would. Any crash, leak or undefined behaviour here is a server a client could stop.
// An input whose first byte is 0x01 runs, without that byte, as an account that has already
// logged in, so that the working-phase handlers are reached too.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/base64.hpp"
#include "frame.hpp"
#include "hub.hpp"

namespace {

using namespace tolva::devserver;

struct NullPeer : Peer {
  void push(std::string) override {}
  void kick() override {}
};

constexpr const char* kUser = "fuzzer";

// Registers kUser with a real signing key and a signed prekey.
void register_user(Hub& hub, const std::shared_ptr<Peer>& peer) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  std::uint8_t pub[32];
  std::size_t len = sizeof pub;
  EVP_PKEY_get_raw_public_key(key, pub, &len);
  std::vector<std::uint8_t> msg{'s', 'p', 'k', '|', '1', '|'};
  msg.insert(msg.end(), pub, pub + 32);  // any 32 bytes serve as the prekey here
  std::uint8_t sig[64];
  std::size_t sig_len = sizeof sig;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
  EVP_DigestSign(ctx, sig, &sig_len, msg.data(), msg.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  const json reg{{"t", "register"},
                 {"user", kUser},
                 {"invite", ""},
                 {"sign_pub", tolva::base64_encode(pub, 32)},
                 {"spk",
                  {{"id", 1},
                   {"pub", tolva::base64_encode(pub, 32)},
                   {"sig", tolva::base64_encode(sig, 64)}}}};
  ConnState state;
  hub.handle(state, peer, reg.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Hub hub(":memory:");
  static const std::shared_ptr<Peer> peer = std::make_shared<NullPeer>();
  static const bool registered = (register_user(hub, peer), true);
  (void)registered;

  ConnState state;
  state.id = 1;
  if (size > 0 && data[0] == 0x01) {
    state.phase = ConnState::Phase::working;
    state.user = kUser;
    ++data;
    --size;
  }
  FrameDecoder decoder;
  std::vector<std::string> bodies;
  // Two pushes, so that a frame split across reads is exercised too.
  const std::size_t half = size / 2;
  if (decoder.push(data, half, bodies) == FrameDecoder::Status::ok)
    decoder.push(data + half, size - half, bodies);
  for (const auto& body : bodies) {
    const Outcome out = hub.handle(state, peer, body);
    for (const auto& f : out.frames)
      if (f.size() > kFrameLimit) __builtin_trap();
  }
  // The raw bytes as one body as well: the parser meets every input, framed or not.
  if (size <= kFrameLimit)
    hub.handle(state, peer, std::string_view(reinterpret_cast<const char*>(data), size));
  hub.closed(state);
  return 0;
}
