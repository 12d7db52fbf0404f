// Which pages may talk to the development endpoint. Any page in a browser can open a WebSocket
// to a loopback port, so only the origins named at start-up get through; a request without an
// Origin is refused as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::devbridge {

class OriginPolicy {
 public:
  explicit OriginPolicy(std::vector<std::string> allowed);
  bool allows(std::string_view origin) const;
  const std::vector<std::string>& allowed() const { return allowed_; }

 private:
  std::vector<std::string> allowed_;
};

}  // namespace tolva::devbridge
