// The server's state and the answer to every message: accounts, keys, queues, blobs,
// profiles, support, updates, device-linking sessions and the test knobs. Connections call
// in from their own strands; one mutex guards everything here.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bounded_map.hpp"
#include "db.hpp"

namespace tolva::devserver {

using json = nlohmann::json;

// A live client connection as the hub sees it. Both calls are safe from any thread.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void push(std::string body) = 0;  // an unsolicited frame, after what is queued
  virtual void kick() = 0;                  // close the connection
};

// Per-connection protocol state; only the owning connection touches it, through the hub.
struct ConnState {
  enum class Phase { fresh, greeted, working };
  Phase phase = Phase::fresh;
  std::string user;
  std::vector<std::uint8_t> nonce;
  std::uint64_t id = 0;
  std::int64_t backlog_after = 0;  // the last queued message handed to this connection
  // The device named in hello, stored only once the proof holds.
  struct Device {
    std::string id, os, name, ver;
  };
  std::optional<Device> device;
};

// Queued messages go out at login in batches of about this many bytes, the next batch once
// the connection has written the last, so a queue of any length drains in bounded memory.
constexpr std::size_t kQueueBatchBytes = 4u << 20;

// What a connection does with one received frame.
struct Outcome {
  std::vector<std::string> frames;  // bodies to write, in order
  bool coalesce = false;            // write all frames in one write
  bool close_after = false;         // close once written
  bool drop_now = false;            // close at once, writing nothing
  int delay_ms = 0;                 // wait this long before writing
  bool hold_pushes = false;         // keep pushes back until the next request
  bool silent = false;              // a message that gets no reply
  std::vector<std::string> held;    // pushes to write after the next request arrives
  bool backlog = false;             // more queued messages wait for next_backlog
};

// A batch of queued messages for a connection that logged in.
struct Backlog {
  std::vector<std::string> frames;
  bool more = false;  // the queue holds more after these
};

struct Limits {
  std::int64_t max_blob = 4'294'967'296LL + 16 + 65'536LL * 17;
  std::int64_t quota = 8LL << 30;      // per account, bytes of stored and reserved blobs
  std::int64_t capacity = 64LL << 30;  // whole server
  std::int64_t queue_limit = 5000;     // unacknowledged messages per recipient
  std::int64_t blob_ttl = 30 * 86400;  // completed, not kept blobs; 0 keeps them
  std::int64_t unfinished_ttl = 3600;  // uploads without blob_end
};

class Hub {
 public:
  explicit Hub(const std::string& db_path);

  Outcome handle(ConnState& c, const std::shared_ptr<Peer>& self, std::string_view body);
  void closed(const ConnState& c);
  Backlog next_backlog(ConnState& c);  // the next batch of the queue for a login
  json control(const json& req);
  void sweep();  // drops expired uploads, blobs, codes and sessions

  // Set by start-up: swaps the served certificate (true) or restores the stored one (false)
  // and answers the fingerprint now served.
  std::function<std::string(bool)> cert_hook;
  // Set by start-up: the publisher's Ed25519 signature of a text.
  std::function<std::vector<std::uint8_t>(std::string_view)> sign_update;

  std::int64_t now() const;

 private:
  struct Rule {
    std::string kind, t, user, code;
    int remaining = 0;  // uses left
    int skip = 0;       // matching requests let through before the rule fires
    int ms = 0;
    std::int64_t expires = 0;
  };
  struct Online {
    std::weak_ptr<Peer> peer;
    std::uint64_t conn = 0;
    bool draining = false;  // its queue is still going out in batches; new messages join it
  };
  struct Failures {
    int count = 0;
    std::int64_t since = 0, blocked_until = 0;
  };
  struct Rate {
    std::deque<std::int64_t> times;  // within the window, oldest first
    int count = 0;
    std::int64_t window = 0;
  };
  // Keys of callers not yet authenticated that the server remembers at most.
  static constexpr std::size_t kMaxTracked = 10000;

  // Routing and faults.
  Outcome dispatch(ConnState& c, const std::shared_ptr<Peer>& self, const std::string& t,
                   const json& m);
  json working(ConnState& c, const std::string& t, const json& m);
  const Rule* take_rule(const std::string& kind, const std::string& t, const std::string& user);

  // Accounts and login.
  json hello(ConnState& c, const json& m);
  json proof(ConnState& c, const std::shared_ptr<Peer>& self, const json& m, Outcome& out);
  json reg_email(const json& m);
  json register_account(const json& m);
  json reset_account(const json& m);
  bool is_blocked(const std::string& name);
  void note_failure(const std::string& name);
  bool rate_ok(const std::string& key, int count, std::int64_t window);

  // Keys and messages.
  json upload_opks(const ConnState& c, const json& m);
  json set_spk(const ConnState& c, const json& m);
  json lookup(const json& m);
  json take_opk(const json& m);
  json send(const ConnState& c, const json& m);
  void ack(const ConnState& c, const json& m);
  void eph(const ConnState& c, const json& m);
  Backlog queue_batch(ConnState& c);
  void push_message(const std::string& user, std::string body);

  // Blobs.
  json blob_begin(const ConnState& c, const json& m);
  json blob_chunk(const ConnState& c, const json& m);
  json blob_end(const ConnState& c, const json& m);
  json blob_get(const ConnState& c, const json& m);
  json blob_keep(const json& m);
  std::int64_t stored_bytes(const std::string& owner);
  void sweep_blob(const std::string& id);
  void sweep_locked();

  // Profiles, presence, privacy, search.
  json get_privacy(const ConnState& c);
  json set_privacy(const ConnState& c, const json& m);
  json set_profile(const ConnState& c, const json& m);
  json profiles(const ConnState& c, const json& m);
  json presence(const ConnState& c, const json& m);
  json find_users(const ConnState& c, const json& m);
  json uname_check(const ConnState& c, const json& m);
  json profile_record(const std::string& viewer, const std::string& name, bool with_name);
  json privacy_of(const std::string& name);

  // Support, updates, device linking.
  json sup_send(const ConnState& c, const json& m);
  json sup_get(const ConnState& c, const json& m);
  json sup_anon(const json& m);
  json sup_anon_get(const json& m);
  json support_items(std::int64_t conv, std::int64_t after);
  std::int64_t user_conv(const std::string& user, bool create);
  json upd_info(const ConnState& c);
  json upd_get(const ConnState& c, const json& m);
  json qr_new(const json& m);
  json qr_put(const json& m);
  json qr_get(const json& m);

  // Control knobs: their table and handlers live beside the control port's code.
  friend struct ControlKnobs;
  void push_to(const std::string& user, std::string body);
  void kick_user(const std::string& user);
  bool user_exists(const std::string& name);
  bool flag(const std::string& user, const char* column);

  std::mutex mu_;
  Db db_;
  Limits limits_;
  std::string signup_ = "open";  // "open": invite optional; "invite": an invite is needed
  std::int64_t clock_offset_ = 0;
  std::map<std::string, Online> online_;
  std::map<std::string, int> sessions_;  // open logged-in connections per user
  BoundedMap<Failures> failures_{kMaxTracked};
  BoundedMap<Rate> rates_{kMaxTracked};
  std::vector<Rule> rules_;
  std::int64_t cert_swap_until_ = 0;
};

}  // namespace tolva::devserver
