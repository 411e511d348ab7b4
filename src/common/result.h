// Result<T>: a value or an Error, for operations whose failure is an expected event.
//
//   Result<JsonValue> r = parse_json(text);
//   if (!r.ok()) return r.error().with_context(path);   // "path: text"
//   use(*r);
//
// There is no default constructor, so `return {};` cannot pass for success. A caller that must
// tell failures apart gets a richer error record as the second parameter:
// Result<std::vector<EvalTrial>, TrialLoadError>.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quarvel {

// The message of a failure. Callers add context once, as the error moves up.
struct Error {
  std::string message;
  // Whether the line feeds of the message are line breaks of its own (git's error output, which
  // often runs over several lines), for a terminal to show as such. Otherwise a line feed in the
  // message belongs to outside text (a name, a path) and is shown escaped like other controls.
  bool multi_line = false;

  // "context: message", multi-line as this one is unless the context holds a line feed.
  [[nodiscard]] Error with_context(std::string_view context) const;
};

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { assert(!ok()); return std::get<1>(state_); }

 private:
  std::variant<T, E> state_;
};

template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  static Result success() { return Result(); }
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { assert(failed_); return error_; }

 private:
  Result() = default;
  E error_;
  bool failed_ = false;
};

}  // namespace quarvel
