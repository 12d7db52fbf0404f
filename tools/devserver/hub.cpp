/*
 * Answers client requests from one SQLite database and in-memory tables of sessions, failures and
 * rates. handle() parses a body, opens a transaction and calls dispatch(), which applies the
 * configured rules and picks a handler by the connection's phase: hello() issues a nonce, proof()
 * checks its signature, and working() routes what comes after login. A message for another account
 * is queued, pushed if its receiver is online, and deleted by ack(). handle(), next_backlog() and
 * closed() take mu_, and the methods they call rely on it being held.
 */
#include "hub.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>

#include "crypto.hpp"
#include "frame.hpp"
#include "hub_util.hpp"
#include "rules.hpp"

namespace tolva::devserver {
namespace {

// Run at each start, hence IF NOT EXISTS throughout. AUTOINCREMENT on queue keeps a seq from being
// used again after its row is deleted; message ids are built from it, so a late ack for an old
// message cannot delete a newer one. The CHECK on update_info limits that table to one row.
constexpr const char* kSchema = R"SQL(
PRAGMA foreign_keys = ON;
CREATE TABLE IF NOT EXISTS users (
  name TEXT PRIMARY KEY, sign_pub TEXT NOT NULL, spk_id INTEGER NOT NULL, spk_pub TEXT NOT NULL,
  spk_sig TEXT NOT NULL, email TEXT, uname TEXT UNIQUE, profile TEXT NOT NULL DEFAULT '{}',
  pv INTEGER NOT NULL DEFAULT 1, privacy TEXT NOT NULL DEFAULT '{}',
  banned INTEGER NOT NULL DEFAULT 0, muted INTEGER NOT NULL DEFAULT 0,
  no_files INTEGER NOT NULL DEFAULT 0, no_profile INTEGER NOT NULL DEFAULT 0,
  tester INTEGER NOT NULL DEFAULT 0, partner INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL, last_seen INTEGER NOT NULL DEFAULT 0);
CREATE INDEX IF NOT EXISTS users_email ON users(email);
CREATE TABLE IF NOT EXISTS opks (user TEXT NOT NULL, id INTEGER NOT NULL, pub TEXT NOT NULL,
  PRIMARY KEY (user, id));
CREATE TABLE IF NOT EXISTS devices (user TEXT NOT NULL, id TEXT NOT NULL, os TEXT, name TEXT,
  ver TEXT, seen INTEGER, PRIMARY KEY (user, id));
CREATE TABLE IF NOT EXISTS queue (seq INTEGER PRIMARY KEY AUTOINCREMENT, to_user TEXT NOT NULL,
  from_user TEXT NOT NULL, env TEXT NOT NULL, ts INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS queue_to ON queue(to_user, seq);
CREATE TABLE IF NOT EXISTS blobs (id TEXT PRIMARY KEY, owner TEXT NOT NULL, size INTEGER NOT NULL,
  n INTEGER NOT NULL, state TEXT NOT NULL, kept INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL, done INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS blob_pieces (id TEXT NOT NULL, idx INTEGER NOT NULL, data BLOB NOT NULL,
  PRIMARY KEY (id, idx));
CREATE TABLE IF NOT EXISTS email_codes (email TEXT PRIMARY KEY, code TEXT NOT NULL,
  expires INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS reset_codes (user TEXT PRIMARY KEY, code_hash TEXT NOT NULL,
  expires INTEGER NOT NULL, tries INTEGER NOT NULL DEFAULT 0);
CREATE TABLE IF NOT EXISTS invites (code TEXT PRIMARY KEY, used_by TEXT);
CREATE TABLE IF NOT EXISTS support_convs (id INTEGER PRIMARY KEY AUTOINCREMENT, user TEXT NOT NULL,
  token_hash TEXT UNIQUE);
CREATE TABLE IF NOT EXISTS support_items (id INTEGER PRIMARY KEY AUTOINCREMENT, conv INTEGER NOT NULL,
  admin INTEGER NOT NULL, text TEXT NOT NULL, ts INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS update_info (one INTEGER PRIMARY KEY CHECK (one = 1), version TEXT NOT NULL,
  notes TEXT NOT NULL, ch TEXT NOT NULL, size INTEGER NOT NULL, sha TEXT NOT NULL, nchunks INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS update_chunks (i INTEGER PRIMARY KEY, data BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS qr_sessions (sid TEXT PRIMARY KEY, pub TEXT NOT NULL,
  total INTEGER NOT NULL DEFAULT 0, expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS qr_pieces (sid TEXT NOT NULL, i INTEGER NOT NULL, d TEXT NOT NULL,
  PRIMARY KEY (sid, i));
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);
)SQL";

// The support account; nobody may take its name, and only it sends the support notice.
constexpr const char* kSupportAccount = "ombrel";
constexpr std::int64_t kEmailCodeTtl = 15 * 60;
// Serves two separate counts: failures per account name in memory, and wrong tries per stored code
// in the database.
constexpr int kMaxTries = 5;

bool valid_spk(const json& spk) {
  return spk.is_object() && int_field(spk, "id").value_or(0) > 0 && b64_field(spk, "pub", 32) &&
         b64_field(spk, "sig", 64);
}

// Call only after valid_spk() has passed, as the optional fields are dereferenced unchecked. The
// signed bytes are a text head and the raw key: for id 7, "spk|7|" followed by 32 bytes, not their
// base64 form.
bool spk_signed_by(const json& spk, const std::vector<std::uint8_t>& sign_pub) {
  const auto pub = *b64_field(spk, "pub", 32);
  const std::string head = "spk|" + std::to_string(*int_field(spk, "id")) + "|";
  std::vector<std::uint8_t> msg(head.begin(), head.end());
  msg.insert(msg.end(), pub.begin(), pub.end());
  return ed25519_verify(sign_pub, msg, *b64_field(spk, "sig", 64));
}

}  // namespace

Hub::Hub(const std::string& db_path) : db_(db_path) {
  db_.exec("PRAGMA journal_mode = WAL");
  db_.exec("PRAGMA synchronous = NORMAL");
  db_.exec(kSchema);
  auto s = db_.prepare("SELECT value FROM settings WHERE key = 'signup'");
  if (s.step()) signup_ = s.text(0);
}

std::int64_t Hub::now() const {
  // The offset shifts expiries, blocks and rate windows together, without touching the system
  // clock.
  return static_cast<std::int64_t>(std::time(nullptr)) + clock_offset_;
}

Outcome Hub::handle(ConnState& c, const std::shared_ptr<Peer>& self, std::string_view body) {
  std::lock_guard lock(mu_);
  Outcome out;
  const auto msg = parse_message(body);
  std::string t;
  if (msg) {
    if (auto it = msg->find("t"); it != msg->end()) {
      if (it->is_string()) t = it->get<std::string>();
    } else if (msg->contains("auth")) {
      t = "proof";
    }
  }
  if (t.empty()) {
    out.frames.push_back(error_reply("bad_request").dump());
    return out;
  }
  // A handler that fails answers like any refused request, saying why: the database failed
  // or was held by another process, or the message had a shape it did not expect. Messages
  // that are never answered stay unanswered.
  const char* code = nullptr;
  try {
    // One transaction per request: it waits for a lock another process holds, and a request
    // that fails half-way leaves nothing half-written.
    Transaction tx(db_, Transaction::Lock::immediate);
    // A refusal that dispatch returns as a reply is still committed, and this is how a raised
    // count of wrong codes is kept. Only an exception skips the commit and rolls the request back.
    out = dispatch(c, self, t, *msg);
    tx.commit();
  } catch (const DbError& e) {
    std::cerr << "devserver: request " << t.substr(0, 32) << ": database: " << e.what() << "\n";
    code = e.busy() ? "server_busy" : "server_error";
  } catch (const std::exception& e) {
    std::cerr << "devserver: request " << t.substr(0, 32) << " failed: " << e.what() << "\n";
    code = "bad_request";
  }
  if (code) {
    // Starts afresh, so no frame, delay or flag gathered before the failure goes out with the
    // error.
    out = Outcome{};
    if (t == "ack" || t == "eph")
      out.silent = true;
    else
      out.frames.push_back(error_reply(code).dump());
  }
  return out;
}

// Finds the first live rule that fits and uses it up by one. An empty t or user in a rule fits
// any. The result points to one slot per thread that the next firing overwrites, so read it before
// asking for another rule.
const Hub::Rule* Hub::take_rule(const std::string& kind, const std::string& t,
                                const std::string& user) {
  static thread_local Rule fired;
  // Rules expire by the system clock, not by now(), so shifting clock_offset_ neither ends nor
  // prolongs them.
  const auto clock = static_cast<std::int64_t>(std::time(nullptr));
  for (auto it = rules_.begin(); it != rules_.end();) {
    if (it->expires <= clock || it->remaining <= 0) {
      it = rules_.erase(it);
      continue;
    }
    if (it->kind == kind && (it->t.empty() || it->t == t) &&
        (it->user.empty() || it->user == user)) {
      if (it->skip > 0) {
        // With skip 2 the first two matching requests pass untouched and the third fires. A
        // skipped match ends the search, so a later rule of the same kind is not tried for this
        // request.
        --it->skip;
        return nullptr;
      }
      // Copied before the erase, which would leave a reference into rules_ dangling.
      fired = *it;
      if (--it->remaining <= 0) rules_.erase(it);
      return &fired;
    }
    ++it;
  }
  return nullptr;
}

Outcome Hub::dispatch(ConnState& c, const std::shared_ptr<Peer>& self, const std::string& t,
                      const json& m) {
  Outcome out;
  if (t == "ack" || t == "eph") {  // never answered, whatever they hold
    out.silent = true;
    if (c.phase == ConnState::Phase::working) t == "ack" ? ack(c, m) : eph(c, m);
    return out;
  }
  std::string who = c.user;
  // Before hello the connection has no user, so the name the message claims is used. It only
  // selects rules here and grants nothing.
  if (who.empty()) who = str_field(m, "user").value_or("");
  // Comes before the handlers, so a dropped request changes no stored data.
  if (take_rule("drop", t, who)) {
    out.drop_now = true;
    return out;
  }
  // Taken before the error rule, so both can fire on one request and the refusal is then delayed
  // too.
  if (const Rule* r = take_rule("delay", t, who)) out.delay_ms = r->ms;
  if (const Rule* r = take_rule("error", t, who)) {
    out.frames.push_back(error_reply(r->code).dump());
    return out;
  }
  json reply;
  if (c.phase != ConnState::Phase::working) {
    if (t == "hello")
      reply = hello(c, m);
    else if (t == "proof")
      reply = c.phase == ConnState::Phase::greeted ? proof(c, self, m, out)
                                                   : error_reply("bad_request");
    else if (t == "register")
      reply = register_account(m);
    else if (t == "reset")
      reply = reset_account(m);
    else if (t == "reg_email")
      reply = reg_email(m);
    else if (t == "qr_new")
      reply = qr_new(m);
    else if (t == "qr_get")
      reply = qr_get(m);
    else if (t == "sup_anon")
      reply = sup_anon(m);
    else if (t == "sup_anon_get")
      reply = sup_anon_get(m);
    else if (t == "lookup")  // a new device checks whose keys a linking packet carries
      reply = lookup(m);
    else
      reply = error_reply("bad_request");
  } else if (flag(c.user, "banned")) {
    reply = error_reply("banned");
    out.close_after = true;
  } else {
    reply = working(c, t, m);
  }
  // A null reply means the handler has filled out.frames itself, as proof() does on success.
  if (!reply.is_null()) out.frames.insert(out.frames.begin(), reply.dump());
  return out;
}

json Hub::working(ConnState& c, const std::string& t, const json& m) {
  if (t == "presence") return presence(c, m);
  if (t == "upload_opks") return upload_opks(c, m);
  if (t == "set_spk") return set_spk(c, m);
  if (t == "lookup") return lookup(m);
  if (t == "opk") return take_opk(m);
  if (t == "send") return send(c, m);
  if (t == "blob_begin") return blob_begin(c, m);
  if (t == "blob_chunk") return blob_chunk(c, m);
  if (t == "blob_end") return blob_end(c, m);
  if (t == "blob_get") return blob_get(c, m);
  if (t == "blob_keep") return blob_keep(m);
  if (t == "get_privacy") return get_privacy(c);
  if (t == "set_privacy") return set_privacy(c, m);
  if (t == "set_profile") return set_profile(c, m);
  if (t == "profiles") return profiles(c, m);
  if (t == "find_users") return find_users(c, m);
  if (t == "uname_check") return uname_check(c, m);
  if (t == "partner") {
    auto s = db_.prepare("SELECT value FROM settings WHERE key = 'partner_card'");
    json p = nullptr;
    // Parsed without exceptions: a missing card and one that is not valid JSON both give null in
    // the answer.
    if (s.step()) p = json::parse(s.text(0), nullptr, false);
    return {{"t", "ok"}, {"p", p.is_discarded() ? json(nullptr) : p}};
  }
  if (t == "sup_send") return sup_send(c, m);
  if (t == "sup_get") return sup_get(c, m);
  if (t == "upd_info") return upd_info(c);
  if (t == "upd_get") return upd_get(c, m);
  if (t == "qr_put") return qr_put(m);
  return error_reply("bad_request");
}

// ---- accounts and login ----

bool Hub::user_exists(const std::string& name) {
  auto s = db_.prepare("SELECT 1 FROM users WHERE name = ?");
  s.bind(1, name);
  return s.step();
}

bool Hub::flag(const std::string& user, const char* column) {
  // The column comes from a fixed list in this file, never from a message.
  static const std::vector<std::string> allowed{"banned",     "muted",  "no_files",
                                                "no_profile", "tester", "partner"};
  // A column name cannot be a bound parameter and has to be joined into the SQL, which this list
  // makes possible. An unlisted column and an unknown account both read as false.
  if (std::find(allowed.begin(), allowed.end(), column) == allowed.end()) return false;
  auto s = db_.prepare(std::string("SELECT ") + column + " FROM users WHERE name = ?");
  s.bind(1, user);
  return s.step() && s.integer(0) != 0;
}

bool Hub::is_blocked(const std::string& name) {
  // The lookup also marks the entry as just used, which moves it away from eviction.
  const Failures* f = failures_.find(name);
  return f && f->blocked_until > now();
}

void Hub::note_failure(const std::string& name) {
  // When the table is full, names that are not blocked at the moment give way first.
  auto& f = failures_.get(name, [&](const Failures& old) { return old.blocked_until <= now(); });
  // A count older than 300 seconds starts again from zero, but blocked_until is carried over so
  // that a block in force is not cut short.
  if (now() - f.since > 300) f = Failures{0, now(), f.blocked_until};
  // The fifth failure in a window blocks the name for 300 seconds. The count goes back to zero, so
  // after the block it again takes five failures to set the next one.
  if (++f.count >= kMaxTries) {
    f.blocked_until = now() + 300;
    f.count = 0;
    f.since = now();
  }
}

// Sliding window: r.times holds the moments of accepted calls, oldest first. With count 5 and
// window 600, calls at 0, 10, 20, 30 and 40 pass, one at 599 is refused, and one at 600 passes
// because the stamp at 0 has just dropped out.
bool Hub::rate_ok(const std::string& key, int count, std::int64_t window) {
  const std::int64_t t = now();
  auto prune = [t](Rate& r) {
    while (!r.times.empty() && r.times.front() <= t - r.window) r.times.pop_front();
  };
  // An entry below its count limits nothing and goes first when the table is full.
  auto& r = rates_.get(key, [&](Rate& old) {
    // Pruned by the entry's own window and compared with its own count, as keys with different
    // limits share the table.
    prune(old);
    return static_cast<int>(old.times.size()) < old.count;
  });
  // The limits are set before pruning, which reads r.window; a new entry has none of its own yet.
  r.count = count;
  r.window = window;
  prune(r);
  // A refused call leaves no stamp, so repeated attempts do not lengthen the wait.
  if (static_cast<int>(r.times.size()) >= count) return false;
  r.times.push_back(t);
  return true;
}

// First step of a login. Every refusal returns before the connection is changed, so a failed hello
// leaves an earlier greeting in place. A successful one replaces the nonce, and only the newest
// challenge can then be answered.
json Hub::hello(ConnState& c, const json& m) {
  const auto user = str_field(m, "user");
  if (!user) return error_reply("bad_request");
  if (!valid_account_name(*user)) return error_reply("bad_name");
  if (!user_exists(*user)) return error_reply("unknown_user");
  if (flag(*user, "banned")) return error_reply("banned");
  if (is_blocked(*user)) return error_reply("blocked");
  c.device.reset();
  if (auto dev = m.find("dev"); dev != m.end() && dev->is_object()) {
    const auto id = str_field(*dev, "id").value_or("");
    // A device id that is not 24 hex digits is ignored without an error: the login goes on and no
    // device is recorded.
    if (id.size() == 24 && id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
      auto cut = [&](const char* k) {
        return std::string(utf8_prefix(str_field(*dev, k).value_or(""), 128));
      };
      c.device = ConnState::Device{id, cut("os"), cut("name"), cut("ver")};
    }
  }
  c.user = *user;
  c.nonce = random_bytes(32);
  c.phase = ConnState::Phase::greeted;
  return {{"t", "challenge"}, {"nonce", b64(c.nonce)}};
}

// Second step of a login. On success it adds its own frames to `out` and returns null; on failure
// it returns the error and leaves the connection fresh.
json Hub::proof(ConnState& c, const std::shared_ptr<Peer>& self, const json& m, Outcome& out) {
  const std::string user = c.user;
  auto fail = [&](const char* code) {
    // Clearing the nonce gives each challenge a single attempt: after a failure the client has to
    // say hello again.
    c.phase = ConnState::Phase::fresh;
    c.nonce.clear();
    c.user.clear();
    c.device.reset();
    return error_reply(code);
  };
  // Checked again, since the account may have been banned or blocked between hello and proof.
  if (!user_exists(user)) return fail("unknown_user");
  if (flag(user, "banned")) return fail("banned");
  if (is_blocked(user)) return fail("blocked");
  auto s = db_.prepare("SELECT sign_pub FROM users WHERE name = ?");
  s.bind(1, user);
  // The row is there: user_exists() has just found it, in the same transaction.
  s.step();
  const auto pub = tolva::base64_decode(s.text(0));
  const auto sig = b64_field(m, "sig", 64);
  // The signature covers this prefix and the raw nonce. Signed prekeys start with other bytes, so
  // a signature made for one cannot pass as the other.
  static constexpr std::string_view kAuthPrefix = "vusk-auth|";
  std::vector<std::uint8_t> signed_bytes(kAuthPrefix.size() + c.nonce.size());
  std::copy(kAuthPrefix.begin(), kAuthPrefix.end(), signed_bytes.begin());
  std::copy(c.nonce.begin(), c.nonce.end(),
            signed_bytes.begin() + static_cast<std::ptrdiff_t>(kAuthPrefix.size()));
  if (!sig || !pub.ok() || !ed25519_verify(pub.bytes, signed_bytes, *sig)) {
    // Noted before the answer is chosen, so the failure that sets the block is already answered
    // with "blocked".
    note_failure(user);
    return fail(is_blocked(user) ? "blocked" : "auth_failed");
  }
  // The database first: a failure there leaves the connection as it was.
  auto seen = db_.prepare("UPDATE users SET last_seen = ? WHERE name = ?");
  seen.bind(1, now()).bind(2, user);
  seen.run();
  if (c.device) {
    auto d = db_.prepare(
        "INSERT OR REPLACE INTO devices (user, id, os, name, ver, seen) VALUES (?,?,?,?,?,?)");
    d.bind(1, user).bind(2, c.device->id).bind(3, c.device->os).bind(4, c.device->name);
    d.bind(5, c.device->ver).bind(6, now());
    d.run();
  }
  auto count = db_.prepare("SELECT COUNT(*) FROM opks WHERE user = ?");
  count.bind(1, user);
  count.step();
  const std::int64_t opk_left = count.integer(0);
  // Zero is below every seq, so the first batch starts at the oldest message still waiting.
  // queue_batch() then moves it forward.
  c.backlog_after = 0;
  auto batch = queue_batch(c);
  failures_.erase(user);
  c.phase = ConnState::Phase::working;
  c.nonce.clear();
  c.device.reset();
  // One entry per account: a later login takes the place of the earlier one and receives the
  // pushes from then on. While batch.more is set the session counts as draining, and new messages
  // reach it through the queue.
  online_[user] = Online{self, c.id, batch.more};
  ++sessions_[user];
  // The "ok" frame goes in first, so the client learns of its login before the queued messages
  // arrive.
  out.frames.push_back(json{{"t", "ok"}, {"opk_left", opk_left}}.dump());
  out.backlog = batch.more;
  // Asked before "coalesce", so a login that is held back does not use up a coalesce rule.
  if (take_rule("hold", "", user)) {
    out.hold_pushes = true;
    out.held = std::move(batch.frames);
  } else {
    if (take_rule("coalesce", "", user)) out.coalesce = true;
    for (auto& p : batch.frames) out.frames.push_back(std::move(p));
  }
  return nullptr;
}

void Hub::closed(const ConnState& c) {
  std::lock_guard lock(mu_);
  // Only connections that finished proof() were counted in sessions_, so others must not lower the
  // count.
  if (c.phase != ConnState::Phase::working) return;
  if (auto s = sessions_.find(c.user); s != sessions_.end() && --s->second <= 0) sessions_.erase(s);
  auto it = online_.find(c.user);
  // If the account has logged in again since, the entry belongs to the newer connection and must
  // stay; the ids tell them apart.
  if (it != online_.end() && it->second.conn == c.id) {
    online_.erase(it);
    // Called as connections end, destructors included: nothing may escape from here.
    try {
      auto s = db_.prepare("UPDATE users SET last_seen = ? WHERE name = ?");
      s.bind(1, now()).bind(2, c.user);
      s.run();
    } catch (const std::exception& e) {
      std::cerr << "devserver: last seen of a closed session: " << e.what() << "\n";
    }
  }
}

json Hub::reg_email(const json& m) {
  const auto email = str_field(m, "email");
  if (!email) return error_reply("bad_request");
  if (!valid_email(*email)) return error_reply("bad_email");
  auto taken = db_.prepare("SELECT 1 FROM users WHERE email = ?");
  taken.bind(1, *email);
  if (taken.step()) return error_reply("email_taken");
  // At most 5 codes in 600 seconds for one address. The prefix keeps these keys apart from other
  // uses of the same table.
  if (!rate_ok("mail:" + *email, 5, 600)) return error_reply("rate_limited");
  auto s = db_.prepare(
      "INSERT OR REPLACE INTO email_codes (email, code, expires, tries) VALUES (?,?,?,0)");
  s.bind(1, *email).bind(2, random_digits(6)).bind(3, now() + kEmailCodeTtl);
  s.run();
  return {{"t", "code_sent"}};
}

// Checks names, keys, invite and email code before writing the account; the invite and the code
// are spent only once all checks have passed.
json Hub::register_account(const json& m) {
  const auto user = str_field(m, "user");
  const auto invite = str_field(m, "invite").value_or("");
  const auto email = str_field(m, "email").value_or("");
  const auto code = str_field(m, "code").value_or("");
  if (!user) return error_reply("bad_request");
  if (!valid_account_name(*user)) return error_reply("bad_name");
  if (is_blocked(*user)) return error_reply("blocked");
  if (*user == kSupportAccount || user_exists(*user)) return error_reply("name_taken");
  const auto sign_pub = b64_field(m, "sign_pub", 32);
  const json spk = m.value("spk", json());
  // valid_spk() has to come first, as spk_signed_by() relies on it. The signature shows that the
  // prekey was made by the holder of sign_pub.
  if (!sign_pub || !valid_spk(spk) || !spk_signed_by(spk, *sign_pub))
    return error_reply("bad_request");
  if (invite.empty()) {
    if (signup_ == "invite") return error_reply("closed");
  } else {
    auto s = db_.prepare("SELECT 1 FROM invites WHERE code = ? AND used_by IS NULL");
    s.bind(1, invite);
    if (!s.step()) {
      note_failure(*user);
      return error_reply("bad_invite");
    }
  }
  if (!email.empty()) {
    if (!valid_email(email)) return error_reply("bad_email");
    auto taken = db_.prepare("SELECT 1 FROM users WHERE email = ?");
    taken.bind(1, email);
    if (taken.step()) return error_reply("email_taken");
    auto s = db_.prepare("SELECT code, expires, tries FROM email_codes WHERE email = ?");
    s.bind(1, email);
    // A code is already expired in the second its time is reached.
    if (!s.step() || s.integer(1) <= now()) return error_reply("code_expired");
    if (!equal_secret(s.text(0), code)) {
      note_failure(*user);
      // The row holds the wrong tries so far: the first four raise it to 4, and the fifth finds 4
      // + 1 = 5 and deletes the code. Returning the error, not throwing, lets handle() commit the
      // change.
      auto upd = db_.prepare(s.integer(2) + 1 >= kMaxTries
                                 ? "DELETE FROM email_codes WHERE email = ?"
                                 : "UPDATE email_codes SET tries = tries + 1 WHERE email = ?");
      upd.bind(1, email);
      upd.run();
      return error_reply("bad_code");
    }
  }
  // handle() has already begun a transaction, so this is a savepoint within it. The account, the
  // used invite and the removed code are kept together or not at all.
  Transaction tx(db_);
  auto ins = db_.prepare(
      "INSERT INTO users (name, sign_pub, spk_id, spk_pub, spk_sig, email, created) VALUES "
      "(?,?,?,?,?,?,?)");
  ins.bind(1, *user).bind(2, b64(*sign_pub)).bind(3, *int_field(spk, "id"));
  ins.bind(4, spk["pub"].get<std::string>()).bind(5, spk["sig"].get<std::string>());
  if (email.empty())
    ins.bind_null(6);
  else
    ins.bind(6, email);
  ins.bind(7, now());
  ins.run();
  if (!invite.empty()) {
    auto used = db_.prepare("UPDATE invites SET used_by = ? WHERE code = ?");
    used.bind(1, *user).bind(2, invite);
    used.run();
  }
  if (!email.empty()) {
    auto del = db_.prepare("DELETE FROM email_codes WHERE email = ?");
    del.bind(1, email);
    del.run();
  }
  tx.commit();
  return {{"t", "registered"}};
}

// Gives an existing account new keys in exchange for a reset code. The checks on keys and wrong
// codes follow register_account().
json Hub::reset_account(const json& m) {
  const auto user = str_field(m, "user");
  const auto code = str_field(m, "code");
  if (!user || !code) return error_reply("bad_request");
  if (!valid_account_name(*user) || !user_exists(*user)) return error_reply("unknown_user");
  if (is_blocked(*user)) return error_reply("blocked");
  const auto sign_pub = b64_field(m, "sign_pub", 32);
  const json spk = m.value("spk", json());
  if (!sign_pub || !valid_spk(spk) || !spk_signed_by(spk, *sign_pub))
    return error_reply("bad_request");
  auto s = db_.prepare("SELECT code_hash, expires, tries FROM reset_codes WHERE user = ?");
  s.bind(1, *user);
  if (!s.step() || s.integer(1) <= now()) return error_reply("reset_expired");
  // Only a digest of the reset code is kept.
  if (!equal_secret(s.text(0), sha256_hex(*code))) {
    note_failure(*user);
    auto upd = db_.prepare(s.integer(2) + 1 >= kMaxTries
                               ? "DELETE FROM reset_codes WHERE user = ?"
                               : "UPDATE reset_codes SET tries = tries + 1 WHERE user = ?");
    upd.bind(1, *user);
    upd.run();
    return error_reply("bad_reset");
  }
  Transaction tx(db_);
  auto upd = db_.prepare(
      "UPDATE users SET sign_pub = ?, spk_id = ?, spk_pub = ?, spk_sig = ? WHERE name = ?");
  upd.bind(1, b64(*sign_pub)).bind(2, *int_field(spk, "id")).bind(3, spk["pub"].get<std::string>());
  upd.bind(4, spk["sig"].get<std::string>()).bind(5, *user);
  upd.run();
  for (const char* sql :
       {"DELETE FROM opks WHERE user = ?", "DELETE FROM reset_codes WHERE user = ?"}) {
    auto d = db_.prepare(sql);
    d.bind(1, *user);
    d.run();
  }
  tx.commit();
  failures_.erase(*user);
  kick_user(*user);  // the old identity's session ends with it
  return {{"t", "registered"}};
}

// ---- keys and messages ----

json Hub::upload_opks(const ConnState& c, const json& m) {
  const auto it = m.find("opks");
  if (it == m.end() || !it->is_array() || it->size() > 200) return error_reply("bad_request");
  // The whole list is checked before the first insert, so one malformed key refuses all of them.
  for (const auto& k : *it)
    if (!k.is_object() || int_field(k, "id").value_or(0) <= 0 || !b64_field(k, "pub", 32))
      return error_reply("bad_request");
  auto count = db_.prepare("SELECT COUNT(*) FROM opks WHERE user = ?");
  count.bind(1, c.user);
  count.step();
  // Counts offered keys as if all were new: with 900 stored, 150 more are refused even if some
  // would only replace an id.
  if (count.integer(0) + static_cast<std::int64_t>(it->size()) > 1000)
    return error_reply("rate_limited");
  Transaction tx(db_);
  for (const auto& k : *it) {
    auto s = db_.prepare("INSERT OR REPLACE INTO opks (user, id, pub) VALUES (?,?,?)");
    s.bind(1, c.user).bind(2, *int_field(k, "id")).bind(3, k["pub"].get<std::string>());
    s.run();
  }
  tx.commit();
  return ok_reply();
}

json Hub::set_spk(const ConnState& c, const json& m) {
  const json spk = m.value("spk", json());
  if (!valid_spk(spk)) return error_reply("bad_request");
  auto k = db_.prepare("SELECT sign_pub FROM users WHERE name = ?");
  k.bind(1, c.user);
  k.step();
  // Checked against the identity key stored for the account, not one from the message, so a
  // session cannot bring in a prekey its owner did not sign.
  if (!spk_signed_by(spk, tolva::base64_decode(k.text(0)).bytes)) return error_reply("bad_request");
  auto s = db_.prepare("UPDATE users SET spk_id = ?, spk_pub = ?, spk_sig = ? WHERE name = ?");
  s.bind(1, *int_field(spk, "id"))
      .bind(2, spk["pub"].get<std::string>())
      .bind(3, spk["sig"].get<std::string>());
  s.bind(4, c.user);
  s.run();
  return ok_reply();
}

json Hub::lookup(const json& m) {
  const auto user = str_field(m, "user");
  if (!user) return error_reply("bad_request");
  auto s = db_.prepare("SELECT sign_pub, spk_id, spk_pub, spk_sig FROM users WHERE name = ?");
  s.bind(1, *user);
  if (!s.step()) return error_reply("unknown_user");
  return {{"t", "keys"},
          {"user", *user},
          {"sign_pub", s.text(0)},
          {"spk", {{"id", s.integer(1)}, {"pub", s.text(2)}, {"sig", s.text(3)}}}};
}

// Hands out the key with the lowest id and deletes it in the same transaction, so no two callers
// get the same one. An account with none left gives a null key, not an error.
json Hub::take_opk(const json& m) {
  const auto user = str_field(m, "user");
  if (!user) return error_reply("bad_request");
  if (!user_exists(*user)) return error_reply("unknown_user");
  auto s = db_.prepare("SELECT id, pub FROM opks WHERE user = ? ORDER BY id LIMIT 1");
  s.bind(1, *user);
  if (!s.step()) return {{"t", "ok"}, {"opk", nullptr}};
  const json opk{{"id", s.integer(0)}, {"pub", s.text(1)}};
  auto d = db_.prepare("DELETE FROM opks WHERE user = ? AND id = ?");
  d.bind(1, *user).bind(2, s.integer(0));
  d.run();
  return {{"t", "ok"}, {"opk", opk}};
}

json Hub::send(const ConnState& c, const json& m) {
  const auto to = str_field(m, "to");
  const auto env = m.find("env");
  if (!to || env == m.end() || !env->is_object()) return error_reply("bad_request");
  if (!user_exists(*to)) return error_reply("unknown_user");
  if (flag(c.user, "muted")) return error_reply("muted");
  std::string env_text = env->dump();
  // The push adds its own fields around the envelope and must stay within a frame.
  if (env_text.size() > kFrameLimit - 4096) return error_reply("bad_request");
  auto count = db_.prepare("SELECT COUNT(*) FROM queue WHERE to_user = ?");
  count.bind(1, *to);
  count.step();
  // The count covers pushed messages as well, because a row stays until its receiver acks it.
  if (count.integer(0) >= limits_.queue_limit) return error_reply("queue_full");
  auto s = db_.prepare("INSERT INTO queue (to_user, from_user, env, ts) VALUES (?,?,?,?)");
  s.bind(1, *to).bind(2, c.user).bind(3, env_text).bind(4, now());
  s.run();
  // Read straight after the insert, since another insert on the connection would change it.
  const std::int64_t seq = db_.last_rowid();
  // The envelope's text is joined in as it stands, without building the JSON again. The layout has
  // to match queue_batch(), so that a message looks the same pushed or fetched, and carries the
  // same id for the ack.
  push_message(*to, R"({"t":"msg","id":)" + json("m" + std::to_string(seq)).dump() + R"(,"from":)" +
                        json(c.user).dump() + R"(,"env":)" + env_text + "}");
  return ok_reply();
}

Backlog Hub::queue_batch(ConnState& c) {
  Backlog out;
  std::size_t used = 0;
  auto s = db_.prepare(
      "SELECT seq, from_user, env FROM queue WHERE to_user = ? AND seq > ? ORDER BY seq");
  s.bind(1, c.user).bind(2, c.backlog_after);
  while (s.step()) {
    std::string body = R"({"t":"msg","id":)" + json("m" + std::to_string(s.integer(0))).dump() +
                       R"(,"from":)" + json(s.text(1)).dump() + R"(,"env":)" + s.text(2) + "}";
    // The first message is taken whatever its size. Otherwise one larger than kQueueBatchBytes
    // would give empty batches for ever and block those behind it.
    if (!out.frames.empty() && used + body.size() > kQueueBatchBytes) {
      out.more = true;
      break;
    }
    used += body.size();
    // Moves only past messages placed in the batch, so the one that did not fit opens the next.
    c.backlog_after = s.integer(0);
    out.frames.push_back(std::move(body));
  }
  return out;
}

Backlog Hub::next_backlog(ConnState& c) {
  // The lock spans reading the batch and clearing `draining`. A message sent meanwhile waits, then
  // finds the session open for pushes; without this it could miss both ways.
  std::lock_guard lock(mu_);
  Backlog out;
  try {
    out = queue_batch(c);
  } catch (const std::exception& e) {
    // What is left stays queued for the next login.
    std::cerr << "devserver: queue for a login: " << e.what() << "\n";
    out = Backlog{};
  }
  if (!out.more) {
    // From now on new messages are pushed as they come.
    auto it = online_.find(c.user);
    if (it != online_.end() && it->second.conn == c.id) it->second.draining = false;
  }
  return out;
}

void Hub::ack(const ConnState& c, const json& m) {
  const auto id = str_field(m, "id");
  // "m" and at most 18 digits: such a number fits 64 bits, so stoll below cannot overflow and
  // throw.
  if (!id || id->size() < 2 || id->size() > 19 || (*id)[0] != 'm') return;
  if (id->find_first_not_of("0123456789", 1) != std::string::npos) return;
  // Matching to_user as well keeps an account from deleting messages queued for someone else.
  auto s = db_.prepare("DELETE FROM queue WHERE seq = ? AND to_user = ?");
  s.bind(1, static_cast<std::int64_t>(std::stoll(id->substr(1)))).bind(2, c.user);
  s.run();
}

void Hub::eph(const ConnState& c, const json& m) {
  const auto to = str_field(m, "to");
  const auto d = m.find("d");
  if (!to || d == m.end() || !d->is_object()) return;
  const auto chat = str_field(*d, "chat");
  // Only typing notices are relayed: the support notice comes from the server alone.
  if (str_field(*d, "k").value_or("") != "typing" || !chat || chat->size() > 128) return;
  // Built anew from the checked chat, so other fields of the sender's object are not passed on.
  // Nothing is stored: a receiver who is offline misses the notice.
  push_to(*to,
          json{{"t", "eph"}, {"from", c.user}, {"d", {{"k", "typing"}, {"chat", *chat}}}}.dump());
}

// Unlike push_message(), it delivers while the session is draining too, because these bodies are
// not in the queue and would be lost.
void Hub::push_to(const std::string& user, std::string body) {
  auto it = online_.find(user);
  if (it == online_.end()) return;
  // online_ does not keep a connection alive, so the peer may be gone before closed() removes its
  // entry.
  if (auto peer = it->second.peer.lock()) peer->push(std::move(body));
}

// A session still draining its queue meets this message there, in its place.
void Hub::push_message(const std::string& user, std::string body) {
  auto it = online_.find(user);
  if (it == online_.end() || it->second.draining) return;
  if (auto peer = it->second.peer.lock()) peer->push(std::move(body));
}

// Leaves the entry in online_; closed() removes it when the connection ends.
void Hub::kick_user(const std::string& user) {
  auto it = online_.find(user);
  if (it == online_.end()) return;
  if (auto peer = it->second.peer.lock()) peer->kick();
}

}  // namespace tolva::devserver
