// tolva-devbridge: serves the program's commands and events to the page opened in a plain
// browser during development. Listens on 127.0.0.1 only and talks only to the origins given, to
// a page whose URL carries the token written at every start to the token file (0600).
//
//   tolva-devbridge --origin http://127.0.0.1:5173 [--origin …] [--port 8787] [--token-file <path>]
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/thread_pool.hpp>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/register_commands.hpp"
#include "core/dispatcher.hpp"
#include "devbridge/access_token.hpp"
#include "devbridge/origin_policy.hpp"
#include "devbridge/server.hpp"
#include "net/conns.hpp"
#include "net/worker_pool.hpp"

namespace {

constexpr std::uint16_t kDefaultPort = 8787;

struct Options {
  std::vector<std::string> origins;
  std::uint16_t port = kDefaultPort;
  std::string token_file;  // empty: the default one
};

int usage(const char* why) {
  std::cerr << "tolva-devbridge: " << why << "\n"
            << "usage: tolva-devbridge --origin <scheme://host:port> [--origin …] [--port <n>]"
               " [--token-file <path>]\n";
  return 2;
}

bool parse_port(std::string_view text, std::uint16_t& port) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--origin" || arg == "--port" || arg == "--token-file") && i + 1 >= argc) {
      return usage("missing value");
    }
    if (arg == "--origin") {
      opt.origins.emplace_back(argv[++i]);
    } else if (arg == "--token-file") {
      opt.token_file = argv[++i];
      if (opt.token_file.empty()) return usage("empty token file");
    } else if (arg == "--port") {
      if (!parse_port(argv[++i], opt.port)) return usage("bad port");
    } else {
      return usage("unknown argument");
    }
  }
  if (opt.origins.empty()) return usage("at least one --origin is needed");
  if (opt.token_file.empty()) {
    auto path = tolva::devbridge::default_token_file();
    if (!path) {
      std::cerr << "tolva-devbridge: no private folder for the token: " << path.error() << "\n";
      return 1;
    }
    opt.token_file = *path;
  }
  auto token = tolva::devbridge::issue_token(opt.token_file);
  if (!token) {
    std::cerr << "tolva-devbridge: cannot write " << opt.token_file << ": " << token.error()
              << "\n";
    return 1;
  }

  // The io_context stands for the shell's main thread; pool commands run on the worker pool.
  boost::asio::io_context io(1);
  // The pool is stopped first at the end: its tasks use the server as their event sink.
  auto pool = std::make_unique<tolva::net::WorkerPool>();
  tolva::Dispatcher dispatcher([&pool](auto task) { pool->post(std::move(task)); });
  auto stop_pool = [&pool] { pool.reset(); };
  tolva::devbridge::Server server(io, dispatcher, tolva::devbridge::OriginPolicy(opt.origins),
                                  std::move(*token));
  auto quit = [&io, &server] {
    server.stop();
    boost::asio::post(io, [&io] { io.stop(); });
  };

  tolva::net::Conns conns;
  // No window here: hiding and showing have nothing to act on; quitting ends the endpoint.
  tolva::AppOps ops;
  ops.quit = quit;
  ops.hide_main = [] {};
  ops.show_main = [] {};
  tolva::app::register_commands(dispatcher,
                                {.app = ops, .pool = *pool, .conns = conns, .sink = server});

  std::uint16_t port = 0;
  try {
    port = server.listen(opt.port);
  } catch (const std::exception& e) {
    std::cerr << "tolva-devbridge: cannot listen on 127.0.0.1:" << opt.port << ": " << e.what()
              << "\n";
    stop_pool();
    return 1;
  }
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&quit](const boost::system::error_code&, int) { quit(); });

  // The token itself stays in its file: pages take ws://127.0.0.1:<port>/?token=<its content>.
  std::cout << "devbridge token in " << opt.token_file << "\n"
            << "devbridge listening on 127.0.0.1:" << port << std::endl;
  io.run();
  stop_pool();
  return 0;
}
