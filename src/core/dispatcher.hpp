// The native command dispatcher: the 27 commands the page may call, each picked by its exact
// name, its arguments decoded in table order, its body run on the main thread or on the worker
// pool. It knows nothing of GTK or WebKit.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tolva {

enum class ArgType { Text, Bool, U64, Bytes };
enum class RunsOn { Main, Pool };

struct ArgSpec {
  std::string_view key;
  ArgType type;
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  RunsOn runs_on;
};

// The fixed table of the program's commands, in its documented order.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Decoded arguments of one call. Bytes stay base64 text: each command decodes them itself, so
// that it can report the decoder's message in its own order of checks.
class Args {
 public:
  Args() = default;
  explicit Args(Json values) : values_(std::move(values)) {}
  const std::string& text(std::string_view key) const;
  const std::string& bytes_b64(std::string_view key) const { return text(key); }
  bool boolean(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;

 private:
  Json values_ = Json::object();
};

// Decodes `raw` against `spec`; on failure gives the shell's refusal text
// "invalid args `<key>` for command `<name>`: <reason>".
struct DecodedArgs {
  Args args;
  std::string error;
  bool ok() const { return error.empty(); }
};
DecodedArgs decode_args(const CommandSpec& spec, const Json& raw);

using Reply = std::function<void(Result)>;
using MainHandler = std::function<Result(const Args&)>;
// Runs inside a task on the worker pool; answers through `reply` when its work ends.
using PoolHandler = std::function<void(const Args&, Reply)>;
using PoolPost = std::function<void(std::function<void()>)>;

class Dispatcher {
 public:
  explicit Dispatcher(PoolPost pool_post);

  void bind_main(std::string_view name, MainHandler handler);
  void bind_pool(std::string_view name, PoolHandler handler);

  // Answers the call through `reply`, exactly once: with the command's result, the refusal of its
  // arguments, or unknown_command_text(name) when the name is not one of the bound commands.
  void invoke(std::string_view name, const Json& raw_args, Reply reply);

 private:
  struct Bound {
    MainHandler main;
    PoolHandler pool;
  };
  PoolPost pool_post_;
  std::map<std::string, Bound, std::less<>> bound_;
};

// The refusal of a name the dispatcher does not handle: "command <name> not found".
std::string unknown_command_text(std::string_view name);

}  // namespace tolva
