// Public profiles, presence, privacy choices and user search.
#include <algorithm>

#include "frame.hpp"
#include "hub.hpp"
#include "hub_util.hpp"
#include "rules.hpp"

namespace tolva::devserver {
namespace {

// A reply that lists records stops before its frame could pass this size.
constexpr std::size_t kReplyBudget = 900'000;

// set_profile looks at these keys alone and in this order; other keys in a request are ignored
// without an error.
const std::vector<std::string> kProfileKeys{"display", "about", "avatar", "channel", "ncolor",
                                            "bday",    "uname", "cover",  "estatus", "frame",
                                            "nfont",   "pbg",   "fanim"};

// The base that privacy_of lays stored choices over, so a user who has stored nothing is visible
// to all. inactive is a number of months, and set_privacy accepts 1, 3, 6, 12 or 18.
json default_privacy() {
  return {{"seen", "all"}, {"photo", "all"}, {"about", "all"},
          {"bday", "all"}, {"find", "all"},  {"inactive", 12}};
}

// Folds A to Z and leaves the bytes of multi-byte UTF-8 characters alone. SQLite's LIKE also folds
// ASCII alone by default, so find_users treats case alike in both its tests.
std::string lower_ascii(std::string s) {
  for (auto& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return s;
}

}  // namespace

// An unknown user or an unreadable stored value gives the plain defaults, so callers find all six
// keys. The parse is told not to throw; on bad input it returns a value that is not an object and
// is skipped.
json Hub::privacy_of(const std::string& name) {
  auto s = db_.prepare("SELECT privacy FROM users WHERE name = ?");
  s.bind(1, name);
  json priv = default_privacy();
  if (s.step()) {
    const json stored = json::parse(s.text(0), nullptr, false);
    if (stored.is_object()) priv.update(stored);
  }
  return priv;
}

json Hub::get_privacy(const ConnState& c) { return {{"t", "ok"}, {"priv", privacy_of(c.user)}}; }

// Changes are laid over the current choices in a local copy and written once at the end. One bad
// key or value therefore refuses the whole request, including the good keys before it.
json Hub::set_privacy(const ConnState& c, const json& m) {
  const auto it = m.find("priv");
  if (it == m.end() || !it->is_object()) return error_reply("bad_request");
  json priv = privacy_of(c.user);
  for (const auto& [key, value] : it->items()) {
    if (key == "inactive") {
      // A value that is not an integer becomes 0, which is not in the list below and is refused
      // with the other wrong numbers.
      const auto months = value.is_number_integer() ? value.get<std::int64_t>() : 0;
      if (months != 1 && months != 3 && months != 6 && months != 12 && months != 18)
        return error_reply("bad_request");
      priv[key] = months;
    } else if (key == "seen" || key == "photo" || key == "about" || key == "bday" ||
               key == "find") {
      if (!value.is_string() || (value != "all" && value != "none"))
        return error_reply("bad_request");
      priv[key] = value;
    } else {
      return error_reply("bad_request");
    }
  }
  auto s = db_.prepare("UPDATE users SET privacy = ? WHERE name = ?");
  s.bind(1, priv.dump()).bind(2, c.user);
  s.run();
  return {{"t", "ok"}, {"priv", priv}};
}

// A partial update: absent keys stay, an empty value removes its key, and an error on one field
// returns before the UPDATE, so none is saved. The text stored is what valid_profile_field puts
// into value, not the raw request.
json Hub::set_profile(const ConnState& c, const json& m) {
  if (flag(c.user, "no_profile")) return error_reply("no_profile");
  auto s = db_.prepare("SELECT profile FROM users WHERE name = ?");
  s.bind(1, c.user);
  s.step();
  json profile = json::parse(s.text(0), nullptr, false);
  if (!profile.is_object()) profile = json::object();
  for (const auto& key : kProfileKeys) {
    const auto it = m.find(key);
    if (it == m.end()) continue;  // absent: unchanged
    std::string value;
    if (!valid_profile_field(key, *it, value))
      return error_reply(key == "uname" ? "bad_uname" : "bad_request");
    // The empty value is let through so that a user who is no longer a tester can still remove
    // pbg.
    if (key == "pbg" && !value.empty() && !flag(c.user, "tester"))
      return error_reply("testers_only");
    if (key == "uname" && !value.empty()) {
      // The user's own row is left out, so sending one's current uname again is not reported as
      // taken.
      auto taken = db_.prepare("SELECT 1 FROM users WHERE uname = ? AND name != ?");
      taken.bind(1, value).bind(2, c.user);
      if (taken.step()) return error_reply("uname_taken");
    }
    if (value.empty())
      profile.erase(key);
    else
      profile[key] = value;
  }
  // uname is kept in the profile and in its own column, which the searches here query; both must
  // change together. pv rises on each accepted call, even if no value differs, and goes out with
  // profile and presence replies.
  auto upd = db_.prepare("UPDATE users SET profile = ?, uname = ?, pv = pv + 1 WHERE name = ?");
  upd.bind(1, profile.dump());
  if (profile.contains("uname"))
    upd.bind(2, profile["uname"].get<std::string>());
  else
    upd.bind_null(2);
  upd.bind(3, c.user);
  upd.run();
  return ok_reply();
}

// Returns null for an unknown or banned name, which callers must test. Hidden avatar and about
// become empty strings because these keys are in each record, while a hidden bday disappears.
// Someone viewing their own record sees it whole.
json Hub::profile_record(const std::string& viewer, const std::string& name, bool with_name) {
  auto s = db_.prepare("SELECT profile, pv FROM users WHERE name = ? AND banned = 0");
  s.bind(1, name);
  if (!s.step()) return nullptr;
  json rec = json::parse(s.text(0), nullptr, false);
  if (!rec.is_object()) rec = json::object();
  for (const char* key : {"display", "about", "avatar"})
    if (!rec.contains(key)) rec[key] = "";
  if (viewer != name) {
    const json priv = privacy_of(name);
    if (priv.value("photo", "all") == "none") rec["avatar"] = "";
    if (priv.value("about", "all") == "none") rec["about"] = "";
    if (priv.value("bday", "all") == "none") rec.erase("bday");
  }
  rec["pv"] = s.integer(1);
  if (with_name) rec["name"] = name;
  return rec;
}

json Hub::profiles(const ConnState& c, const json& m) {
  const auto it = m.find("users");
  if (it == m.end() || !it->is_array() || it->size() > 60) return error_reply("bad_request");
  json users = json::object();
  std::size_t used = 0;
  for (const auto& name : *it) {
    if (!name.is_string()) return error_reply("bad_request");
    json rec = profile_record(c.user, name.get<std::string>(), true);
    if (rec.is_null()) continue;
    const std::size_t size = rec.dump().size();
    // Tested before the record is added. With three records of 400'000 bytes the first two go out
    // and the third, which would make 1'200'000, ends the list; names left out are not marked in
    // the reply.
    if (used + size > kReplyBudget) break;
    used += size;
    users[name.get<std::string>()] = std::move(rec);
  }
  return {{"t", "ok"}, {"users", users}};
}

json Hub::presence(const ConnState& c, const json& m) {
  const auto it = m.find("users");
  if (it == m.end() || !it->is_array() || it->size() > 500) return error_reply("bad_request");
  json users = json::object();
  for (const auto& entry : *it) {
    if (!entry.is_string()) return error_reply("bad_request");
    const std::string name = entry.get<std::string>();
    auto s = db_.prepare("SELECT last_seen, pv, partner FROM users WHERE name = ? AND banned = 0");
    s.bind(1, name);
    if (!s.step()) continue;
    const auto on = online_.find(name);
    // An entry in online_ is not enough, as its peer may already be gone.
    const bool online = on != online_.end() && !on->second.peer.expired();
    json rec{{"online", online}, {"pv", s.integer(1)}, {"partner", s.integer(2) != 0}};
    // A hidden last_seen is left out of the record, not sent as zero. Users always get their own.
    if (name == c.user || privacy_of(name).value("seen", "all") != "none")
      rec["last_seen"] = online ? now() : s.integer(0);
    users[name] = std::move(rec);
  }
  return {{"t", "ok"}, {"users", users}};
}

json Hub::find_users(const ConnState& c, const json& m) {
  const auto q = str_field(m, "q");
  if (!q || utf16_units(*q) > 64) return error_reply("bad_request");
  std::string needle = *q;
  // Leading blanks, trailing blanks and then leading @ signs go: " @Ann " becomes "ann" after
  // lowering. If nothing but such characters is there, npos makes erase clear the string, and the
  // empty needle gets an empty list, not a match on everyone.
  needle.erase(0, needle.find_first_not_of(" \t\r\n"));
  needle.erase(needle.find_last_not_of(" \t\r\n") + 1);
  needle.erase(0, needle.find_first_not_of('@'));
  needle = lower_ascii(needle);
  json users = json::array();
  if (needle.empty()) return {{"t", "ok"}, {"users", users}};
  std::string pattern = "%";
  for (char ch : needle) {
    // LIKE would read % and _ as wildcards, so they are escaped, and so is the escape character:
    // a_b becomes %a\_b%.
    if (ch == '%' || ch == '_' || ch == '\\') pattern.push_back('\\');
    pattern.push_back(ch);
  }
  pattern.push_back('%');
  // Exact matches sort first, so neither the limit of 200 nor the later stop at 50 pushes them
  // out. The 200 are taken before the find choice is applied, so hidden users use up places among
  // them.
  auto s = db_.prepare(
      "SELECT name FROM users WHERE banned = 0 AND (name LIKE ?1 ESCAPE '\\' OR uname LIKE ?1 "
      "ESCAPE '\\') "
      "ORDER BY CASE WHEN name = ?2 OR uname = ?2 THEN 0 ELSE 1 END, name LIMIT 200");
  s.bind(1, pattern).bind(2, needle);
  std::vector<std::string> names;
  while (s.step()) names.push_back(s.text(0));
  std::size_t used = 0;
  for (const auto& name : names) {
    if (users.size() >= 50) break;
    if (name != c.user && privacy_of(name).value("find", "all") == "none") continue;
    json rec = profile_record(c.user, name, true);
    const std::size_t size = rec.dump().size();
    if (used + size > kReplyBudget) break;
    used += size;
    users.push_back(std::move(rec));
  }
  return {{"t", "ok"}, {"users", users}};
}

// t says that the request was understood, ok whether the name can be had. Nothing is reserved, so
// set_profile makes the same test again.
json Hub::uname_check(const ConnState& c, const json& m) {
  const auto uname = str_field(m, "uname");
  if (!uname) return error_reply("bad_request");
  if (!valid_uname(*uname)) return {{"t", "ok"}, {"ok", false}, {"why", "bad"}};
  auto s = db_.prepare("SELECT 1 FROM users WHERE uname = ? AND name != ?");
  s.bind(1, *uname).bind(2, c.user);
  if (s.step()) return {{"t", "ok"}, {"ok", false}, {"why", "taken"}};
  return {{"t", "ok"}, {"ok", true}};
}

}  // namespace tolva::devserver
