// The test knobs behind the control port. Every knob is bounded in count and in time.
#include <algorithm>
#include <ctime>

#include "crypto.hpp"
#include "hub.hpp"
#include "hub_util.hpp"
#include "rules.hpp"

namespace tolva::devserver {
namespace {

constexpr int kMaxCount = 1000;
constexpr std::int64_t kMaxTtl = 3600;
constexpr int kMaxDelayMs = 120'000;
constexpr std::size_t kMaxRules = 256;
constexpr std::size_t kMaxUpdate = 64u << 20;
constexpr std::int64_t kUpdateChunk = 262'144;

struct ControlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string need_str(const json& req, const char* key) {
  auto v = str_field(req, key);
  if (!v) throw ControlError(std::string("missing text field ") + key);
  return *v;
}

std::int64_t bounded(const json& req, const char* key, std::int64_t dflt, std::int64_t lo,
                     std::int64_t hi) {
  if (!req.contains(key)) return dflt;
  auto v = int_field(req, key);
  if (!v || *v < lo || *v > hi)
    throw ControlError(std::string(key) + " must be an integer from " + std::to_string(lo) +
                       " to " + std::to_string(hi));
  return *v;
}

bool valid_code(const std::string& code) {
  return !code.empty() && code.size() <= 32 &&
         code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
}

}  // namespace

json Hub::control(const json& req) {
  std::lock_guard lock(mu_);
  try {
    const auto op = str_field(req, "op");
    if (!op) throw ControlError("missing op");
    json reply = control_locked(*op, req);
    reply["ok"] = true;
    return reply;
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", e.what()}};
  }
}

json Hub::control_locked(const std::string& op, const json& req) {
  auto existing_user = [&]() {
    const std::string user = need_str(req, "user");
    if (!user_exists(user)) throw ControlError("unknown user");
    return user;
  };
  auto add_rule = [&](Rule r) {
    if (rules_.size() >= kMaxRules) throw ControlError("too many knobs set");
    r.remaining = static_cast<int>(bounded(req, "count", 1, 1, kMaxCount));
    r.expires =
        static_cast<std::int64_t>(std::time(nullptr)) + bounded(req, "ttl", 600, 1, kMaxTtl);
    r.user = str_field(req, "user").value_or("");
    rules_.push_back(std::move(r));
    return json::object();
  };

  if (op == "email_code") {
    auto s = db_.prepare("SELECT code FROM email_codes WHERE email = ? AND expires > ?");
    s.bind(1, need_str(req, "email")).bind(2, now());
    if (!s.step()) throw ControlError("no code for that address");
    return {{"code", s.text(0)}};
  }
  if (op == "reset_code") {
    const std::string user = existing_user();
    const std::string code = random_digits(8);
    auto s = db_.prepare(
        "INSERT OR REPLACE INTO reset_codes (user, code_hash, expires, tries) VALUES (?,?,?,0)");
    s.bind(1, user)
        .bind(2, sha256_hex(code))
        .bind(3, now() + bounded(req, "ttl", 86400, 60, 7 * 86400));
    s.run();
    return {{"code", code}};
  }
  if (op == "add_invite") {
    std::string code = str_field(req, "code").value_or("");
    if (code.empty()) code = random_id(9);
    if (code.size() > 64) throw ControlError("invite too long");
    auto s = db_.prepare("INSERT OR IGNORE INTO invites (code) VALUES (?)");
    s.bind(1, code);
    s.run();
    return {{"code", code}};
  }
  if (op == "signup") {
    const std::string mode = need_str(req, "mode");
    if (mode != "open" && mode != "invite") throw ControlError("mode is open or invite");
    signup_ = mode;
    auto s = db_.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('signup', ?)");
    s.bind(1, mode);
    s.run();
    return json::object();
  }
  if (op == "support_list") {
    json convs = json::array();
    auto s = db_.prepare("SELECT id, user, token_hash IS NOT NULL FROM support_convs ORDER BY id");
    while (s.step())
      convs.push_back({{"conv", s.integer(0)},
                       {"user", s.text(1)},
                       {"anon", s.integer(2) != 0},
                       {"items", support_items(s.integer(0), 0)}});
    return {{"convs", convs}};
  }
  if (op == "support_answer") {
    const std::string text = need_str(req, "text");
    if (text.empty() || utf16_units(text) > 2000)
      throw ControlError("text must be 1 to 2000 characters");
    std::int64_t conv = 0;
    std::string user;
    if (req.contains("conv")) {
      conv = bounded(req, "conv", 0, 1, INT64_MAX);
      auto s = db_.prepare("SELECT user, token_hash IS NULL FROM support_convs WHERE id = ?");
      s.bind(1, conv);
      if (!s.step()) throw ControlError("unknown conversation");
      if (s.integer(1)) user = s.text(0);
    } else {
      user = existing_user();
      conv = user_conv(user, true);
    }
    auto s = db_.prepare("INSERT INTO support_items (conv, admin, text, ts) VALUES (?, 1, ?, ?)");
    s.bind(1, conv).bind(2, text).bind(3, now());
    s.run();
    const std::int64_t id = db_.last_rowid();
    if (!user.empty()) push_to(user, R"({"t":"eph","from":"ombrel","d":{"k":"support"}})");
    return {{"id", id}};
  }
  if (op == "publish_update") {
    Transaction tx(db_);
    db_.exec("DELETE FROM update_info");
    db_.exec("DELETE FROM update_chunks");
    if (req.value("clear", false)) {
      tx.commit();
      return json::object();
    }
    const std::string version = need_str(req, "version");
    if (version.empty() || version.size() > 16 ||
        version.find_first_not_of("0123456789.") != std::string::npos)
      throw ControlError("version is digits and dots");
    const auto data = b64_field(req, "data");
    if (!data || data->empty() || data->size() > kMaxUpdate)
      throw ControlError("data: base64 of 1 byte to 64 MiB");
    const std::int64_t n =
        (static_cast<std::int64_t>(data->size()) + kUpdateChunk - 1) / kUpdateChunk;
    const std::string sha = sha256_hex(data->data(), data->size());
    auto info = db_.prepare(
        "INSERT INTO update_info (one, version, notes, ch, size, sha, nchunks) VALUES "
        "(1,?,?,?,?,?,?)");
    info.bind(1, version)
        .bind(2, str_field(req, "notes").value_or(""))
        .bind(3, str_field(req, "ch").value_or(""));
    info.bind(4, static_cast<std::int64_t>(data->size())).bind(5, sha).bind(6, n);
    info.run();
    // Chunks the test wants missing are left out (update_incomplete).
    const std::int64_t missing = bounded(req, "missing", -1, -1, n - 1);
    for (std::int64_t i = 0; i < n; ++i) {
      if (i == missing) continue;
      const std::size_t from = static_cast<std::size_t>(i * kUpdateChunk);
      const std::size_t len = std::min<std::size_t>(kUpdateChunk, data->size() - from);
      auto c = db_.prepare("INSERT INTO update_chunks (i, data) VALUES (?, ?)");
      c.bind(1, i).bind_blob(2, data->data() + from, len);
      c.run();
    }
    tx.commit();
    return {{"sha", sha}, {"nchunks", n}};
  }
  if (op == "flags") {
    const std::string user = existing_user();
    for (const char* f : {"banned", "muted", "no_files", "no_profile", "tester", "partner"}) {
      if (!req.contains(f)) continue;
      if (!req[f].is_boolean()) throw ControlError(std::string(f) + " must be true or false");
      auto s = db_.prepare(std::string("UPDATE users SET ") + f + " = ? WHERE name = ?");
      s.bind(1, req[f].get<bool>() ? 1 : 0).bind(2, user);
      s.run();
    }
    if (req.value("banned", false)) kick_user(user);
    return json::object();
  }
  if (op == "partner_card") {
    const auto p = req.find("p");
    if (p == req.end() || !(p->is_object() || p->is_null()))
      throw ControlError("p is an object or null");
    if (p->dump().size() > 100'000) throw ControlError("card too large");
    if (p->is_null()) {
      db_.exec("DELETE FROM settings WHERE key = 'partner_card'");
    } else {
      auto s =
          db_.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('partner_card', ?)");
      s.bind(1, p->dump());
      s.run();
    }
    return json::object();
  }
  if (op == "expire_blob") {
    const std::string id = need_str(req, "id");
    auto s = db_.prepare("SELECT 1 FROM blobs WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) throw ControlError("unknown blob");
    sweep_blob(id);
    return json::object();
  }
  if (op == "inject") {
    const std::string code = need_str(req, "code");
    if (!valid_code(code)) throw ControlError("code is 1 to 32 of a-z and _");
    return add_rule(Rule{"error", need_str(req, "t"), "", code});
  }
  if (op == "delay") {
    Rule r{"delay", need_str(req, "t"), "", ""};
    r.ms = static_cast<int>(bounded(req, "ms", 1000, 1, kMaxDelayMs));
    return add_rule(std::move(r));
  }
  if (op == "drop") {
    Rule r{"drop", need_str(req, "t"), "", ""};
    r.skip = static_cast<int>(bounded(req, "nth", 1, 1, kMaxCount)) - 1;
    if (req.contains("count")) throw ControlError("drop fires once");
    return add_rule(std::move(r));
  }
  if (op == "wrong_idx") return add_rule(Rule{"wrong_idx", "blob_get", "", ""});
  if (op == "coalesce") return add_rule(Rule{"coalesce", "", "", ""});
  if (op == "hold_pushes") return add_rule(Rule{"hold", "", "", ""});
  if (op == "clear_knobs") {
    rules_.clear();
    return json::object();
  }
  if (op == "swap_cert" || op == "restore_cert") {
    if (!cert_hook) throw ControlError("certificate cannot be changed");
    const bool swap = op == "swap_cert";
    // A swapped certificate goes back to the stored one by itself after its time.
    cert_swap_until_ =
        swap ? static_cast<std::int64_t>(std::time(nullptr)) + bounded(req, "ttl", 600, 1, kMaxTtl)
             : 0;
    return {{"fingerprint", cert_hook(swap)}};
  }
  if (op == "replace_keys") {
    const std::string user = existing_user();
    const auto sign_pub = b64_field(req, "sign_pub", 32);
    const json spk = req.value("spk", json());
    if (!sign_pub || !spk.is_object() || int_field(spk, "id").value_or(0) <= 0 ||
        !b64_field(spk, "pub", 32) || !b64_field(spk, "sig", 64))
      throw ControlError("sign_pub and spk {id, pub, sig} needed");
    // The signature is not checked here: a test may hand out a prekey that does not verify.
    auto s = db_.prepare(
        "UPDATE users SET sign_pub = ?, spk_id = ?, spk_pub = ?, spk_sig = ? WHERE name = ?");
    s.bind(1, b64(*sign_pub)).bind(2, *int_field(spk, "id")).bind(3, spk["pub"].get<std::string>());
    s.bind(4, spk["sig"].get<std::string>()).bind(5, user);
    s.run();
    auto d = db_.prepare("DELETE FROM opks WHERE user = ?");
    d.bind(1, user);
    d.run();
    return json::object();
  }
  if (op == "limits") {
    limits_.quota = bounded(req, "quota", limits_.quota, 0, 1LL << 50);
    limits_.capacity = bounded(req, "capacity", limits_.capacity, 0, 1LL << 50);
    limits_.max_blob = bounded(req, "max_blob", limits_.max_blob, 1, 1LL << 40);
    limits_.queue_limit = bounded(req, "queue_limit", limits_.queue_limit, 0, 1'000'000);
    limits_.blob_ttl = bounded(req, "blob_ttl", limits_.blob_ttl, 0, 365LL * 86400);
    limits_.unfinished_ttl = bounded(req, "unfinished_ttl", limits_.unfinished_ttl, 1, 7 * 86400);
    return {{"quota", limits_.quota},       {"capacity", limits_.capacity},
            {"max_blob", limits_.max_blob}, {"queue_limit", limits_.queue_limit},
            {"blob_ttl", limits_.blob_ttl}, {"unfinished_ttl", limits_.unfinished_ttl}};
  }
  if (op == "advance_time") {
    const std::int64_t by = bounded(req, "seconds", 0, 0, 30LL * 86400);
    if (clock_offset_ + by > 365LL * 86400)
      throw ControlError("the clock runs at most a year ahead");
    clock_offset_ += by;
    return {{"now", now()}};
  }
  if (op == "kick") {
    kick_user(existing_user());
    return json::object();
  }
  if (op == "user") {
    const std::string user = existing_user();
    auto count = [&](const char* sql) {
      auto s = db_.prepare(sql);
      s.bind(1, user);
      s.step();
      return s.integer(0);
    };
    json flags = json::object();
    for (const char* f : {"banned", "muted", "no_files", "no_profile", "tester", "partner"})
      flags[f] = flag(user, f);
    json devices = json::array();
    auto d = db_.prepare("SELECT id FROM devices WHERE user = ? ORDER BY seen");
    d.bind(1, user);
    while (d.step()) devices.push_back(d.text(0));
    return {{"opk_left", count("SELECT COUNT(*) FROM opks WHERE user = ?")},
            {"queued", count("SELECT COUNT(*) FROM queue WHERE to_user = ?")},
            {"stored", stored_bytes(user)},
            {"online", online_.count(user) > 0},
            {"flags", flags},
            {"devices", devices}};
  }
  if (op == "blob") {
    auto s = db_.prepare("SELECT state, size, n, kept FROM blobs WHERE id = ?");
    s.bind(1, need_str(req, "id"));
    if (!s.step()) throw ControlError("unknown blob");
    return {{"state", s.text(0)},
            {"size", s.integer(1)},
            {"n", s.integer(2)},
            {"kept", s.integer(3) != 0}};
  }
  if (op == "sweep") {
    sweep_locked();
    return json::object();
  }
  throw ControlError("unknown op");
}

}  // namespace tolva::devserver
