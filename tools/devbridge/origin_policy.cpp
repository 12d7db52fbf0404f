#include "devbridge/origin_policy.hpp"

#include <algorithm>
#include <cctype>

namespace tolva::devbridge {
namespace {

// Origins compare without regard to case and without a trailing slash.
std::string normal(std::string_view origin) {
  std::string out(origin);
  while (!out.empty() && out.back() == '/') out.pop_back();
  // tolower is undefined for negative values, hence the unsigned char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

OriginPolicy::OriginPolicy(std::vector<std::string> allowed) {
  for (const auto& o : allowed) {
    if (!o.empty()) allowed_.push_back(normal(o));
  }
}

bool OriginPolicy::allows(std::string_view origin) const {
  // Browsers send the text null for pages without an origin of their own, such as sandboxed
  // frames, so it identifies no page.
  if (origin.empty() || origin == "null") return false;
  return std::find(allowed_.begin(), allowed_.end(), normal(origin)) != allowed_.end();
}

}  // namespace tolva::devbridge
