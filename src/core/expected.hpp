// A value or the text of why there is none: the one form in which the areas below the
// dispatcher answer, so that a command hands any step's failure on as its reply unchanged and
// no caller has to tell an empty string, an errno or an out-parameter apart.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tolva {

// The failure side, built with fail(): `return fail(os_error_text(errno));`.
struct Failure {
  std::string text;
};
inline Failure fail(std::string text) { return Failure{std::move(text)}; }

template <class T = void>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure f) : state_(std::in_place_index<1>, std::move(f.text)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() { return std::get<0>(state_); }
  const T& value() const { return std::get<0>(state_); }
  T& operator*() { return value(); }
  const T& operator*() const { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The failure's text; empty when ok().
  const std::string& error() const {
    static const std::string none;
    return ok() ? none : std::get<1>(state_);
  }

 private:
  std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Failure f) : ok_(false), error_(std::move(f.text)) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  bool ok_ = true;
  std::string error_;
};

}  // namespace tolva
