/*
 * Decides whether names, addresses, ids and profile values have an accepted form, and cleans,
 * measures or cuts text. Nothing here keeps state or does input or output, so the functions can be
 * called from several threads at once. The small character tests at the top are the base for the
 * validators; valid_profile_field ties these together by choosing the rule for a key. The text
 * functions walk UTF-8 through one shared decoder and expect text that is already valid.
 */
#include "rules.hpp"

#include <array>
#include <cctype>

namespace tolva::devserver {
namespace {

bool lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool b64_char(char c) { return lower_alnum(c) || (c >= 'A' && c <= 'Z') || c == '+' || c == '/'; }

// Decodes one UTF-8 sequence of already valid text (nlohmann checks it on parse).
char32_t next_cp(std::string_view s, std::size_t& i) {
  // The lead byte tells the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
  // otherwise four. For C3 A9, C3 & 0x1F is 3, and 3 << 6 joined with 0x29 gives 0xE9. The length
  // is cut to what is left of the text, so no read passes the end, and `i` moves on by at least
  // one, so the callers' loops finish.
  const auto c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + static_cast<std::size_t>(len) > s.size()) len = static_cast<int>(s.size() - i);
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += static_cast<std::size_t>(len);
  return cp;
}

// The gaps in the first test are 0x09, 0x0A and 0x0D. The second covers zero-width characters,
// direction marks and overrides, and the byte order mark.
bool invisible(char32_t cp) {
  if (cp <= 0x08 || cp == 0x0B || cp == 0x0C || (cp >= 0x0E && cp <= 0x1F) || cp == 0x7F)
    return true;
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2069) || cp == 0xFEFF;
}

// Checks form only and decodes nothing. Up to two "=" are taken off the end and a further one
// fails the alphabet test: "QQ==" passes, "Q===" does not. Empty text is refused.
bool base64_text(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) return false;
  std::size_t pad = 0;
  while (pad < 2 && pad < s.size() && s[s.size() - 1 - pad] == '=') ++pad;
  for (std::size_t i = 0; i < s.size() - pad; ++i)
    if (!b64_char(s[i])) return false;
  return true;
}

}  // namespace

bool valid_account_name(std::string_view n) {
  if (n.size() < 2 || n.size() > 32) return false;
  if (!(lower_alnum(n[0]) || n[0] == '_')) return false;
  for (char c : n.substr(1))
    if (!(lower_alnum(c) || c == '.' || c == '-' || c == '_')) return false;
  // Dots inside are allowed one at a time, as in "a.b".
  if (n.find("..") != std::string_view::npos || n.back() == '.') return false;
  // Device names are reserved whatever follows the first dot, so "con.txt" fails like "con", while
  // "console" passes. Without a dot, find gives npos and substr returns the whole name. Capitals
  // were refused above, so comparing with lower case is enough.
  const std::string_view base = n.substr(0, n.find('.'));
  static constexpr std::array<std::string_view, 4> fixed{"con", "prn", "aux", "nul"};
  for (auto d : fixed)
    if (base == d) return false;
  // Matches com1 to com9 and lpt1 to lpt9; "com0" and "com10" pass.
  if (base.size() == 4 && (base.substr(0, 3) == "com" || base.substr(0, 3) == "lpt") &&
      base[3] >= '1' && base[3] <= '9')
    return false;
  return true;
}

bool valid_uname(std::string_view u) {
  if (u.size() < 4 || u.size() > 32 || !(u[0] >= 'a' && u[0] <= 'z')) return false;
  for (char c : u)
    if (!(lower_alnum(c) || c == '_')) return false;
  return true;
}

bool valid_email(std::string_view e) {
  if (e.size() < 3 || e.size() > 254) return false;
  const auto at = e.find('@');
  if (at == std::string_view::npos || at == 0 || e.find('@', at + 1) != std::string_view::npos)
    return false;
  const auto domain = e.substr(at + 1);
  const auto dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= domain.size()) return false;
  for (char c : e)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == ',' || c == ';' || c == '<' ||
        c == '>')
      return false;
  return true;
}

bool valid_short_id(std::string_view id) {
  if (id.empty() || id.size() > 12) return false;
  for (char c : id)
    if (!lower_alnum(c)) return false;
  return true;
}

// The alphabet has no dot, which lets valid_picture_ref split at the first one.
bool valid_blob_id(std::string_view id) {
  if (id.size() < 16 || id.size() > 32) return false;
  for (char c : id)
    if (!(lower_alnum(c) || (c >= 'A' && c <= 'Z') || c == '_' || c == '-')) return false;
  return true;
}

bool valid_picture_ref(std::string_view r) {
  if (r.size() < 4 || (r.substr(0, 4) != "gif:" && r.substr(0, 4) != "img:")) return false;
  r.remove_prefix(4);
  const auto dot = r.find('.');
  if (dot == std::string_view::npos || !valid_blob_id(r.substr(0, dot))) return false;
  const auto key = r.substr(dot + 1);
  // 32 bytes are 256 bits, which take 43 characters of six bits and one "=" to fill the last group
  // of four: 44 in all.
  if (key.size() != 44 || key[43] != '=') return false;
  for (std::size_t i = 0; i < 43; ++i)
    if (!b64_char(key[i])) return false;
  return true;
}

// `limit` counts the whole URL with its prefix, not the size of the decoded image. Type names must
// be in lower case, and the base64 part may not be empty.
bool valid_image_data_url(std::string_view u, std::size_t limit) {
  if (u.size() > limit) return false;
  for (std::string_view type : {"png", "jpeg", "webp", "gif"}) {
    const std::string prefix = "data:image/" + std::string(type) + ";base64,";
    if (u.substr(0, prefix.size()) == prefix) return base64_text(u.substr(prefix.size()));
  }
  return false;
}

std::string clean_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    // next_cp moves `i` past the character, so start to i is exactly its bytes; they are copied
    // unchanged, not encoded again.
    if (!invisible(next_cp(s, i))) out.append(s.substr(start, i - start));
  }
  return out;
}

std::size_t code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) next_cp(s, i);
  return n;
}

// Characters above U+FFFF take a surrogate pair in UTF-16. One emoji such as U+1F600 is 4 bytes, 1
// code point and 2 units here.
std::size_t utf16_units(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) n += next_cp(s, i) > 0xFFFF ? 2 : 1;
  return n;
}

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] is the first byte left out, and it exists because the text is longer than max_bytes.
  // For "aé" (61 C3 A9) with a limit of 2, s[2] is a continuation byte, so `end` steps back to 1
  // and only "a" is kept.
  std::size_t end = max_bytes;
  // A continuation byte at the cut belongs to a character that would be split: drop it all.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

// `out` is written before the form is checked, so its content means something only when the result
// is true. Only the free-text fields differ from the input; the others are passed on as they came.
bool valid_profile_field(const std::string& key, const nlohmann::json& value, std::string& out) {
  if (!value.is_string()) return false;
  const std::string v = value.get<std::string>();
  out = v;
  if (v.empty()) return true;  // "" clears a field
  // Length is judged after cleaning, in code points and not bytes, so invisible characters don't
  // use up the limit.
  auto text_limit = [&](std::size_t n) {
    out = clean_text(v);
    return code_points(out) <= n;
  };
  if (key == "display") return text_limit(32);
  if (key == "about") return text_limit(140);
  if (key == "channel") return text_limit(64);
  if (key == "estatus") return text_limit(8);
  if (key == "ncolor") {
    if (v.size() != 7 || v[0] != '#') return false;
    for (char c : v.substr(1))
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
  }
  // Either a full date such as "2001-05-09" or month and day such as "05-09". Only digits and
  // dashes are checked, not whether the date exists. The length is tested first, which keeps the
  // fixed positions inside the string.
  if (key == "bday") {
    auto digits = [&](std::size_t from, std::size_t n) {
      for (std::size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(v[i]))) return false;
      return true;
    };
    if (v.size() == 10)
      return digits(0, 4) && v[4] == '-' && digits(5, 2) && v[7] == '-' && digits(8, 2);
    if (v.size() == 5) return digits(0, 2) && v[2] == '-' && digits(3, 2);
    return false;
  }
  if (key == "uname") return valid_uname(v);
  if (key == "frame" || key == "nfont" || key == "fanim") return valid_short_id(v);
  if (key == "avatar") return valid_picture_ref(v) || valid_image_data_url(v, 60'000);
  // Three forms: "p:" with a built-in id, a reference to an uploaded picture, or the image itself
  // inline. "pbg" below works alike with "b:".
  if (key == "cover")
    return (v.substr(0, 2) == "p:" && valid_short_id(v.substr(2))) || valid_picture_ref(v) ||
           valid_image_data_url(v, 150'000);
  if (key == "pbg")
    return (v.substr(0, 2) == "b:" && valid_short_id(v.substr(2))) || valid_picture_ref(v) ||
           valid_image_data_url(v, 150'000);
  return false;
}

}  // namespace tolva::devserver
