/*
 * Passes a link to the desktop's opener only after checking its length, scheme and characters.
 */
#include "files/open_url.hpp"

#include "files/utf8.hpp"

namespace tolva::files {
namespace {

constexpr std::size_t kMinUrlBytes = 8;
constexpr std::size_t kMaxUrlBytes = 300;
constexpr std::u32string_view kForbidden = U"\"'<>`^|{}";

}  // namespace

bool is_openable_url(std::string_view url) {
  if (url.size() < kMinUrlBytes || url.size() > kMaxUrlBytes) return false;
  if (!url.starts_with("https://")) return false;
  // Characters are tested rather than bytes, so white space of several bytes, such as U+3000, is
  // found too.
  for (char32_t c : utf8_decode(url)) {
    if (is_white_space(c) || kForbidden.find(c) != std::u32string_view::npos) return false;
  }
  return true;
}

Result open_url(const Args& args, const Services& services) {
  const std::string& url = args.text("url");
  if (!is_openable_url(url)) return Result::err(kBadUrl);
  // The checked prefix also keeps xdg-open from reading the link as an option.
  if (auto started = services.spawn({"xdg-open", url}); !started) {
    return Result::err(started.error());
  }
  return Result::ok();
}

}  // namespace tolva::files
