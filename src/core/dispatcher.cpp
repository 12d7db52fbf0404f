/*
 * Checks and routes calls by command name: a fixed table lists each command's arguments and where
 * it runs, and handlers are bound to those names. A call is looked up, its arguments are decoded
 * against the table, and its handler then runs at once on the calling thread or goes to the pool
 * as a task. Refusals, and a std::exception thrown by a handler, come back as an error Result
 * through the same reply. The bindings sit in a map without a lock, so binding must not overlap
 * with calls from another thread.
 */
#include "core/dispatcher.hpp"

#include <exception>
#include <stdexcept>

namespace tolva {
namespace {

using enum ArgType;
using enum RunsOn;

// The order of arguments matters: decode_args reports the first one that fails, in this order.
std::vector<CommandSpec> make_table() {
  return {
      {"fs_read_text", {{"rel", Text}}, Main},
      {"fs_write_text", {{"rel", Text}, {"text", Text}}, Main},
      {"fs_read_bytes", {{"rel", Text}}, Main},
      {"fs_write_bytes", {{"rel", Text}, {"d", Bytes}}, Main},
      {"fs_append_bytes", {{"rel", Text}, {"d", Bytes}}, Main},
      {"fs_read_range", {{"rel", Text}, {"offset", U64}, {"len", U64}}, Main},
      {"fs_exists", {{"rel", Text}}, Main},
      {"fs_remove", {{"rel", Text}}, Main},
      {"fs_rename", {{"from", Text}, {"to", Text}}, Main},
      {"fs_list", {{"rel", Text}}, Main},
      {"fs_list_accounts", {}, Main},
      {"protect", {{"d", Bytes}}, Main},
      {"unprotect", {{"d", Bytes}}, Main},
      {"dl_begin", {{"name", Text}}, Main},
      {"dl_append", {{"path", Text}, {"d", Bytes}}, Main},
      {"dl_exists", {{"path", Text}}, Main},
      {"dl_reveal", {{"path", Text}}, Main},
      {"upd_write", {{"version", Text}, {"first", Bool}, {"d", Bytes}}, Main},
      {"upd_run",
       {{"version", Text}, {"size", U64}, {"sha", Text}, {"ch", Text}, {"sig", Text}},
       Main},
      {"upd_discard", {{"version", Text}}, Main},
      {"open_url", {{"url", Text}}, Main},
      {"app_quit", {}, Main},
      {"app_hide", {}, Main},
      {"app_show", {}, Main},
      {"app_selftest", {}, Main},
      {"app_platform", {}, Main},
      {"app_device", {}, Main},
      {"net_connect", {{"host", Text}, {"port", U64}, {"tls", Bool}}, Pool},
      {"net_write", {{"id", U64}, {"d", Bytes}}, Pool},
      {"net_close", {{"id", U64}}, Pool},
  };
}

// How a JSON value is named in a type refusal, the way a strict JSON reader words it.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Gives the reason a value does not fit `type`, or an empty text when it fits.
std::string type_mismatch(const Json& v, ArgType type) {
  switch (type) {
    case Text:
    case Bytes:
      return v.is_string() ? "" : "invalid type: " + describe(v) + ", expected a string";
    case Bool:
      return v.is_boolean() ? "" : "invalid type: " + describe(v) + ", expected a boolean";
    case U64:
      // A non-negative number may also be stored as signed, so both forms pass. -1 falls through
      // to "invalid value: integer `-1`, expected u64", while 1.0 is a float and gets the type
      // refusal.
      if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        return "";
      }
      if (v.is_number_integer()) return "invalid value: " + describe(v) + ", expected u64";
      return "invalid type: " + describe(v) + ", expected u64";
  }
  return "invalid type";
}

}  // namespace

// Built on the first call and kept until the program ends, so the pointers find_command gives out
// stay valid.
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table()) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

// The reference points into this Args and must not outlive it. A key that was not decoded makes
// at() throw.
const std::string& Args::text(std::string_view key) const {
  return values_.at(std::string(key)).get_ref<const std::string&>();
}

bool Args::boolean(std::string_view key) const { return values_.at(std::string(key)).get<bool>(); }

std::uint64_t Args::u64(std::string_view key) const {
  return values_.at(std::string(key)).get<std::uint64_t>();
}

// Copies only the arguments the table names, so extra keys never reach a handler. A command
// without arguments accepts whatever `raw` holds, null included.
DecodedArgs decode_args(const CommandSpec& spec, const Json& raw) {
  DecodedArgs out;
  Json values = Json::object();
  for (const auto& arg : spec.args) {
    const std::string key(arg.key);
    const std::string prefix =
        "invalid args `" + key + "` for command `" + std::string(spec.name) + "`: ";
    // A key present with null is not missing: it goes on to type_mismatch, which for a text gives
    // "invalid type: null, expected a string".
    if (!raw.is_object() || !raw.contains(key)) {
      out.error = prefix + "command " + std::string(spec.name) + " missing required key " + key;
      return out;
    }
    const Json& v = raw.at(key);
    if (auto reason = type_mismatch(v, arg.type); !reason.empty()) {
      out.error = prefix + reason;
      return out;
    }
    values[key] = v;
  }
  out.args = Args(std::move(values));
  return out;
}

std::string unknown_command_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

Dispatcher::Dispatcher(PoolPost pool_post) : pool_post_(std::move(pool_post)) {}

// Throws on a name that is unknown or listed for the pool, so a disagreement with the table shows
// at binding time, not on a call. Binding a name twice keeps the later handler.
void Dispatcher::bind_main(std::string_view name, MainHandler handler) {
  const auto* spec = find_command(name);
  if (spec == nullptr || spec->runs_on != Main) {
    throw std::logic_error("not a main command: " + std::string(name));
  }
  bound_[std::string(name)] = Bound{std::move(handler), nullptr};
}

void Dispatcher::bind_pool(std::string_view name, PoolHandler handler) {
  const auto* spec = find_command(name);
  if (spec == nullptr || spec->runs_on != Pool) {
    throw std::logic_error("not a pool command: " + std::string(name));
  }
  bound_[std::string(name)] = Bound{nullptr, std::move(handler)};
}

void Dispatcher::invoke(std::string_view name, const Json& raw_args, Reply reply) {
  const auto* spec = find_command(name);
  const auto it = bound_.find(name);
  // A listed command that has no handler bound gets the same answer as an unknown name.
  if (spec == nullptr || it == bound_.end()) return reply(Result::err(unknown_command_text(name)));
  auto decoded = decode_args(*spec, raw_args);
  if (!decoded.ok()) return reply(Result::err(decoded.error));
  if (spec->runs_on == Pool) {
    // The task holds its own handler, arguments and reply, since it may run after invoke() has
    // returned.
    pool_post_([handler = it->second.pool, args = std::move(decoded.args), reply]() mutable {
      try {
        handler(args, reply);
      } catch (const std::exception& e) {
        reply(Result::err(e.what()));
      }
    });
    return;
  }
  // A placeholder: Result has no default constructor, and both paths below overwrite it.
  Result result = Result::err("");
  try {
    result = it->second.main(decoded.args);
  } catch (const std::exception& e) {
    result = Result::err(e.what());
  }
  // Outside the try block, so that an exception from the reply itself is not caught and answered a
  // second time.
  reply(std::move(result));
}

}  // namespace tolva
