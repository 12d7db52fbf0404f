/*
 * Creates, fills, checks and shows files in the user's downloads subfolder. dl_begin turns a
 * suggested name into an unused one, creates that file empty and returns its path; the caller
 * passes this path back to dl_append for each piece of data, and to dl_exists or dl_reveal. No
 * list of begun files is kept: these three locate the folder anew and have check_download_path
 * confirm that the path names an entry directly inside it.
 */
#include "files/downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "core/base64.hpp"
#include "core/names.hpp"
#include "files/file_io.hpp"
#include "files/rel_path.hpp"
#include "files/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"

namespace tolva::files {
namespace {

constexpr std::size_t kMaxNameChars = 150;
// Linux names hold at most 255 bytes; room is left for " (999)".
constexpr std::size_t kMaxNameBytes = 240;
constexpr std::u32string_view kForbidden = U"<>:\"/\\|?*";
constexpr std::array<std::string_view, 9> kReserved = {"CON",  "PRN",  "AUX",  "NUL", "COM1",
                                                       "COM2", "COM3", "LPT1", "LPT2"};

bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

// Backslashes count as well; a name made by download_base_name holds neither.
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Runs of separators count as one, so "/a//b/" is rooted with the parts "a" and "b". The parts are
// views, valid only while the split text lives.
struct SplitPath {
  bool rooted = false;
  std::vector<std::string_view> parts;
};

SplitPath split_path(std::string_view p) {
  SplitPath out;
  out.rooted = !p.empty() && is_separator(p.front());
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && is_separator(p[i])) ++i;
    std::size_t j = i;
    while (j < p.size() && !is_separator(p[j])) ++j;
    if (j > i) out.parts.push_back(p.substr(i, j - i));
    i = j;
  }
  return out;
}

bool has_quote_or_control(std::string_view path) {
  for (char32_t c : utf8_decode(path)) {
    if (c == U'"' || is_control(c)) return true;
  }
  return false;
}

// Why no path inside `folder` could ever pass the path check, when none could: every file begun
// there would then answer "bad_path" to each later call.
std::optional<std::string> unusable_folder(const std::string& folder) {
  if (!is_valid_utf8(folder)) return "в её пути есть байты не в UTF-8";
  for (char32_t c : utf8_decode(folder)) {
    if (c == U'"') return "в её пути есть двойная кавычка";
    if (is_control(c)) return "в её пути есть управляющий символ";
  }
  return std::nullopt;
}

// Judges the folder before making it, so an unusable location gets no new directory.
Expected<std::string> usable_downloads_dir() {
  std::string folder = downloads_dir();
  if (auto why = unusable_folder(folder)) return fail(kFolderUnusable + *why + ".");
  if (auto made = platform::make_dirs(folder, 0777); !made) return fail(made.error());
  return folder;
}

}  // namespace

std::string downloads_dir() {
  const auto base = platform::download_dir();
  return (base ? *base : std::string(".")) + "/" + std::string(names::kDownloadsFolder);
}

// The steps build on each other: forbidden characters become "_", then white space goes from the
// ends, then dots, so " ..a/b.txt. " becomes "a_b.txt". The length is cut last, because the "_"
// put before a reserved name counts too.
std::string download_base_name(std::string_view name) {
  std::u32string s = utf8_decode(name);
  for (char32_t& c : s) {
    if (kForbidden.find(c) != std::u32string_view::npos || is_control(c)) c = U'_';
  }
  std::size_t b = 0, e = s.size();
  while (b < e && is_white_space(s[b])) ++b;
  while (e > b && is_white_space(s[e - 1])) --e;
  while (b < e && s[b] == U'.') ++b;
  while (e > b && s[e - 1] == U'.') --e;
  s = s.substr(b, e - b);
  if (s.empty()) s = U"файл";

  // Only the part before the first dot is compared, in upper case: "con.tar.gz" gives "CON" and
  // becomes "_con.tar.gz", while "console.txt" stays as it is.
  std::string head = utf8_encode(s.substr(0, s.find(U'.')));
  for (char& c : head) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (auto reserved : kReserved) {
    if (head == reserved) {
      s.insert(s.begin(), U'_');
      break;
    }
  }

  if (s.size() > kMaxNameChars) s.resize(kMaxNameChars);
  std::string out = utf8_encode(s);
  // Drops whole code points, so no UTF-8 sequence is split: 150 Cyrillic letters take 300 bytes
  // and shrink to 120 letters, 240 bytes.
  while (out.size() > kMaxNameBytes) {
    s.pop_back();
    out = utf8_encode(s);
  }
  return out;
}

// Puts the number before the last extension: "a.tar.gz" with n = 2 gives "a.tar (2).gz". A dot in
// first place starts no extension.
std::string numbered_name(const std::string& base, int n) {
  if (n == 1) return base;
  const auto dot = base.find_last_of('.');
  const bool has_ext = dot != std::string::npos && dot > 0;
  const std::string stem = has_ext ? base.substr(0, dot) : base;
  const std::string ext = has_ext ? base.substr(dot) : "";
  return stem + " (" + std::to_string(n) + ")" + ext;
}

// Accepts only the folder's own parts plus exactly one more: for "/d/x", "/d/x//a.txt" passes and
// "/d/x/sub/a.txt" does not. The result is rebuilt from `folder` and that last name, so callers
// use the folder's own spelling, not the text they were given.
std::optional<std::string> check_download_path(const std::string& folder, std::string_view path) {
  // Refused outright: neither is ever in a name this folder hands out.
  if (has_quote_or_control(path)) return std::nullopt;
  const auto want = split_path(folder);
  const auto got = split_path(path);
  if (got.rooted != want.rooted || got.parts.size() != want.parts.size() + 1) return std::nullopt;
  for (std::size_t i = 0; i < want.parts.size(); ++i) {
    if (got.parts[i] != want.parts[i]) return std::nullopt;
  }
  const std::string_view name = got.parts.back();
  // Both have the right number of parts, yet name the folder itself or its parent.
  if (name == "." || name == "..") return std::nullopt;
  return folder + "/" + std::string(name);
}

Result dl_begin(const Args& args) {
  const auto dir = usable_downloads_dir();
  if (!dir) return Result::err(dir.error());
  const std::string& folder = *dir;
  const std::string base = download_base_name(args.text("name"));
  for (int n = 1; n <= kMaxVariants; ++n) {
    const std::string full = folder + "/" + numbered_name(base, n);
    struct stat st {};
    // lstat sees a dangling link too, so its name counts as taken.
    if (::lstat(full.c_str(), &st) == 0) continue;
    // O_EXCL: a name taken between the look and the creation moves on to the next number
    // instead of emptying someone's file.
    platform::UniqueFd fd(
        ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return Result::err(platform::os_error_text(errno));
    }
    return Result::ok(utf8_lossy(full));
  }
  return Result::err(kTooMany);
}

// Without O_CREAT the file must exist already, as dl_begin leaves it, and the mode of 0 goes
// unused. The path is checked before the data is decoded, so a bad path is what gets reported when
// both are wrong.
Result dl_append(const Args& args) {
  const auto path = check_download_path(downloads_dir(), args.text("path"));
  if (!path) return Result::err(kBadPath);
  auto decoded = base64_decode(args.bytes_b64("d"));
  if (!decoded.ok()) return Result::err(decoded.error);
  // A link planted at a name inside the folder must not carry the bytes elsewhere.
  auto appended = write_file(*path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0, decoded.bytes);
  if (!appended) return Result::err(appended.error());
  return Result::ok();
}

// A path outside the folder answers false, not an error. stat follows links, so a link whose
// target is gone counts as absent.
Result dl_exists(const Args& args) {
  const auto path = check_download_path(downloads_dir(), args.text("path"));
  if (!path) return Result::ok(false);
  struct stat st {};
  return Result::ok(::stat(path->c_str(), &st) == 0);
}

// Existence is not tested here: a well-formed path to a deleted file still goes to show_item.
Result dl_reveal(const Args& args, const Services& services) {
  const std::string folder = downloads_dir();
  const auto path = check_download_path(folder, args.text("path"));
  if (!path) return Result::err(kBadPath);
  if (services.show_item(*path)) return Result::ok();
  // No file manager answers on the bus: open the folder itself.
  if (auto started = services.spawn({"xdg-open", folder}); !started) {
    return Result::err(started.error());
  }
  return Result::ok();
}

}  // namespace tolva::files
