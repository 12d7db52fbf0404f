#include "devbridge/bridge_message.hpp"

namespace tolva::devbridge {

std::optional<Request> parse_request(std::string_view text) {
  Json msg = Json::parse(text, nullptr, false);
  if (msg.is_discarded() || !msg.is_object()) return std::nullopt;
  const auto id = msg.find("id");
  const auto cmd = msg.find("cmd");
  if (id == msg.end() || !id->is_number() || cmd == msg.end() || !cmd->is_string()) {
    return std::nullopt;
  }
  Request req{*id, cmd->get<std::string>(), Json::object()};
  if (const auto args = msg.find("args"); args != msg.end() && !args->is_null()) req.args = *args;
  return req;
}

std::string format_reply(const Json& id, const Result& result) {
  Json reply = {{"id", id}};
  if (result.is_ok()) {
    reply["result"] = result.value();
  } else {
    reply["error"] = result.error();
  }
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string format_event(const std::string& event, const Json& payload) {
  Json msg = {{"event", event}, {"payload", payload}};
  return msg.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tolva::devbridge
