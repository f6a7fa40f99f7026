// Errors travel as values: a Result holds either a value or an error (by default a text).
// Exceptions are used only at thread and process boundaries, where they are caught and logged.
//
// Asking a Result that holds an error for its value (value(), *, ->) is a programming
// fault, not an error to handle: the process writes "called value() on an error Result: "
// and the error's text to standard error and aborts. Check ok() first, or use
// NOLU_ASSIGN_OR_RETURN.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace nolu {

namespace detail {

// The text of an error: the error itself when it is a text, else its text: every error type
// of the program spells it `text`, a field of a plain error or text() of a class.
template <class E>
std::string error_text_of(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string_view>) return std::string(std::string_view(e));
  else if constexpr (requires { std::string(e.text()); }) return std::string(e.text());
  else if constexpr (requires { std::string(e.text); }) return std::string(e.text);
  else return "an error without a text";
}

[[noreturn]] inline void abort_on_value_of_error(const std::string& error_text) {
  std::string line = "called value() on an error Result: " + error_text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

// Wraps an error so that Result<std::string> can tell a value from an error.
template <class E = std::string>
struct Err {
  E error;
};

template <class E>
Err(E) -> Err<E>;

inline Err<std::string> err(std::string text) { return Err<std::string>{std::move(text)}; }

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  template <class U, std::enable_if_t<std::is_constructible_v<E, U>, int> = 0>
  Result(Err<U> e) : state_(std::in_place_index<1>, E(std::move(e.error))) {}  // NOLINT
  // A result of another error type that turns into this one, as its error would when returned.
  template <class U, std::enable_if_t<!std::is_same_v<U, E> && std::is_constructible_v<E, U>, int> = 0>
  Result(Result<T, U> other)  // NOLINT: implicit by design
      : state_(other.ok() ? State(std::in_place_index<0>, std::move(other).value())
                          : State(std::in_place_index<1>, E(other.take_error()))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return *checked_value(); }
  const T& value() const& { return *checked_value(); }
  T&& value() && { return std::move(*checked_value()); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const { return std::get<1>(state_); }
  E&& take_error() { return std::get<1>(std::move(state_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  T* checked_value() { return const_cast<T*>(std::as_const(*this).checked_value()); }
  const T* checked_value() const {
    if (const T* held = std::get_if<0>(&state_)) return held;
    detail::abort_on_value_of_error(detail::error_text_of(std::get<1>(state_)));
  }

  using State = std::variant<T, E>;
  State state_;
};

// Result without a value: success, or an error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  template <class U, std::enable_if_t<std::is_constructible_v<E, U>, int> = 0>
  Result(Err<U> e) : error_(E(std::move(e.error))), failed_(true) {}  // NOLINT
  // A status of another error type that turns into this one, as its error would when returned.
  template <class U, std::enable_if_t<!std::is_same_v<U, E> && std::is_constructible_v<E, U>, int> = 0>
  Result(Result<void, U> other) : failed_(!other.ok()) {  // NOLINT: implicit by design
    if (failed_) error_ = E(other.take_error());
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }
  E&& take_error() { return std::move(error_); }

 private:
  E error_{};
  bool failed_ = false;
};

using Status = Result<void>;

}  // namespace nolu

// Propagates the error of a Result expression from the enclosing function.
#define NOLU_TRY(expr)                                                             \
  do {                                                                             \
    auto nolu_try_result_ = (expr);                                                \
    if (!nolu_try_result_.ok()) return ::nolu::Err{nolu_try_result_.take_error()}; \
  } while (0)

// Declares `var` from the value of a Result expression, or returns its error.
#define NOLU_CONCAT_INNER_(a, b) a##b
#define NOLU_CONCAT_(a, b) NOLU_CONCAT_INNER_(a, b)
#define NOLU_ASSIGN_OR_RETURN(var, expr)                                                                           \
  auto NOLU_CONCAT_(nolu_tmp_, __LINE__) = (expr);                                                                 \
  if (!NOLU_CONCAT_(nolu_tmp_, __LINE__).ok()) return ::nolu::Err{NOLU_CONCAT_(nolu_tmp_, __LINE__).take_error()}; \
  var = std::move(NOLU_CONCAT_(nolu_tmp_, __LINE__)).value()
