#pragma once
// A value or one finished English sentence for the user. Spelled like
// std::expected so that it can become an alias once the toolchain has it.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace qm {

struct Error {
  std::string message;  // one finished sentence, shown to the user unchanged

  bool operator==(const Error&) const = default;
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  Result(const T& value) : m_data(std::in_place_index<0>, value) {}  // NOLINT(implicit)
  Result(T&& value) : m_data(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

  bool has_value() const { return m_data.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { assert(has_value()); return std::get<0>(m_data); }
  const T& value() const& { assert(has_value()); return std::get<0>(m_data); }
  T&& value() && { assert(has_value()); return std::get<0>(std::move(m_data)); }

  const Error& error() const { assert(!has_value()); return std::get<1>(m_data); }
  // The sentence of a failed result.
  const std::string& message() const { return error().message; }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, Error> m_data;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_error(std::move(error)), m_failed(true) {}  // NOLINT(implicit)

  bool has_value() const { return !m_failed; }
  explicit operator bool() const { return has_value(); }
  void value() const { assert(has_value()); }
  const Error& error() const { assert(m_failed); return m_error; }
  const std::string& message() const { return error().message; }

 private:
  Error m_error;
  bool m_failed = false;
};

using Status = Result<void>;

inline Status ok() { return {}; }

}  // namespace qm
