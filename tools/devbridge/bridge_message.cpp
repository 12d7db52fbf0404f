#include "devbridge/bridge_message.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/src.hpp>
#include <cstring>

namespace tolva::devbridge {
namespace {

namespace bj = boost::json;

// Deeper text takes the general reader, which has no depth limit.
constexpr std::size_t kFastDepth = 64;

// The general reader takes every letter in turn, a few MB/s short of what a page sends in
// base64 arguments. Plain ASCII without escapes is read at memory speed instead and converted;
// anything else (escapes, other UTF-8, fractions, which the two might read apart) goes the
// general way, which also decides everything the quick one refuses.
bool plain_ascii(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\\' || b >= 0x7f || (b < 0x20 && b != '\t' && b != '\n' && b != '\r')) return false;
  }
  return true;
}

bool convert(const bj::value& v, Json& out) {
  switch (v.kind()) {
    case bj::kind::null:
      out = nullptr;
      return true;
    case bj::kind::bool_:
      out = v.get_bool();
      return true;
    case bj::kind::int64: {
      // As the general reader gives them: no sign, unsigned.
      const std::int64_t i = v.get_int64();
      if (i >= 0) {
        out = static_cast<std::uint64_t>(i);
      } else {
        out = i;
      }
      return true;
    }
    case bj::kind::uint64:
      out = v.get_uint64();
      return true;
    case bj::kind::double_:
      return false;
    case bj::kind::string:
      out = std::string(v.get_string());
      return true;
    case bj::kind::array: {
      out = Json::array();
      for (const auto& e : v.get_array()) {
        Json item;
        if (!convert(e, item)) return false;
        out.push_back(std::move(item));
      }
      return true;
    }
    case bj::kind::object: {
      out = Json::object();
      for (const auto& [key, e] : v.get_object()) {
        Json item;
        if (!convert(e, item)) return false;
        out[std::string(key)] = std::move(item);
      }
      return true;
    }
  }
  return false;
}

Json parse_message(std::string_view text) {
  if (plain_ascii(text)) {
    bj::parse_options options;
    options.max_depth = kFastDepth;
    boost::system::error_code ec;
    const bj::value v = bj::parse(bj::string_view(text.data(), text.size()), ec, {}, options);
    Json out;
    if (!ec && convert(v, out)) return out;
  }
  return Json::parse(text, nullptr, false);
}

}  // namespace

std::optional<Request> parse_request(std::string_view text) {
  Json msg = parse_message(text);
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
