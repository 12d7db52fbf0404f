// net_connect against local servers: host checks, ids, certificates, the client hello, the
// TLS 1.2-only retry and the joined failure texts.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "bridge.hpp"
#include "net/connector.hpp"
#include "net/tls_client.hpp"
#include "support/test_tls.hpp"

namespace tolva::net::testing {
namespace {

// Keeps the connection up until the client closes it; a session that returned at once would hang
// up on the client.
void hold_open(int fd, int) { read_to_end(fd); }
void tls_hold_open(SSL* ssl, int) { read_to_end(ssl); }

Bytes hex(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

TEST(HostCheck, RefusesHostsOutsideTheRulesBeforeAnySocket) {
  Bridge bridge;
  TcpServer server(hold_open);
  // The prefix's 8 bytes, 244 zeros and the final 1 make 253, the longest host accepted; one more
  // zero makes the refused 254.
  const std::string long_ok = "127.0.0." + std::string(244, '0') + "1";  // still 127.0.0.1
  ASSERT_EQ(long_ok.size(), 253u);
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},  {long_ok + "0", false}, {"a b", false},  {" ", false},    {"127.0.0.1/", false},
      {"/", false}, {"\\", false},          {"a\\b", false}, {long_ok, true}, {"127.0.0.1", true},
  };
  for (const auto& [host, passes] : cases) {
    const Result r = bridge.connect(host, server.port(), false);
    if (passes) {
      EXPECT_TRUE(r.is_ok()) << host.size() << " bytes: " << r.error();
    } else {
      EXPECT_EQ(r.error(), "bad_host") << "host \"" << host << "\"";
    }
  }
  // Accepting happens on the server's side, so the test waits for the two passing hosts and then
  // demands exactly two: no refused host reached the server.
  EXPECT_TRUE(server.wait_accepted(2));
  EXPECT_EQ(server.accepted(), 2);
  // A colon passes the check and goes on to the connect (nothing listens on the IPv6 loopback).
  const Result colon = bridge.connect("::1", server.port(), false);
  ASSERT_FALSE(colon.is_ok());
  EXPECT_NE(colon.error(), "bad_host");
}

TEST(HostCheck, RefusesAPortNoSocketCanHave) {
  Bridge bridge;
  // Goes through call because connect takes a std::uint16_t, which would turn 70000 into 4464
  // before the command saw it.
  const Result r =
      bridge.call("net_connect", {{"host", "127.0.0.1"}, {"port", 70000}, {"tls", false}});
  EXPECT_EQ(r.error(),
            "invalid args `port` for command `net_connect`: invalid value: integer "
            "`70000`, expected u16");
}

TEST(ServerName, ClassifiesHostsForTheHandshake) {
  using enum ServerNameKind;
  const std::vector<std::pair<std::string, ServerNameKind>> cases = {
      {"localhost", Dns},
      {"chat.example.org", Dns},
      {"example.org.", Dns},
      {"under_score.test", Dns},
      {"xn--e1afmkfd.test", Dns},
      {"127.0.0.1", Ip},
      {"::1", Ip},
      {"a-.example", Invalid},
      {"-a.example", Invalid},
      {"a..b", Invalid},
      {"127.1", Invalid},
      {"1.2.3.256", Invalid},
      {std::string(64, 'a') + ".test", Invalid},
      {"ex!ample.org", Invalid},
  };
  for (const auto& [host, kind] : cases) {
    EXPECT_EQ(classify_server_name(host), kind) << host;
  }
}

TEST(Connect, PlainConnectionAnswersIdAndNullCert) {
  Bridge bridge;
  TcpServer server(hold_open);
  const Result r = bridge.connect("127.0.0.1", server.port(), false);
  ASSERT_TRUE(r.is_ok()) << r.error();
  EXPECT_EQ(r.value(), (Json{{"id", 1}, {"cert", nullptr}}));
}

std::uint16_t port_of(const sockaddr_storage& a) {
  // Zero stands for any other address family; no connected TCP socket has port 0, so it never
  // matches in socket_between.
  return a.ss_family == AF_INET ? ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port) : 0;
}

// The bridge's own end of a loopback connection from `local` to `remote`: it lives in this
// process, so its options can be read.
int socket_between(std::uint16_t local, std::uint16_t remote) {
  // The command's answer does not tell the descriptor, so the low descriptor numbers are tried in
  // turn.
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_storage mine{};
    sockaddr_storage peer{};
    socklen_t mine_len = sizeof mine;
    socklen_t peer_len = sizeof peer;
    // These calls fail for closed descriptors, plain files and sockets without a peer, such as a
    // listening one, which are passed over.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
      continue;
    }
    // The order of the ports matters: the server's accepted socket is in this process too, with
    // the same two ports the other way round.
    if (port_of(mine) == local && port_of(peer) == remote) return fd;
  }
  return -1;
}

int int_option(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  return ::getsockopt(fd, level, name, &value, &len) == 0 ? value : -1;
}

TEST(Connect, TurnsOnNoDelayAndKeepAliveThatNoticesAVanishedServerWithinTwoMinutes) {
  std::promise<std::uint16_t> client_port;
  TcpServer server([&client_port](int fd, int) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    client_port.set_value(port_of(peer));
    read_to_end(fd);
  });
  Bridge bridge;
  ASSERT_TRUE(bridge.connect("127.0.0.1", server.port(), false).is_ok());
  // What the server sees as the peer's port is the local port of the bridge's socket; get waits
  // until the session has reported it.
  const int fd = socket_between(client_port.get_future().get(), server.port());
  ASSERT_GE(fd, 0);
  EXPECT_EQ(int_option(fd, IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(int_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
  const int idle = int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL);
  const int probes = int_option(fd, IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_EQ(idle, kKeepAliveIdleSeconds);
  EXPECT_EQ(interval, kKeepAliveIntervalSeconds);
  EXPECT_EQ(probes, kKeepAliveProbes);
  // The first probe goes out after idle seconds and the rest follow at the interval, so a silent
  // connection is given up after about idle + interval * probes seconds.
  EXPECT_LE(idle + interval * probes, 120);
}

TEST(Connect, FailuresBeforeTcpTakeNoIdAndFailedTlsLeavesAGap) {
  Bridge bridge;
  TcpServer plain(hold_open);
  TcpServer hangs_up([](int, int) {});  // closes during the handshake
  int refused_port = 0;
  {
    // Opened and destroyed again to get a port on which nothing listens.
    TcpServer gone(hold_open);
    refused_port = gone.port();
  }
  EXPECT_EQ(id_of(bridge.connect("127.0.0.1", plain.port(), false)), 1u);
  // This attempt takes id 2 and loses it with the failed handshake. The refused connection and the
  // bad host take none, which is why the last connect gets 3.
  const Result tls_failed = bridge.connect("127.0.0.1", hangs_up.port(), true);
  EXPECT_FALSE(tls_failed.is_ok());
  EXPECT_EQ(hangs_up.accepted(), 2);
  EXPECT_EQ(bridge.connect("127.0.0.1", static_cast<std::uint16_t>(refused_port), false).error(),
            "Connection refused");
  EXPECT_EQ(bridge.connect("a b", plain.port(), false).error(), "bad_host");
  EXPECT_EQ(id_of(bridge.connect("127.0.0.1", plain.port(), false)), 3u);
  EXPECT_TRUE(bridge.sink.events().empty());  // nothing failed after opening
}

TEST(Connect, ConcurrentConnectsGetDistinctIds) {
  Bridge bridge;
  TcpServer server(hold_open);
  std::vector<std::future<Result>> answers;
  for (int i = 0; i < 16; ++i) {
    // Each call blocks its thread until the answer comes, so every connect needs a thread of its
    // own for them to overlap.
    answers.push_back(std::async(
        std::launch::async, [&] { return bridge.connect("127.0.0.1", server.port(), false); }));
  }
  std::set<std::uint64_t> ids;
  for (auto& a : answers) ids.insert(id_of(a.get()));
  // Sixteen distinct ids between 1 and 16 leave no gap and no duplicate.
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_EQ(*ids.begin(), 1u);
  EXPECT_EQ(*ids.rbegin(), 16u);
}

// The two dates are seconds from now: -3600 to 86400 is a certificate valid from an hour ago until
// tomorrow, and -172800 to -86400 one that ran out yesterday.
struct CertCase {
  const char* what;
  KeyKind key;
  long not_before;
  long not_after;
  int max_version;
  const char* sigalgs;
};

TEST(Connect, AnyChainConnectsAndAnswersItsLeaf) {
  const std::vector<CertCase> cases = {
      {"self-signed P-256, other name, TLS 1.3", KeyKind::P256, -3600, 86400, TLS1_3_VERSION, ""},
      {"expired P-384, TLS 1.3", KeyKind::P384, -172800, -86400, TLS1_3_VERSION, ""},
      {"Ed25519, TLS 1.3", KeyKind::Ed25519, -3600, 86400, TLS1_3_VERSION, ""},
      {"RSA, TLS 1.3 (PSS)", KeyKind::Rsa2048, -3600, 86400, TLS1_3_VERSION, ""},
      {"P-256 under ecdsa_secp384r1_sha384, TLS 1.2", KeyKind::P256, -3600, 86400, TLS1_2_VERSION,
       "ECDSA+SHA384"},
      {"RSA PKCS#1, TLS 1.2", KeyKind::Rsa2048, -3600, 86400, TLS1_2_VERSION, "RSA+SHA256"},
      {"not yet valid Ed25519, TLS 1.2", KeyKind::Ed25519, 86400, 172800, TLS1_2_VERSION, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bridge bridge;
    // Every row uses a certificate name other than the host connected to, so the rows show that
    // neither name nor dates stop the connection; the answer carries the leaf to the caller.
    TlsServer server({.key = c.key,
                      .name = "somewhere.else.test",
                      .not_before = c.not_before,
                      .not_after = c.not_after,
                      .max_version = c.max_version,
                      .sigalgs = c.sigalgs},
                     tls_hold_open);
    const Result r = bridge.connect("localhost", server.port(), true);
    ASSERT_TRUE(r.is_ok()) << r.error();
    EXPECT_EQ(r.value().at("cert"), base64_encode(server.cert_der()));
    EXPECT_EQ(server.accepted(), 1);  // no retry was needed
  }
}

TEST(ClientHello, OffersTheFixedSuitesGroupsAndSchemesInOrder) {
  Bridge bridge;
  TlsServer server({}, tls_hold_open);
  ASSERT_TRUE(bridge.connect("localhost", server.port(), true).is_ok());
  const auto hellos = server.hellos();
  ASSERT_EQ(hellos.size(), 1u);
  const Hello& h = hellos[0];
  const Bytes suites = hex({0x13, 0x02, 0x13, 0x01, 0x13, 0x03, 0xc0, 0x2c, 0xc0, 0x2b, 0xcc, 0xa9,
                            0xc0, 0x30, 0xc0, 0x2f, 0xcc, 0xa8});
  ASSERT_GE(h.ciphers.size(), suites.size());
  EXPECT_EQ(Bytes(h.ciphers.begin(), h.ciphers.begin() + 18), suites);
  // Past the nine suites only the renegotiation signalling value may follow.
  EXPECT_TRUE(h.ciphers.size() == 18 ||
              Bytes(h.ciphers.begin() + 18, h.ciphers.end()) == hex({0x00, 0xff}));
  // The extension bodies are compared with their length prefixes: 0x0006 counts the six bytes of
  // three groups, and 0x0012 below the 18 bytes of nine schemes.
  EXPECT_EQ(h.supported_groups, hex({0x00, 0x06, 0x00, 0x18, 0x00, 0x1d, 0x00, 0x17}));
  EXPECT_EQ(h.signature_algorithms,
            hex({0x00, 0x12, 0x05, 0x03, 0x04, 0x03, 0x08, 0x07, 0x08, 0x06,
                 0x08, 0x05, 0x08, 0x04, 0x06, 0x01, 0x05, 0x01, 0x04, 0x01}));
  // One key share, for P-384 (an uncompressed point of 97 bytes).
  ASSERT_EQ(h.key_share.size(), 2u + 4u + 97u);
  // Skips the two bytes of list length to read the group. The exact size above, with two bytes
  // each for group and key length, leaves no room for a second share.
  EXPECT_EQ(Bytes(h.key_share.begin() + 2, h.key_share.begin() + 4), hex({0x00, 0x18}));
  EXPECT_EQ(h.supported_versions, hex({0x04, 0x03, 0x04, 0x03, 0x03}));
  EXPECT_FALSE(h.has_alpn);
  EXPECT_TRUE(h.has_server_name);
  EXPECT_EQ(h.server_name, "localhost");
}

TEST(ClientHello, DottedIpv4HostSendsNoServerName) {
  Bridge bridge;
  TlsServer server({}, tls_hold_open);
  const Result r = bridge.connect("127.0.0.1", server.port(), true);
  ASSERT_TRUE(r.is_ok()) << r.error();
  ASSERT_EQ(server.hellos().size(), 1u);
  EXPECT_FALSE(server.hellos()[0].has_server_name);
}

TEST(Connect, Tls13ServerWithOnlyX25519ConnectsAfterARetryRequest) {
  Bridge bridge;
  TlsServer server({.min_version = TLS1_3_VERSION, .groups = "x25519"}, tls_hold_open);
  const Result r = bridge.connect("localhost", server.port(), true);
  ASSERT_TRUE(r.is_ok()) << r.error();
  // A retry request is answered on the same TCP connection, unlike the TLS 1.2 retry, which opens
  // a new one.
  EXPECT_EQ(server.accepted(), 1);
  const auto hellos = server.hellos();
  ASSERT_EQ(hellos.size(), 2u);  // the second answers the retry request
  EXPECT_EQ(Bytes(hellos[1].key_share.begin() + 2, hellos[1].key_share.begin() + 4),
            hex({0x00, 0x1d}));
}

TEST(Connect, ServerThatBreaksTheFirstAttemptIsReachedByTls12RetryWithTheFirstId) {
  Bridge bridge;
  TlsServer server({.max_version = TLS1_2_VERSION, .refuse_tls13_hello = true}, tls_hold_open);
  TcpServer plain(hold_open);
  const Result r = bridge.connect("localhost", server.port(), true);
  ASSERT_TRUE(r.is_ok()) << r.error();
  // The id is taken once and kept for the retry, so the plain connection at the end gets 2 and not
  // 3.
  EXPECT_EQ(id_of(r), 1u);
  EXPECT_EQ(r.value().at("cert"), base64_encode(server.cert_der()));
  EXPECT_EQ(server.accepted(), 2);
  const auto hellos = server.hellos();
  ASSERT_EQ(hellos.size(), 2u);
  EXPECT_TRUE(hellos[0].has_versions);
  EXPECT_FALSE(hellos[1].has_versions);   // TLS 1.2 alone
  EXPECT_EQ(hellos[1].ciphers[0], 0xc0);  // no TLS 1.3 suites
  EXPECT_EQ(id_of(bridge.connect("127.0.0.1", plain.port(), false)), 2u);
}

TEST(Connect, OnlySuiteOutsideTheTableFailsBothAttemptsWithTheJoinedText) {
  Bridge bridge;
  TlsServer server({.key = KeyKind::Rsa2048,
                    .max_version = TLS1_2_VERSION,
                    .tls12_ciphers = "ECDHE-RSA-AES128-SHA256"},
                   tls_hold_open);
  const Result r = bridge.connect("localhost", server.port(), true);
  ASSERT_FALSE(r.is_ok());
  const std::string& e = r.error();
  // The errors of both attempts are joined by this ten-character label, so sep + 10 below is where
  // the second text starts. Both attempts fail for the same reason here, so the two texts must be
  // equal.
  const auto sep = e.find("; tls1.2: ");
  ASSERT_NE(sep, std::string::npos) << e;
  const std::string first = e.substr(0, sep);
  EXPECT_EQ(first.rfind("tls handshake ", 0), 0u) << e;
  EXPECT_GT(first.size(), std::string("tls handshake ").size()) << e;
  EXPECT_EQ(e.substr(sep + 10), first);
  EXPECT_EQ(server.accepted(), 2);
  EXPECT_EQ(server.handshakes(), 0);
}

// Relays one connection to `upstream`, and in the server's bytes puts `replacement` in place of
// the first copy of `original` (of the same length).
void relay(int client, std::uint16_t upstream, const Bytes& original, const Bytes& replacement) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(upstream);
  if (::connect(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  // Bytes toward the server move on their own thread, since both directions have to flow at the
  // same time for a handshake to proceed.
  std::thread up([client, server] {
    std::uint8_t buf[16384];
    for (;;) {
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0 || !write_all(server, buf, static_cast<std::size_t>(n))) break;
    }
    ::shutdown(server, SHUT_WR);
  });
  // The server's bytes are held back until the original has turned up in full, as it may be split
  // between two reads. If it never turns up, none of them reach the client.
  Bytes pending;
  bool replaced = false;
  std::uint8_t buf[16384];
  for (;;) {
    const ssize_t n = ::recv(server, buf, sizeof buf, 0);
    if (n <= 0) break;
    if (replaced) {
      write_all(client, buf, static_cast<std::size_t>(n));
      continue;
    }
    pending.insert(pending.end(), buf, buf + n);
    const auto at = std::search(pending.begin(), pending.end(), original.begin(), original.end());
    if (at == pending.end()) continue;
    // The equal length keeps the length fields around the certificate right, so nothing else in
    // the stream has to change.
    std::copy(replacement.begin(), replacement.end(), at);
    replaced = true;
    write_all(client, pending.data(), pending.size());
  }
  ::shutdown(client, SHUT_WR);
  ::shutdown(server, SHUT_RDWR);
  // The thread still uses both descriptors, so it is joined before the one to the server is
  // closed.
  up.join();
  ::close(server);
}

TEST(Connect, LeafWhoseKeyDidNotSignTheHandshakeFailsBothAttempts) {
  // TLS 1.2 sends the certificate in the clear, so a relay can swap it for another one of the
  // same size whose key the server does not hold; the chain itself would be accepted.
  TlsServer server({.max_version = TLS1_2_VERSION}, tls_hold_open);
  Credentials other = make_credentials(KeyKind::P256, "pinned.tolva.test");
  // An ECDSA signature in DER varies slightly in length, so certificates are made until one has
  // the size of the server's.
  while (other.der.size() != server.cert_der().size()) {
    other = make_credentials(KeyKind::P256, "pinned.tolva.test");
  }
  // The unswapped pass goes first and shows that a handshake gets through the relay, so the
  // failure of the second pass comes from the swap alone.
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped leaf" : "relayed as it is");
    const Bytes replacement = swap ? other.der : server.cert_der();
    TcpServer proxy([&](int fd, int) { relay(fd, server.port(), server.cert_der(), replacement); });
    Bridge bridge;
    const Result r = bridge.connect("127.0.0.1", proxy.port(), true);
    if (!swap) {
      ASSERT_TRUE(r.is_ok()) << r.error();
      EXPECT_EQ(r.value().at("cert"), base64_encode(server.cert_der()));
      continue;
    }
    ASSERT_FALSE(r.is_ok());
    const auto sep = r.error().find("; tls1.2: ");
    ASSERT_NE(sep, std::string::npos) << r.error();
    EXPECT_EQ(r.error().substr(0, sep), r.error().substr(sep + 10));
    EXPECT_EQ(r.error().rfind("tls handshake ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find("signature"), std::string::npos) << r.error();
  }
}

TEST(Connect, RetryRefusedAtTcpJoinsTheRefusalText) {
  Bridge bridge;
  // The session needs the server, which does not exist yet when the lambda is made; the pointer is
  // set before the first connect can run the session.
  std::atomic<TcpServer*> self{nullptr};
  // The first connection closes the listener and then hangs up, so the handshake fails and the
  // retry finds nobody listening.
  TcpServer server([&self](int, int) { self.load()->stop_listening(); });
  self = &server;
  const Result r = bridge.connect("127.0.0.1", server.port(), true);
  ASSERT_FALSE(r.is_ok());
  EXPECT_EQ(r.error().rfind("tls handshake ", 0), 0u) << r.error();
  const std::string tail = "; Connection refused";
  // Checked first, because the subtraction below would wrap around for a shorter text.
  ASSERT_GT(r.error().size(), tail.size());
  EXPECT_EQ(r.error().substr(r.error().size() - tail.size()), tail) << r.error();
  // A retry that fails at TCP adds its text without the tls1.2 label.
  EXPECT_EQ(r.error().find("tls1.2"), std::string::npos);
}

TEST(Connect, HostThatIsNoDnsNameFailsBothAttemptsAfterTwoTcpConnections) {
  Bridge bridge;
  TcpServer server(hold_open);
  // "127.1" reaches 127.0.0.1, but as a name its last label is a number.
  const Result r = bridge.connect("127.1", server.port(), true);
  EXPECT_EQ(r.error(), "invalid dns name; tls1.2: invalid dns name");
  // The unusable name does not stop the TCP connect, so each of the two attempts reaches the
  // server.
  EXPECT_TRUE(server.wait_accepted(2));
  EXPECT_EQ(server.accepted(), 2);
  EXPECT_TRUE(bridge.sink.events().empty());
}

}  // namespace
}  // namespace tolva::net::testing
