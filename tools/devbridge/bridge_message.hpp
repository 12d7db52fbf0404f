// The development endpoint's wire messages: JSON text frames of requests from the page, replies
// and events back to it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace tolva::devbridge {

struct Request {
  Json id;
  std::string cmd;
  Json args;  // an object; {} when the page sent none
};

// Gives the request in `text`, or nothing when it is not one (not JSON, no id, no command name).
std::optional<Request> parse_request(std::string_view text);

// {"id":…,"result":…} or {"id":…,"error":"…"}
std::string format_reply(const Json& id, const Result& result);

// {"event":"…","payload":…}
std::string format_event(const std::string& event, const Json& payload);

}  // namespace tolva::devbridge
