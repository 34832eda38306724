/*
 * Holds either a T or an E in one std::variant, index 0 for the value and 1 for the error, so
 * has_value() is just an index check. The void form keeps only an optional E, where an empty
 * optional means success. Errors enter only through unexpected(), which wraps them in Unexpected
 * so an E that happens to equal T cannot be taken for a value. Reading the wrong side of the
 * primary template throws std::bad_variant_access from std::get.
 */
#pragma once
// A small stand-in for std::expected (C++23): a value or an error, never both.
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kv {

template <class E>
struct Unexpected {
  E error;
};

template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // Lets the payload type differ from E: unexpected("no file") yields Unexpected<const char*>, and
  // E(std::move(u.error)) turns it into a std::string.
  template <class G>
  Expected(Unexpected<G> u) : v_(std::in_place_index<1>, E(std::move(u.error))) {}

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(v_); }
  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

  template <class U>
  T value_or(U&& fallback) const& {
    // The fallback is converted to T only when there is no value; either way the caller gets its
    // own copy.
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  std::variant<T, E> v_;
};

template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  // Default construction leaves e_ empty, so `return {};` means success.
  Expected() = default;
  template <class G>
  Expected(Unexpected<G> u) : e_(E(std::move(u.error))) {}

  bool has_value() const noexcept { return !e_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const {}

  E& error() & { return *e_; }
  const E& error() const& { return *e_; }
  E&& error() && { return std::move(*e_); }

 private:
  std::optional<E> e_;
};

}  // namespace kv
