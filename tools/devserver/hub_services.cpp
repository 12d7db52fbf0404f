// Support conversations, the update file and device-linking sessions.
#include <ctime>

#include "crypto.hpp"
#include "hub.hpp"
#include "hub_util.hpp"
#include "rules.hpp"

namespace tolva::devserver {
namespace {

// Serves three separate jobs from the database: support messages, download of an update in chunks,
// and a mailbox that passes a packet in pieces between two devices. Account holders have one
// conversation found by name, while an anonymous sender gets a new one per message, found by a
// token. An update written by the control port is announced by upd_info and fetched by index
// through upd_get. For linking, qr_new opens a session, qr_put fills it from piece 0 upwards and
// qr_get hands it out once complete. sweep removes what has expired.
constexpr std::size_t kSupportText = 2000;  // UTF-16 units
constexpr std::size_t kItemsBudget = 900'000;
constexpr std::int64_t kQrLifetime = 600;
// With 150'000 characters a piece, a packet can reach 6'000'000 characters.
constexpr std::int64_t kQrPieces = 40;
constexpr std::size_t kQrPieceChars = 150'000;
constexpr std::int64_t kQrSessions = 1000;

bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Returns 0 when there is no conversation and create is false. token_hash IS NULL matters: an
// anonymous sender may have typed an account's name, and without the test that conversation would
// be taken for the account's own.
std::int64_t Hub::user_conv(const std::string& user, bool create) {
  auto s = db_.prepare("SELECT id FROM support_convs WHERE user = ? AND token_hash IS NULL");
  s.bind(1, user);
  if (s.step()) return s.integer(0);
  if (!create) return 0;
  auto ins = db_.prepare("INSERT INTO support_convs (user) VALUES (?)");
  ins.bind(1, user);
  ins.run();
  return db_.last_rowid();
}

// after is exclusive, so a client passes the last id it has and gets newer ones. If they do not
// all fit, the older ones are missing from the front of the list.
json Hub::support_items(std::int64_t conv, std::int64_t after) {
  // The newest items that fit into one frame, in rising order.
  auto s = db_.prepare(
      "SELECT id, admin, text, ts FROM support_items WHERE conv = ? AND id > ? ORDER BY id DESC");
  s.bind(1, conv).bind(2, after);
  json items = json::array();
  std::size_t used = 0;
  while (s.step()) {
    json item{{"id", s.integer(0)},
              {"admin", s.integer(1) != 0},
              {"text", s.text(2)},
              {"ts", s.integer(3)}};
    used += item.dump().size();
    if (used > kItemsBudget) break;
    // Rows come newest first so that the budget cuts off the old end; inserting at the front
    // restores rising order.
    items.insert(items.begin(), std::move(item));
  }
  return items;
}

json Hub::sup_send(const ConnState& c, const json& m) {
  const auto text = str_field(m, "text");
  if (!text || blank(*text) || utf16_units(*text) > kSupportText) return error_reply("bad_request");
  // Asked after the text is checked, so a malformed message does not reach the rate counter.
  if (!rate_ok("sup:" + c.user, 20, 600)) return error_reply("rate_limited");
  const std::int64_t conv = user_conv(c.user, true);
  auto s = db_.prepare("INSERT INTO support_items (conv, admin, text, ts) VALUES (?, 0, ?, ?)");
  s.bind(1, conv).bind(2, *text).bind(3, now());
  s.run();
  return {{"t", "ok"}, {"id", db_.last_rowid()}};
}

json Hub::sup_get(const ConnState& c, const json& m) {
  // An after that is present but not an integer is refused; treating it as absent would send the
  // whole conversation again.
  if (m.contains("after") && !int_field(m, "after")) return error_reply("bad_request");
  const std::int64_t after = int_field(m, "after").value_or(0);
  const std::int64_t conv = user_conv(c.user, false);
  return {{"t", "ok"}, {"items", conv ? support_items(conv, after) : json::array()}};
}

// The name is not checked against accounts, since the sender is not signed in; it is a label and
// the key of the rate limit. The reply carries the token in clear, and it cannot be recovered
// later from the stored digest.
json Hub::sup_anon(const json& m) {
  const auto user = str_field(m, "user");
  const auto text = str_field(m, "text");
  if (!user || !text || blank(*user) || user->size() > 64 || blank(*text) ||
      utf16_units(*text) > kSupportText)
    return error_reply("bad_request");
  if (!rate_ok("anon:" + *user, 5, 600)) return error_reply("rate_limited");
  const std::string token = random_id(24);
  // Keeps the two inserts together, so no conversation is left without its message.
  Transaction tx(db_);
  // Only a digest of the token is kept: the token alone reads the replies.
  auto conv = db_.prepare("INSERT INTO support_convs (user, token_hash) VALUES (?, ?)");
  conv.bind(1, *user).bind(2, sha256_hex(token));
  conv.run();
  auto item = db_.prepare("INSERT INTO support_items (conv, admin, text, ts) VALUES (?, 0, ?, ?)");
  // last_rowid is still the conversation's id here, because the item's own insert runs after the
  // bind.
  item.bind(1, db_.last_rowid()).bind(2, *text).bind(3, now());
  item.run();
  tx.commit();
  return {{"t", "sup_ok"}, {"token", token}};
}

json Hub::sup_anon_get(const json& m) {
  const auto token = str_field(m, "token");
  if (!token || token->size() > 128) return error_reply("bad_request");
  auto s = db_.prepare("SELECT id FROM support_convs WHERE token_hash = ?");
  s.bind(1, sha256_hex(*token));
  if (!s.step()) return error_reply("not_found");
  return {{"t", "sup"}, {"items", support_items(s.integer(0), 0)}};
}

// info stays null both when there is no update and when it is a beta and the user is no tester;
// the two look the same apart from the tester field.
json Hub::upd_info(const ConnState& c) {
  const bool tester = flag(c.user, "tester");
  auto s = db_.prepare(
      "SELECT version, notes, ch, size, sha, nchunks, "
      "COALESCE((SELECT value FROM settings WHERE key = 'update_sig'), '') FROM update_info");
  json info = nullptr;
  // A test release ("beta") is offered to testers only.
  if (s.step() && (s.text(2) != "beta" || tester))
    info = {{"version", s.text(0)}, {"notes", s.text(1)}, {"ch", s.text(2)},
            {"size", s.integer(3)}, {"sha", s.text(4)},   {"nchunks", s.integer(5)},
            {"sig", s.text(6)}};
  return {{"t", "ok"}, {"tester", tester}, {"info", info}};
}

json Hub::upd_get(const ConnState& c, const json& m) {
  const auto i = int_field(m, "i");
  if (!i) return error_reply("bad_request");
  auto s = db_.prepare("SELECT ch, nchunks FROM update_info");
  // The beta rule of upd_info is repeated, or a user who is no tester could fetch the chunks by
  // index.
  if (!s.step() || (s.text(0) == "beta" && !flag(c.user, "tester")))
    return error_reply("no_update");
  // The bound is the announced count, not the rows stored. With nchunks 3, index 3 is bad_update,
  // while index 2 without a row is update_incomplete.
  if (*i < 0 || *i >= s.integer(1)) return error_reply("bad_update");
  auto d = db_.prepare("SELECT data FROM update_chunks WHERE i = ?");
  d.bind(1, *i);
  if (!d.step()) return error_reply("update_incomplete");
  return {{"t", "ok"}, {"d", b64(d.blob(0))}};
}

json Hub::qr_new(const json& m) {
  if (!b64_field(m, "pub", 32)) return error_reply("bad_request");
  // Counts live sessions alone, so expired ones that have not been swept yet do not block new
  // ones.
  auto count = db_.prepare("SELECT COUNT(*) FROM qr_sessions WHERE expires > ?");
  count.bind(1, now());
  count.step();
  if (count.integer(0) >= kQrSessions) return error_reply("rate_limited");
  const std::string sid = random_id(12);  // 16 characters of [A-Za-z0-9_-]
  auto s = db_.prepare("INSERT INTO qr_sessions (sid, pub, expires) VALUES (?,?,?)");
  s.bind(1, sid).bind(2, m["pub"].get<std::string>()).bind(3, now() + kQrLifetime);
  s.run();
  return {{"t", "qr_sid"}, {"sid", sid}};
}

// Piece 0 sets the packet's total and later pieces must repeat it. If a finished packet of 3 is
// started again with a total of 5, its old pieces go and qr_get waits until all 5 are there.
json Hub::qr_put(const json& m) {
  const auto sid = str_field(m, "sid");
  const auto i = int_field(m, "i");
  const auto total = int_field(m, "total");
  const auto d = str_field(m, "d");
  if (!sid || !i || !total || !d) return error_reply("bad_request");
  auto s = db_.prepare("SELECT total FROM qr_sessions WHERE sid = ? AND expires > ?");
  s.bind(1, *sid).bind(2, now());
  if (!s.step()) return error_reply("not_found");
  const std::int64_t known = s.integer(0);
  if (*total < 1 || *total > kQrPieces || *i < 0 || *i >= *total || d->size() > kQrPieceChars ||
      (*i > 0 && known != *total))
    return error_reply("bad_request");
  auto have = db_.prepare("SELECT COUNT(*) FROM qr_pieces WHERE sid = ?");
  have.bind(1, *sid);
  have.step();
  // With pieces 0 and 1 stored, 2 is the next and 1 may be sent again to replace the old one, but
  // 3 would leave a gap. This is why a plain count is enough for qr_get to know that the packet is
  // whole.
  if (*i > have.integer(0)) return error_reply("bad_request");  // pieces come in order
  Transaction tx(db_);
  if (*i == 0) {  // piece 0 starts the packet afresh: an approval tried again may differ in size
    auto clear = db_.prepare("DELETE FROM qr_pieces WHERE sid = ?");
    clear.bind(1, *sid);
    clear.run();
  }
  auto put = db_.prepare("INSERT OR REPLACE INTO qr_pieces (sid, i, d) VALUES (?,?,?)");
  put.bind(1, *sid).bind(2, *i).bind(3, *d);
  put.run();
  auto set = db_.prepare("UPDATE qr_sessions SET total = ? WHERE sid = ?");
  set.bind(1, *total).bind(2, *sid);
  set.run();
  tx.commit();
  return ok_reply();
}

json Hub::qr_get(const json& m) {
  const auto sid = str_field(m, "sid");
  const auto i = int_field(m, "i");
  if (!sid || !i) return error_reply("bad_request");
  auto s = db_.prepare("SELECT total FROM qr_sessions WHERE sid = ? AND expires > ?");
  s.bind(1, *sid).bind(2, now());
  if (!s.step()) return error_reply("not_found");
  const std::int64_t total = s.integer(0);
  auto have = db_.prepare("SELECT COUNT(*) FROM qr_pieces WHERE sid = ?");
  have.bind(1, *sid);
  have.step();
  // Nothing is handed out before the whole packet is there.
  if (total == 0 || have.integer(0) < total) return {{"t", "qr_wait"}};
  // Tested after completeness, so until the packet is whole any index gets qr_wait. Reading
  // removes nothing, and a piece can be fetched again until the session expires.
  if (*i < 0 || *i >= total) return error_reply("not_found");
  auto p = db_.prepare("SELECT d FROM qr_pieces WHERE sid = ? AND i = ?");
  p.bind(1, *sid).bind(2, *i);
  p.step();
  return {{"t", "qr_part"}, {"d", p.text(0)}, {"total", total}};
}

void Hub::sweep() {
  std::lock_guard lock(mu_);
  // The certificate goes back first: a busy database must not keep a swapped one.
  if (cert_swap_until_ && cert_swap_until_ <= static_cast<std::int64_t>(std::time(nullptr)) &&
      cert_hook) {
    // Cleared before the hook runs, so later sweeps do not restore the certificate again.
    cert_swap_until_ = 0;
    cert_hook(false);
  }
  sweep_locked();
}

// The caller must hold mu_, as sweep and the control port do. Lifetimes include their last second:
// a blob created at 1000 with an unfinished_ttl of 60 goes once now() is 1060.
void Hub::sweep_locked() {
  // The ids are gathered first, so sweep_blob does not run while a query over blobs is still being
  // stepped.
  std::vector<std::string> ids;
  auto open = db_.prepare("SELECT id FROM blobs WHERE state = 'open' AND created + ? <= ?");
  open.bind(1, limits_.unfinished_ttl).bind(2, now());
  while (open.step()) ids.push_back(open.text(0));
  // Zero means finished blobs do not expire; those marked kept stay in either case.
  if (limits_.blob_ttl > 0) {
    auto old =
        db_.prepare("SELECT id FROM blobs WHERE state = 'done' AND kept = 0 AND done + ? <= ?");
    old.bind(1, limits_.blob_ttl).bind(2, now());
    while (old.step()) ids.push_back(old.text(0));
  }
  for (const auto& id : ids) sweep_blob(id);
  // The pieces must go first: they are found through their expired session, and once that row is
  // deleted nothing here would match them.
  for (const char* sql :
       {"DELETE FROM qr_pieces WHERE sid IN (SELECT sid FROM qr_sessions WHERE expires <= ?)",
        "DELETE FROM qr_sessions WHERE expires <= ?", "DELETE FROM email_codes WHERE expires <= ?",
        "DELETE FROM reset_codes WHERE expires <= ?"}) {
    auto s = db_.prepare(sql);
    s.bind(1, now());
    s.run();
  }
}

}  // namespace tolva::devserver
