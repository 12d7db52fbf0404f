/*
 * Binds the three connection commands to the worker pool and answers each through its Reply.
 * Connecting is handed on to connect(); writing and closing take the registry lock, look up the id
 * and keep the lock until the socket operation has finished. That one lock covers all connections,
 * so writes and closes run one after another and a close cannot cut into a write under way.
 */
#include "net/commands.hpp"

#include "core/base64.hpp"
#include "net/connector.hpp"

namespace tolva::net {
namespace {

namespace asio = boost::asio;

// The port travels as an unsigned integer; one that no TCP port can be is refused the way the
// shell refuses a malformed argument.
std::string port_refusal(std::uint64_t port) {
  return "invalid args `port` for command `net_connect`: invalid value: integer `" +
         std::to_string(port) + "`, expected u16";
}

void write(asio::any_io_executor ex, Conns conns, std::uint64_t id, const std::string& d,
           Reply reply) {
  // Decoding comes before the lock, so malformed text is refused without waiting for other writes.
  auto decoded = base64_decode(d);
  if (!decoded.ok()) return reply(Result::err(decoded.error));
  auto data = std::make_shared<const Bytes>(std::move(decoded.bytes));
  // The lock stays held until the last byte has gone to the socket.
  conns.lock(ex, [id, data, reply = std::move(reply)](Conns::LockedPtr locked) {
    auto conn = locked->find(id);
    if (!conn) {
      locked->unlock();
      return reply(Result::err("closed"));
    }
    // The captured `locked` is what keeps the lock held after this callback has returned.
    conn->write(data, [locked, reply](std::string error) {
      locked->unlock();
      reply(error.empty() ? Result::ok() : Result::err(std::move(error)));
    });
  });
}

void close(asio::any_io_executor ex, Conns conns, std::uint64_t id, Reply reply) {
  conns.lock(ex, [id, reply = std::move(reply)](Conns::LockedPtr locked) {
    // With the entry gone, later writes to the id answer "closed"; a second close finds nothing
    // and still answers ok.
    auto conn = locked->remove(id);
    if (!conn) {
      locked->unlock();
      return reply(Result::ok());
    }
    conn->shutdown_write([locked, reply] {
      locked->unlock();
      reply(Result::ok());
    });
  });
}

}  // namespace

void register_commands(Dispatcher& d, WorkerPool& pool, Conns& conns, EventSink& sink,
                       Lookup lookup) {
  auto ex = pool.executor();
  // Shared by all connects, each of which holds its own reference while it runs.
  auto resolver = std::make_shared<Resolver>(pool.inlet(), std::move(lookup));
  d.bind_pool("net_connect", [ex, conns, &sink, resolver](const Args& a, Reply reply) {
    const auto port = a.u64("port");
    // Checked before the narrowing below, which would turn 65536 into port 0.
    if (port > 65535) return reply(Result::err(port_refusal(port)));
    connect(ex, conns, sink, resolver, a.text("host"), static_cast<std::uint16_t>(port),
            a.boolean("tls"), std::move(reply));
  });
  d.bind_pool("net_write", [ex, conns](const Args& a, Reply reply) {
    write(ex, conns, a.u64("id"), a.bytes_b64("d"), std::move(reply));
  });
  d.bind_pool("net_close", [ex, conns](const Args& a, Reply reply) {
    close(ex, conns, a.u64("id"), std::move(reply));
  });
}

}  // namespace tolva::net
