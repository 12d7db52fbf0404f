// libFuzzer target: whatever text the page sends, the data-folder path rule and the downloads
// path check never reach outside their folder, and download naming always yields one plain name
// that the downloads check accepts again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/downloads.hpp"
#include "files/rel_path.hpp"
#include "files/utf8.hpp"

namespace {

const std::string kData = "/fuzz/home/.vusk_office";
const std::string kDownloads = "/fuzz/home/Downloads/Ombrel";

// Aborting is what makes libFuzzer record the input as a finding. The message therefore names only
// the broken rule and the input's length.
[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "violated: %s (input of %zu bytes)\n", what, input.size());
  std::abort();
}

void require(bool ok, const char* what, std::string_view input) {
  if (!ok) fail(what, input);
}

// True when `path`, read lexically, names something strictly below `folder`.
bool strictly_below(const std::string& folder, const std::string& path) {
  // Works on the text alone and touches no disk, so the folder need not exist and links play no
  // part.
  const auto norm = std::filesystem::path(path).lexically_normal().string();
  // At least one character must follow the slash, so the folder itself does not count. The slash
  // test also rejects a sibling whose name merely starts with the folder's name.
  return norm.size() > folder.size() + 1 && norm.compare(0, folder.size(), folder) == 0 &&
         norm[folder.size()] == '/';
}

bool plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

void check_rel_path(std::string_view input) {
  const auto joined = tolva::files::join_rel_path(kData, input);
  // A refusal is a valid result for any input. The rules below bind only the paths that were
  // accepted.
  if (!joined) return;
  require(!input.empty() && input.size() <= 400, "rel length", input);
  require(joined->find('\0') == std::string::npos, "rel NUL", input);
  require(strictly_below(kData, *joined), "rel outside the data folder", input);
  std::string_view rest(*joined);
  rest.remove_prefix(kData.size() + 1);
  // Walks the path part by part. A doubled slash yields an empty part, which plain_name rejects
  // before part.back() is reached, so the order of the conditions matters.
  while (!rest.empty()) {
    const auto slash = rest.find('/');
    const auto part = rest.substr(0, slash);
    require(plain_name(part) && part.back() != '.' && part.find(':') == std::string_view::npos,
            "rel part", input);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
}

void check_download_naming(std::string_view input) {
  // Naming has no way to refuse, so every input, broken UTF-8 included, has to give a usable name.
  const std::string name = tolva::files::download_base_name(input);
  require(plain_name(name), "download name not plain", input);
  require(tolva::files::is_valid_utf8(name), "download name not UTF-8", input);
  // Both limits are checked because either can be the tighter one: 150 ASCII letters are 150
  // bytes, while 120 Cyrillic letters already fill 240.
  require(name.size() <= 240 && tolva::files::utf8_decode(name).size() <= 150,
          "download name too long", input);
  for (char32_t c : tolva::files::utf8_decode(name)) {
    require(c > 31 && !(c >= 127 && c <= 159) && c != U'"', "download name character", input);
  }
  // Covers the unchanged name, the first numbered one and the last number dl_begin tries. The
  // longest case is 240 bytes plus the 6 of " (999)".
  for (int n : {1, 2, 999}) {
    const std::string variant = tolva::files::numbered_name(name, n);
    require(plain_name(variant) && variant.size() <= 255, "variant", input);
    // The path has to come back unchanged, otherwise a file just handed out could be refused or
    // looked for elsewhere by the next command.
    const auto back = tolva::files::check_download_path(kDownloads, kDownloads + "/" + variant);
    require(back && *back == kDownloads + "/" + variant, "handed-out path refused", input);
  }
}

void check_download_path(std::string_view input) {
  const auto path = tolva::files::check_download_path(kDownloads, input);
  if (!path) return;
  require(path->compare(0, kDownloads.size() + 1, kDownloads + "/") == 0, "dl prefix", input);
  const std::string name = path->substr(kDownloads.size() + 1);
  require(plain_name(name), "dl name", input);
  // The parent must be the downloads folder itself, which rules out deeper subfolders as well as
  // paths outside.
  require(strictly_below(kDownloads, *path) &&
              std::filesystem::path(*path).lexically_normal().parent_path() == kDownloads,
          "dl outside the folder", input);
  require(name.find('"') == std::string::npos, "dl quote", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_rel_path(input);
  check_download_naming(input);
  // Raw input will seldom start with the downloads folder, so this call mostly exercises the early
  // refusals.
  check_download_path(input);
  // The same text placed inside the downloads folder, to reach the check's deeper paths.
  check_download_path(kDownloads + "/" + std::string(input));
  return 0;
}
