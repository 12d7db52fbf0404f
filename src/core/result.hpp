// A command's answer: one JSON value or one error text. Nothing throws across the dispatcher.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace tolva {

using Json = nlohmann::json;

class Result {
 public:
  static Result ok(Json value = nullptr) { return Result(true, std::move(value), {}); }
  static Result err(std::string text) { return Result(false, nullptr, std::move(text)); }

  bool is_ok() const { return ok_; }
  const Json& value() const { return value_; }
  const std::string& error() const { return error_; }

 private:
  Result(bool ok, Json value, std::string error)
      : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
  bool ok_;
  Json value_;
  std::string error_;
};

}  // namespace tolva
