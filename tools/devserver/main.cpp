// tolva-devserver: a messenger server for development and tests.
//
//   tolva-devserver [--port N] [--control-port N] [--data DIR] [--db PATH|:memory:]
//                   [--threads N] [--idle SECONDS]
//
// Listens on 127.0.0.1 only. Prints "listening 127.0.0.1:<port>", "control 127.0.0.1:<port>"
// "publisher <base64 Ed25519 public key>" and, last, "fingerprint <64 hex>" once it accepts
// connections.
#include <sys/stat.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_session.hpp"
#include "core/base64.hpp"
#include "crypto.hpp"
#include "hub.hpp"
#include "session.hpp"
#include "tls_identity.hpp"

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using asio::ip::tcp;
using namespace tolva::devserver;

namespace {

// Upper bound for messenger sessions alive at once; control connections are not counted.
constexpr int kMaxConnections = 1024;

// Values used when an option is not given. The two paths start empty and parse() fills them; port
// 0 lets the system pick a free port.
struct Options {
  unsigned short port = 7777;
  unsigned short control_port = 7778;
  std::filesystem::path data;
  std::string db;
  unsigned threads = 4;
  int idle = 120;
};

// Exits with status 2, while a failure after parsing makes main return 1. number() relies on this
// never returning, as it has no value to give back after the call.
[[noreturn]] void usage(const std::string& why) {
  std::cerr
      << "tolva-devserver: " << why << "\n"
      << "usage: tolva-devserver [--port N] [--control-port N] [--data DIR] [--db PATH|:memory:]"
         " [--threads N] [--idle SECONDS]\n";
  std::exit(2);
}

// stol stops at the first character that is no digit, so `used` must reach the end of the text:
// "80x" gives 80 with used 2 of 3 and is refused. Text without digits, or too large for a long,
// throws and ends in the same usage message.
long number(const std::string& text, long lo, long hi, const std::string& name) {
  try {
    std::size_t used = 0;
    const long v = std::stol(text, &used);
    if (used == text.size() && v >= lo && v <= hi) return v;
  } catch (...) {
  }
  usage(name + " must be a number from " + std::to_string(lo) + " to " + std::to_string(hi));
}

Options parse(int argc, char** argv) {
  Options o;
  // An environment variable that is set but empty counts as unset. With neither variable, the
  // directory is relative to where the server was started.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
    o.data = std::filesystem::path(x) / "tolva-devserver";
  else if (const char* h = std::getenv("HOME"); h && *h)
    o.data = std::filesystem::path(h) / ".local/share/tolva-devserver";
  else
    o.data = "tolva-devserver-data";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Options come strictly in pairs, and this check runs before the name is looked at. A lone
    // last argument is therefore reported as missing its value even if the option is unknown.
    if (i + 1 >= argc) usage("missing value for " + a);
    const std::string v = argv[++i];
    if (a == "--port")
      o.port = static_cast<unsigned short>(number(v, 0, 65535, a));
    else if (a == "--control-port")
      o.control_port = static_cast<unsigned short>(number(v, 0, 65535, a));
    else if (a == "--data")
      o.data = v;
    else if (a == "--db")
      o.db = v;
    else if (a == "--threads")
      o.threads = static_cast<unsigned>(number(v, 1, 64, a));
    else if (a == "--idle")
      o.idle = static_cast<int>(number(v, 1, 3600, a));
    else
      usage("unknown option " + a);
  }
  // Derived only after the loop, so it follows the final --data wherever that stood on the command
  // line: "--data /tmp/x" alone gives /tmp/x/state.sqlite3.
  if (o.db.empty()) o.db = (o.data / "state.sqlite3").string();
  return o;
}

// Holds the TLS context new connections get; a test may swap the certificate for a while.
class Certs {
 public:
  // stored_ctx_ is built from the member stored_, not from the moved-from parameter. This needs
  // stored_ to be declared before stored_ctx_, since members are initialised in declaration order.
  explicit Certs(TlsIdentity stored)
      : stored_(std::move(stored)), stored_ctx_(make_server_context(stored_)) {
    current_ = stored_ctx_;
  }
  // Hands out shared ownership, so a session keeps the context it began with even if swap()
  // replaces current_ while it is connected.
  std::shared_ptr<ssl::context> current() {
    std::lock_guard lock(mu_);
    return current_;
  }
  // With `fresh` a new identity is generated on each call; without it the stored one comes back.
  // Returns the fingerprint that connections accepted from now on will see. The new key is made
  // while mu_ is held, so current() waits and never sees a half-done change.
  std::string swap(bool fresh) {
    std::lock_guard lock(mu_);
    if (!fresh) {
      current_ = stored_ctx_;
      return stored_.fingerprint;
    }
    swapped_ = generate_identity();
    current_ = make_server_context(swapped_);
    return swapped_.fingerprint;
  }
  // Needs no lock because stored_ doesn't change after construction. It stays the stored
  // fingerprint even while a swapped certificate is in use.
  const std::string& fingerprint() const { return stored_.fingerprint; }

 private:
  std::mutex mu_;
  TlsIdentity stored_, swapped_;
  std::shared_ptr<ssl::context> stored_ctx_, current_;
};

// Starts one accept and returns; the handler starts the next, so the stack doesn't grow and
// on_accept never overlaps itself for one acceptor. Each socket gets its own strand, which lets a
// session go without locks although several threads run `io`. The acceptor and `io` are held by
// reference and must outlive the loop.
template <typename Accept>
void accept_loop(tcp::acceptor& acceptor, asio::io_context& io, Accept on_accept) {
  acceptor.async_accept(asio::make_strand(io),
                        [&acceptor, &io, on_accept](boost::system::error_code ec, tcp::socket s) {
                          if (!ec) on_accept(std::move(s));
                          if (acceptor.is_open()) accept_loop(acceptor, io, on_accept);
                        });
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  try {
    // The directory must exist before the identity, publisher key and token are loaded or written;
    // mode 0700 keeps it to the owner even if it was there already with wider rights.
    std::filesystem::create_directories(opt.data);
    ::chmod(opt.data.c_str(), 0700);
    Certs certs(load_or_create_identity(opt.data));
    const PublisherKey publisher = load_or_create_publisher(opt.data);
    Hub hub(opt.db);
    // Both hooks hold references to locals of main, so certs and publisher are declared before hub
    // and outlive it.
    hub.cert_hook = [&certs](bool fresh) { return certs.swap(fresh); };
    hub.sign_update = [&publisher](std::string_view text) { return publisher.sign(text); };

    // A new token for every start, written before the control port opens: whoever manages to
    // connect can already read the one that is valid.
    const std::string token = random_id(24);
    write_file_atomic(opt.data / "control.token", token + "\n", 0600);

    // Declared after hub so that it is destroyed first: handlers still pending own sessions, and
    // the destructor of a session may call into hub.
    asio::io_context io;
    const auto loopback = asio::ip::make_address("127.0.0.1");
    tcp::acceptor main_acceptor(io, tcp::endpoint(loopback, opt.port));
    tcp::acceptor control_acceptor(io, tcp::endpoint(loopback, opt.control_port));
    std::atomic<int> live{0};
    std::atomic<std::uint64_t> next_id{1};
    const SessionLimits limits{std::chrono::seconds(20), std::chrono::seconds(opt.idle)};

    accept_loop(main_acceptor, io, [&](tcp::socket s) {
      // Only this handler creates counted sessions and it doesn't run in parallel with itself, so
      // the count can only fall between this check and the construction below.
      if (live.load() >= kMaxConnections) return;  // closed as it goes out of scope
      boost::system::error_code ignored;
      s.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(std::move(s), certs.current(), hub, next_id++, limits, live)
          ->start();
    });
    accept_loop(control_acceptor, io, [&](tcp::socket s) {
      std::make_shared<ControlSession>(std::move(s), hub, token)->start();
    });

    asio::steady_timer sweeper(io);
    // A std::function because the lambda has to name itself to arm the next round. The timer
    // handler refers to `sweep` and `sweeper` by reference, so both must stay in scope while `io`
    // runs.
    std::function<void()> sweep = [&] {
      sweeper.expires_after(std::chrono::seconds(5));
      sweeper.async_wait([&](const boost::system::error_code& ec) {
        if (ec) return;
        // An exception that left this handler would come out of io.run() and end the thread's
        // work. Caught here, it costs one round, and the next is still armed 5 seconds later.
        try {
          hub.sweep();
        } catch (const std::exception& e) {
          std::cerr << "devserver: sweep failed: " << e.what() << "\n";
        }
        sweep();
      });
    };
    sweep();

    asio::signal_set signals(io, SIGINT, SIGTERM);
    // Stopping `io` makes each run() return, which lets main join the pool and return 0.
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });

    // Both acceptors are already bound and listening here. The ports are read back from the
    // sockets, so a requested port 0 shows the number really chosen, and endl flushes for a parent
    // process that reads the output through a pipe.
    std::cout << "listening 127.0.0.1:" << main_acceptor.local_endpoint().port() << "\n"
              << "control 127.0.0.1:" << control_acceptor.local_endpoint().port() << "\n"
              << "publisher " << tolva::base64_encode(publisher.pub) << "\n"
              << "fingerprint " << certs.fingerprint() << std::endl;

    std::vector<std::thread> pool;
    // Counts from 1 because the main thread runs `io` too: --threads 4 starts three threads here.
    for (unsigned i = 1; i < opt.threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    for (auto& t : pool) t.join();
  } catch (const std::exception& e) {
    std::cerr << "tolva-devserver: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
