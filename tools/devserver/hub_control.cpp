// The test knobs behind the control port, as a table: a row per knob names the fields it takes
// with their bounds and the handler that runs it. Fields are decoded and bounded before a
// handler runs, so a refused request changes nothing. Every knob is bounded in count and time.
#include <algorithm>
#include <ctime>
#include <optional>

#include "crypto.hpp"
#include "hub.hpp"
#include "hub_util.hpp"
#include "rules.hpp"

namespace tolva::devserver {
namespace {

// Hub::control takes the hub's lock and an immediate transaction, ControlKnobs::run looks up the
// row for op, decode_field copies the named fields into a KnobArgs, and the handler builds the
// reply. Handlers work on two kinds of state: database rows, which stand only once committed, and
// hub memory such as rules_, limits_ and clock_offset_, which no rollback restores. A refusal is a
// thrown exception that control turns into an ok false reply. The fault knobs have no effect at
// once but leave an entry in rules_ through add_rule.
constexpr int kMaxCount = 1000;
constexpr std::int64_t kMaxTtl = 3600;
constexpr int kMaxDelayMs = 120'000;
constexpr std::size_t kMaxRules = 256;
// 64 MiB after base64 decoding. In chunks of 262'144 bytes that is at most 256 chunks, from which
// the table derives its bounds for missing and nchunks.
constexpr std::size_t kMaxUpdate = 64u << 20;
constexpr std::int64_t kUpdateChunk = 262'144;
constexpr std::int64_t kMaxLimit = 1LL << 50;
// Column names of users as well as request fields: flags pastes them into SQL and user reads them
// back. A name added here also needs a field in the flags row of table(), or it is not decoded and
// cannot be set.
constexpr const char* kFlags[] = {"banned", "muted", "no_files", "no_profile", "tester", "partner"};

struct ControlError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---- fields and their decoding ----

enum class Kind { Text, Int, Bool, Value };

// One field a knob accepts. The key is a view, so it must point at text that outlives the table,
// as string literals do. The bounds are inclusive and matter for Kind::Int alone; required matters
// for Kind::Text alone.
struct Field {
  std::string_view key;
  Kind kind;
  bool required = false;
  std::int64_t lo = 0, hi = 0;
  std::optional<std::int64_t> dflt;  // an integer's value when the field is absent
};

Field text(std::string_view key) { return {key, Kind::Text, true, 0, 0, std::nullopt}; }
Field opt_text(std::string_view key) { return {key, Kind::Text, false, 0, 0, std::nullopt}; }
// The default is written into the decoded values when the request leaves the field out, so a
// handler may call KnobArgs::integer without asking has first.
Field integer(std::string_view key, std::int64_t lo, std::int64_t hi, std::int64_t dflt) {
  return {key, Kind::Int, false, lo, hi, dflt};
}
Field opt_integer(std::string_view key, std::int64_t lo, std::int64_t hi) {
  return {key, Kind::Int, false, lo, hi, std::nullopt};
}
Field boolean(std::string_view key) { return {key, Kind::Bool, false, 0, 0, std::nullopt}; }
Field value(std::string_view key) { return {key, Kind::Value, false, 0, 0, std::nullopt}; }

// What the rule knobs take besides their own fields.
std::vector<Field> rule_fields(std::vector<Field> own) {
  own.push_back(integer("count", 1, kMaxCount, 1));
  own.push_back(integer("ttl", 1, kMaxTtl, 600));
  own.push_back(opt_text("user"));
  return own;
}

// A request's fields after decoding: only those its row names, each of its kind and in bounds.
class KnobArgs {
 public:
  explicit KnobArgs(json values) : values_(std::move(values)) {}
  bool has(const char* key) const { return values_.contains(key); }
  // The reference points into values_ and lasts as long as this object, which run keeps alive
  // until the handler returns. The has test gives a readable refusal for fields that are optional
  // in the row but needed on one path, such as version in publish_update.
  const std::string& text(const char* key) const {
    if (!has(key)) throw ControlError(std::string("missing text field ") + key);
    return values_.at(key).get_ref<const std::string&>();
  }
  std::string text_or(const char* key, const std::string& fallback) const {
    return has(key) ? text(key) : fallback;
  }
  std::int64_t integer(const char* key) const { return values_.at(key).get<std::int64_t>(); }
  std::optional<std::int64_t> opt_integer(const char* key) const {
    if (!has(key)) return std::nullopt;
    return integer(key);
  }
  std::optional<bool> boolean(const char* key) const {
    if (!has(key)) return std::nullopt;
    return values_.at(key).get<bool>();
  }
  // Returns a shared null for an absent field, so a reference can be handed out either way. A
  // caller that must tell absence from an explicit null has to ask has.
  const json& value(const char* key) const {
    static const json none;
    return has(key) ? values_.at(key) : none;
  }

 private:
  json values_;
};

// Old forms kept: a text field of another type counts as absent, an integer out of bounds or a
// boolean of another type is refused.
void decode_field(const Field& f, const json& req, json& out) {
  const std::string key(f.key);
  const auto it = req.find(key);
  switch (f.kind) {
    case Kind::Text:
      if (it != req.end() && it->is_string())
        out[key] = *it;
      else if (f.required)
        throw ControlError("missing text field " + key);
      return;
    case Kind::Int: {
      // Absent and unreadable differ: an absent integer takes its default or stays absent, while a
      // present one that int_field cannot read is refused. With bounds 1 and 1000, both ends pass
      // and 1001 throws.
      if (it == req.end()) {
        if (f.dflt) out[key] = *f.dflt;
        return;
      }
      const auto v = int_field(req, key.c_str());
      if (!v || *v < f.lo || *v > f.hi)
        throw ControlError(key + " must be an integer from " + std::to_string(f.lo) + " to " +
                           std::to_string(f.hi));
      out[key] = *v;
      return;
    }
    case Kind::Bool:
      if (it == req.end()) return;
      if (!it->is_boolean()) throw ControlError(key + " must be true or false");
      out[key] = *it;
      return;
    case Kind::Value:
      if (it != req.end()) out[key] = *it;
      return;
  }
}

bool valid_code(const std::string& code) {
  return !code.empty() && code.size() <= 32 &&
         code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
}

// value_or(0) makes a missing id fail the same way as zero. replace_keys relies on this test
// before it dereferences the id and reads pub and sig as strings.
bool valid_spk_shape(const json& spk) {
  return spk.is_object() && int_field(spk, "id").value_or(0) > 0 && b64_field(spk, "pub", 32) &&
         b64_field(spk, "sig", 64);
}

// System time without clock_offset_, so advance_time cannot cut short a rule or a swapped
// certificate. Hub::sweep compares the certificate's deadline with std::time too, and both must
// stay on the same clock.
std::int64_t wall_clock() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// The handlers; a friend of the hub, they run under its lock.
struct ControlKnobs {
  using Handler = json (*)(Hub&, const KnobArgs&);
  struct Knob {
    std::string_view op;
    std::vector<Field> fields;
    Handler run;
  };

  static const std::vector<Knob>& table();
  static const Knob* find(std::string_view op);
  static json run(Hub& hub, const json& req);

  // Throws when the field is missing or names no account. An UPDATE for an unknown name would
  // change no row and still look like success, so knobs that change an account start here.
  static std::string existing_user(Hub& hub, const KnobArgs& a) {
    const std::string& user = a.text("user");
    if (!hub.user_exists(user)) throw ControlError("unknown user");
    return user;
  }

  // Last step of each fault knob: fills in what the rules share and queues the rule. With 256
  // entries in rules_ the next one is refused. count fits an int because the rows bound it at
  // 1000, and an empty user means the request named none.
  static json add_rule(Hub& hub, const KnobArgs& a, Hub::Rule r) {
    if (hub.rules_.size() >= kMaxRules) throw ControlError("too many knobs set");
    r.remaining = static_cast<int>(a.integer("count"));
    r.expires = wall_clock() + a.integer("ttl");
    r.user = a.text_or("user", "");
    hub.rules_.push_back(std::move(r));
    return json::object();
  }

  // ---- accounts, codes and sign-up ----

  static json email_code(Hub& hub, const KnobArgs& a) {
    auto s = hub.db_.prepare("SELECT code FROM email_codes WHERE email = ? AND expires > ?");
    s.bind(1, a.text("email")).bind(2, hub.now());
    if (!s.step()) throw ControlError("no code for that address");
    return {{"code", s.text(0)}};
  }

  static json reset_code(Hub& hub, const KnobArgs& a) {
    const std::string user = existing_user(hub, a);
    // The table gets just the hash, so the clear code has to go out in this reply. tries starts at
    // 0 for the new code.
    const std::string code = random_digits(8);
    auto s = hub.db_.prepare(
        "INSERT OR REPLACE INTO reset_codes (user, code_hash, expires, tries) VALUES (?,?,?,0)");
    s.bind(1, user).bind(2, sha256_hex(code)).bind(3, hub.now() + a.integer("ttl"));
    s.run();
    return {{"code", code}};
  }

  static json add_invite(Hub& hub, const KnobArgs& a) {
    std::string code = a.text_or("code", "");
    if (code.empty()) code = random_id(9);
    if (code.size() > 64) throw ControlError("invite too long");
    auto s = hub.db_.prepare("INSERT OR IGNORE INTO invites (code) VALUES (?)");
    s.bind(1, code);
    s.run();
    return {{"code", code}};
  }

  static json signup(Hub& hub, const KnobArgs& a) {
    const std::string& mode = a.text("mode");
    if (mode != "open" && mode != "invite") throw ControlError("mode is open or invite");
    hub.signup_ = mode;
    auto s = hub.db_.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES ('signup', ?)");
    s.bind(1, mode);
    s.run();
    return json::object();
  }

  static json flags(Hub& hub, const KnobArgs& a) {
    const std::string user = existing_user(hub, a);
    // A flag left out of the request keeps its value: user plus muted runs one UPDATE and leaves
    // the other five columns alone.
    for (const char* f : kFlags) {
      const auto on = a.boolean(f);
      if (!on) continue;
      // The column name comes from the fixed list above, never from the request.
      auto s = hub.db_.prepare(std::string("UPDATE users SET ") + f + " = ? WHERE name = ?");
      s.bind(1, *on ? 1 : 0).bind(2, user);
      s.run();
    }
    // Done after the loop, so the ban is already in the user's row when kick_user runs.
    if (a.boolean("banned").value_or(false)) hub.kick_user(user);
    return json::object();
  }

  static json replace_keys(Hub& hub, const KnobArgs& a) {
    const std::string user = existing_user(hub, a);
    // Both fields are optional in the row so that one refusal can cover them: an absent sign_pub
    // becomes an empty string, which cannot give 32 bytes, and an absent spk reads as null, which
    // is no object.
    const auto sign_pub = tolva::base64_decode(a.text_or("sign_pub", ""));
    const json& spk = a.value("spk");
    if (!sign_pub.ok() || sign_pub.bytes.size() != 32 || !valid_spk_shape(spk))
      throw ControlError("sign_pub and spk {id, pub, sig} needed");
    // The signature is not checked here: a test may hand out a prekey that does not verify.
    auto s = hub.db_.prepare(
        "UPDATE users SET sign_pub = ?, spk_id = ?, spk_pub = ?, spk_sig = ? WHERE name = ?");
    s.bind(1, b64(sign_pub.bytes)).bind(2, *int_field(spk, "id"));
    s.bind(3, spk["pub"].get<std::string>()).bind(4, spk["sig"].get<std::string>()).bind(5, user);
    s.run();
    // The user's opks rows go together with the old keys, so opk_left is 0 right after this call.
    auto d = hub.db_.prepare("DELETE FROM opks WHERE user = ?");
    d.bind(1, user);
    d.run();
    return json::object();
  }

  static json kick(Hub& hub, const KnobArgs& a) {
    hub.kick_user(existing_user(hub, a));
    return json::object();
  }

  static json user(Hub& hub, const KnobArgs& a) {
    const std::string user = existing_user(hub, a);
    auto count = [&](const char* sql) {
      auto s = hub.db_.prepare(sql);
      s.bind(1, user);
      s.step();
      return s.integer(0);
    };
    json flags = json::object();
    for (const char* f : kFlags) flags[f] = hub.flag(user, f);
    json devices = json::array();
    auto d = hub.db_.prepare("SELECT id FROM devices WHERE user = ? ORDER BY seen");
    d.bind(1, user);
    while (d.step()) devices.push_back(d.text(0));
    // online here means an entry in online_. Hub::presence also asks that the entry's peer has not
    // expired, so the two can differ.
    return {{"opk_left", count("SELECT COUNT(*) FROM opks WHERE user = ?")},
            {"queued", count("SELECT COUNT(*) FROM queue WHERE to_user = ?")},
            {"stored", hub.stored_bytes(user)},
            {"online", hub.online_.count(user) > 0},
            {"sessions", hub.sessions_.count(user) ? hub.sessions_.at(user) : 0},
            {"flags", flags},
            {"devices", devices}};
  }

  // ---- support, updates, partner card ----

  static json support_list(Hub& hub, const KnobArgs&) {
    json convs = json::array();
    auto s =
        hub.db_.prepare("SELECT id, user, token_hash IS NOT NULL FROM support_convs ORDER BY id");
    while (s.step())
      convs.push_back({{"conv", s.integer(0)},
                       {"user", s.text(1)},
                       {"anon", s.integer(2) != 0},
                       {"items", hub.support_items(s.integer(0), 0)}});
    return {{"convs", convs}};
  }

  static json support_answer(Hub& hub, const KnobArgs& a) {
    const std::string& text = a.text("text");
    if (text.empty() || utf16_units(text) > 2000)
      throw ControlError("text must be 1 to 2000 characters");
    std::int64_t conv = 0;
    std::string user;
    // conv wins when both conv and user are sent. For an anonymous conversation user stays empty,
    // since the name stored there was merely typed by the sender and may match someone's account;
    // no push follows then. Without conv, user_conv opens a conversation if the account has none.
    if (const auto asked = a.opt_integer("conv")) {
      conv = *asked;
      auto s = hub.db_.prepare("SELECT user, token_hash IS NULL FROM support_convs WHERE id = ?");
      s.bind(1, conv);
      if (!s.step()) throw ControlError("unknown conversation");
      if (s.integer(1)) user = s.text(0);
    } else {
      user = existing_user(hub, a);
      conv = hub.user_conv(user, true);
    }
    auto s =
        hub.db_.prepare("INSERT INTO support_items (conv, admin, text, ts) VALUES (?, 1, ?, ?)");
    s.bind(1, conv).bind(2, text).bind(3, hub.now());
    s.run();
    // Read straight after the insert, before push_to has a chance to add rows of its own.
    const std::int64_t id = hub.db_.last_rowid();
    if (!user.empty()) hub.push_to(user, R"({"t":"eph","from":"ombrel","d":{"k":"support"}})");
    return {{"id", id}};
  }

  // The signature covers what the publisher released; `tamper` (a byte flipped), `truncate`
  // (bytes cut) and `sig` (served instead) then spoil what is offered, for tests of the client.
  static json publish_update(Hub& hub, const KnobArgs& a) {
    // The old update is deleted before the new fields are checked. Each refusal below throws
    // before commit, so the deletion is not kept; committing earlier would lose the old update on
    // a bad request.
    Transaction tx(hub.db_);
    hub.db_.exec("DELETE FROM update_info");
    hub.db_.exec("DELETE FROM update_chunks");
    hub.db_.exec("DELETE FROM settings WHERE key = 'update_sig'");
    if (a.boolean("clear").value_or(false)) {
      tx.commit();
      return json::object();
    }
    const std::string& version = a.text("version");
    // The closed set of characters also keeps the separator | out of the version part of the
    // signed text.
    if (version.empty() || version.size() > 16 ||
        version.find_first_not_of("0123456789.") != std::string::npos)
      throw ControlError("version is digits and dots");
    const auto data = tolva::base64_decode(a.text_or("data", ""));
    if (!data.ok() || data.bytes.empty() || data.bytes.size() > kMaxUpdate)
      throw ControlError("data: base64 of 1 byte to 64 MiB");
    auto bytes = data.bytes;
    const std::string ch = a.text_or("ch", "");
    // Hash, size and signature are taken before tamper and truncate touch the bytes, so they
    // describe the data as released. Taken later, they would match the spoiled bytes and the
    // client would have nothing to detect.
    const std::string sha = sha256_hex(bytes.data(), bytes.size());
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (!hub.sign_update) throw ControlError("no publisher key");
    const std::string signed_sig = b64(hub.sign_update(
        "vusk-update|" + version + "|" + std::to_string(size) + "|" + sha + "|" + ch));
    const std::string sig = a.text_or("sig", signed_sig);
    if (const auto at = a.opt_integer("tamper")) {
      if (*at >= size) throw ControlError("tamper is a byte offset inside the data");
      // 0xff inverts all eight bits, so the byte is sure to change: 0x41 becomes 0xbe. truncate
      // runs afterwards and can cut the changed byte off again if it lies in the tail.
      bytes[static_cast<std::size_t>(*at)] ^= 0xff;
    }
    if (const auto cut = a.opt_integer("truncate")) {
      if (*cut >= size) throw ControlError("truncate leaves at least one byte");
      bytes.resize(bytes.size() - static_cast<std::size_t>(*cut));
    }
    // Rounds up over the length left after truncation: 262'144 bytes give 1 piece, 262'145 give 2.
    // At least one byte is left here, so pieces is at least 1.
    const std::int64_t pieces =
        (static_cast<std::int64_t>(bytes.size()) + kUpdateChunk - 1) / kUpdateChunk;
    // A chunk the test wants missing is left out (update_incomplete); `nchunks` offers another
    // count.
    const std::int64_t missing = a.opt_integer("missing").value_or(-1);
    // The table allows up to 256, which suits the largest update; the exact bound depends on this
    // data. With 2 pieces, 0 and 1 are accepted, and -1 leaves nothing out.
    if (missing > pieces - 1)
      throw ControlError("missing must be an integer from -1 to " + std::to_string(pieces - 1));
    // A count above pieces lets upd_get accept an index with no row behind it and answer
    // update_incomplete; a count below makes it answer bad_update for the last chunks.
    const std::int64_t n = a.opt_integer("nchunks").value_or(pieces);
    auto info = hub.db_.prepare(
        "INSERT INTO update_info (one, version, notes, ch, size, sha, nchunks) VALUES "
        "(1,?,?,?,?,?,?)");
    info.bind(1, version).bind(2, a.text_or("notes", "")).bind(3, ch);
    info.bind(4, size).bind(5, sha).bind(6, n);
    info.run();
    auto keep = hub.db_.prepare("INSERT INTO settings (key, value) VALUES ('update_sig', ?)");
    keep.bind(1, sig);
    keep.run();
    for (std::int64_t i = 0; i < pieces; ++i) {
      if (i == missing) continue;
      const std::size_t from = static_cast<std::size_t>(i * kUpdateChunk);
      // The last chunk may be shorter: 600'000 bytes are stored as 262'144, 262'144 and 75'712.
      const std::size_t len = std::min<std::size_t>(kUpdateChunk, bytes.size() - from);
      auto c = hub.db_.prepare("INSERT INTO update_chunks (i, data) VALUES (?, ?)");
      c.bind(1, i).bind_blob(2, bytes.data() + from, len);
      c.run();
    }
    tx.commit();
    return {{"sha", sha}, {"nchunks", n}, {"sig", sig}};
  }

  static json partner_card(Hub& hub, const KnobArgs& a) {
    const json& p = a.value("p");
    // An explicit null takes the card away, while a request without p is refused; value alone
    // would show null for both.
    if (!a.has("p") || !(p.is_object() || p.is_null()))
      throw ControlError("p is an object or null");
    if (p.dump().size() > 100'000) throw ControlError("card too large");
    if (p.is_null()) {
      hub.db_.exec("DELETE FROM settings WHERE key = 'partner_card'");
    } else {
      auto s = hub.db_.prepare(
          "INSERT OR REPLACE INTO settings (key, value) VALUES ('partner_card', ?)");
      s.bind(1, p.dump());
      s.run();
    }
    return json::object();
  }

  // ---- blobs ----

  static json expire_blob(Hub& hub, const KnobArgs& a) {
    const std::string& id = a.text("id");
    auto s = hub.db_.prepare("SELECT 1 FROM blobs WHERE id = ?");
    s.bind(1, id);
    if (!s.step()) throw ControlError("unknown blob");
    // Runs whatever the blob's age, state or kept mark; sweep_locked is where the lifetimes are
    // tested.
    hub.sweep_blob(id);
    return json::object();
  }

  static json blob(Hub& hub, const KnobArgs& a) {
    auto s = hub.db_.prepare("SELECT state, size, n, kept FROM blobs WHERE id = ?");
    s.bind(1, a.text("id"));
    if (!s.step()) throw ControlError("unknown blob");
    return {{"state", s.text(0)},
            {"size", s.integer(1)},
            {"n", s.integer(2)},
            {"kept", s.integer(3) != 0}};
  }

  // ---- fault rules ----

  static json inject(Hub& hub, const KnobArgs& a) {
    const std::string& code = a.text("code");
    if (!valid_code(code)) throw ControlError("code is 1 to 32 of a-z and _");
    return add_rule(hub, a, Hub::Rule{"error", a.text("t"), "", code});
  }

  static json delay(Hub& hub, const KnobArgs& a) {
    Hub::Rule r{"delay", a.text("t"), "", ""};
    r.ms = static_cast<int>(a.integer("ms"));
    return add_rule(hub, a, std::move(r));
  }

  static json drop(Hub& hub, const KnobArgs& a) {
    Hub::Rule r{"drop", a.text("t"), "", ""};
    // nth counts from 1 and skip from 0: nth 3 gives skip 2, and the default of 1 gives skip 0.
    r.skip = static_cast<int>(a.integer("nth")) - 1;
    return add_rule(hub, a, std::move(r));
  }

  static json wrong_idx(Hub& hub, const KnobArgs& a) {
    return add_rule(hub, a, Hub::Rule{"wrong_idx", "blob_get", "", ""});
  }
  static json coalesce(Hub& hub, const KnobArgs& a) {
    return add_rule(hub, a, Hub::Rule{"coalesce", "", "", ""});
  }
  static json hold_pushes(Hub& hub, const KnobArgs& a) {
    return add_rule(hub, a, Hub::Rule{"hold", "", "", ""});
  }

  static json clear_knobs(Hub& hub, const KnobArgs&) {
    // Drops the queued rules alone. Limits, clock offset, sign-up mode and a swapped certificate
    // stay as set.
    hub.rules_.clear();
    return json::object();
  }

  // A swapped certificate goes back to the stored one by itself after its time.
  static json serve_cert(Hub& hub, bool swap, std::int64_t until) {
    // Tested before the deadline is set, so a hub without the hook is left with no swap pending.
    // An until of 0 means there is nothing to undo, which is how Hub::sweep reads it.
    if (!hub.cert_hook) throw ControlError("certificate cannot be changed");
    hub.cert_swap_until_ = until;
    return {{"fingerprint", hub.cert_hook(swap)}};
  }
  static json swap_cert(Hub& hub, const KnobArgs& a) {
    // The swap is undone by the first Hub::sweep at or after this time, so it can last somewhat
    // longer than ttl.
    return serve_cert(hub, true, wall_clock() + a.integer("ttl"));
  }
  static json restore_cert(Hub& hub, const KnobArgs&) { return serve_cert(hub, false, 0); }

  // ---- limits, clock, sweeping ----

  static json limits(Hub& hub, const KnobArgs& a) {
    // Fields left out keep their value, so an empty request just reads the six limits. A blob_ttl
    // of 0 stops sweep_locked from removing finished blobs.
    auto& l = hub.limits_;
    l.quota = a.opt_integer("quota").value_or(l.quota);
    l.capacity = a.opt_integer("capacity").value_or(l.capacity);
    l.max_blob = a.opt_integer("max_blob").value_or(l.max_blob);
    l.queue_limit = a.opt_integer("queue_limit").value_or(l.queue_limit);
    l.blob_ttl = a.opt_integer("blob_ttl").value_or(l.blob_ttl);
    l.unfinished_ttl = a.opt_integer("unfinished_ttl").value_or(l.unfinished_ttl);
    return {{"quota", l.quota},       {"capacity", l.capacity},
            {"max_blob", l.max_blob}, {"queue_limit", l.queue_limit},
            {"blob_ttl", l.blob_ttl}, {"unfinished_ttl", l.unfinished_ttl}};
  }

  static json advance_time(Hub& hub, const KnobArgs& a) {
    const std::int64_t by = a.integer("seconds");
    // The total is bounded as well as the single step: after twelve steps of 30 days, 360 in all,
    // another 30 is refused, but 5 is taken because exactly 365 days pass. The row refuses
    // negative seconds, so the clock cannot be turned back here.
    if (hub.clock_offset_ + by > 365LL * 86400)
      throw ControlError("the clock runs at most a year ahead");
    hub.clock_offset_ += by;
    return {{"now", hub.now()}};
  }

  static json sweep(Hub& hub, const KnobArgs&) {
    // control already holds mu_, and Hub::sweep would take it again, so the locked variant is
    // called. It does not look at the certificate's deadline.
    hub.sweep_locked();
    return json::object();
  }
};

const std::vector<ControlKnobs::Knob>& ControlKnobs::table() {
  using K = ControlKnobs;
  // Built on first use and not changed afterwards, so the pointers that find returns stay good.
  // Fields are checked in the order listed, which decides the error a request with several bad
  // fields gets. publish_update lists version and data as optional because clear needs neither.
  static const std::vector<Knob> knobs = {
      {"email_code", {text("email")}, &K::email_code},
      {"reset_code", {text("user"), integer("ttl", 60, 7 * 86400, 86400)}, &K::reset_code},
      {"add_invite", {opt_text("code")}, &K::add_invite},
      {"signup", {text("mode")}, &K::signup},
      {"support_list", {}, &K::support_list},
      {"support_answer",
       {text("text"), opt_integer("conv", 1, INT64_MAX), opt_text("user")},
       &K::support_answer},
      {"publish_update",
       {boolean("clear"), opt_text("version"), opt_text("notes"), opt_text("ch"), opt_text("data"),
        opt_integer("missing", -1, kMaxUpdate / kUpdateChunk), opt_text("sig"),
        opt_integer("tamper", 0, kMaxUpdate), opt_integer("truncate", 1, kMaxUpdate),
        opt_integer("nchunks", 0, kMaxUpdate / kUpdateChunk + 1)},
       &K::publish_update},
      {"flags",
       {text("user"), boolean("banned"), boolean("muted"), boolean("no_files"),
        boolean("no_profile"), boolean("tester"), boolean("partner")},
       &K::flags},
      {"partner_card", {value("p")}, &K::partner_card},
      {"expire_blob", {text("id")}, &K::expire_blob},
      {"inject", rule_fields({text("t"), text("code")}), &K::inject},
      {"delay", rule_fields({text("t"), integer("ms", 1, kMaxDelayMs, 1000)}), &K::delay},
      // A drop fires once: its count is 1.
      {"drop",
       {text("t"), integer("nth", 1, kMaxCount, 1), integer("count", 1, 1, 1),
        integer("ttl", 1, kMaxTtl, 600), opt_text("user")},
       &K::drop},
      {"wrong_idx", rule_fields({}), &K::wrong_idx},
      {"coalesce", rule_fields({}), &K::coalesce},
      {"hold_pushes", rule_fields({}), &K::hold_pushes},
      {"clear_knobs", {}, &K::clear_knobs},
      {"swap_cert", {integer("ttl", 1, kMaxTtl, 600)}, &K::swap_cert},
      {"restore_cert", {}, &K::restore_cert},
      {"replace_keys", {text("user"), opt_text("sign_pub"), value("spk")}, &K::replace_keys},
      {"limits",
       {opt_integer("quota", 0, kMaxLimit), opt_integer("capacity", 0, kMaxLimit),
        opt_integer("max_blob", 1, 1LL << 40), opt_integer("queue_limit", 0, 1'000'000),
        opt_integer("blob_ttl", 0, 365LL * 86400), opt_integer("unfinished_ttl", 1, 7 * 86400)},
       &K::limits},
      {"advance_time", {integer("seconds", 0, 30LL * 86400, 0)}, &K::advance_time},
      {"sweep", {}, &K::sweep},
      {"kick", {text("user")}, &K::kick},
      {"user", {text("user")}, &K::user},
      {"blob", {text("id")}, &K::blob},
  };
  return knobs;
}

const ControlKnobs::Knob* ControlKnobs::find(std::string_view op) {
  for (const auto& k : table())
    if (k.op == op) return &k;
  return nullptr;
}

json ControlKnobs::run(Hub& hub, const json& req) {
  const auto op = str_field(req, "op");
  if (!op) throw ControlError("missing op");
  const Knob* knob = find(*op);
  if (!knob) throw ControlError("unknown op");
  json values = json::object();
  // Fields the row does not name are not copied, so a misspelt optional field is ignored without
  // an error.
  for (const auto& f : knob->fields) decode_field(f, req, values);
  return knob->run(hub, KnobArgs(std::move(values)));
}

json Hub::control(const json& req) {
  std::lock_guard lock(mu_);
  try {
    // Declared inside the try, so a throw ends the transaction before the catch builds its reply.
    // Hub memory is not rolled back: a handler has to finish its checks before it changes members
    // such as rules_.
    Transaction tx(db_, Transaction::Lock::immediate);
    json reply = ControlKnobs::run(*this, req);
    tx.commit();
    reply["ok"] = true;
    return reply;
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", e.what()}};
  }
}

}  // namespace tolva::devserver
