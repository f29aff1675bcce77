// A value or an error, for paths where failures are frequent and must stay cheap (a flood of replayed
// datagrams must not cost an exception each). Shaped after C++23's std::expected, which g++ 12 lacks.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace tovelo {

template <typename E>
class Unexpected {
  public:
    explicit constexpr Unexpected(E error) : error_(std::move(error)) {}
    constexpr const E& error() const { return error_; }

  private:
    E error_;
};

template <typename E>
constexpr Unexpected<E> unexpected(E error) {
    return Unexpected<E>(std::move(error));
}

template <typename T, typename E>
class [[nodiscard]] Result {
  public:
    constexpr Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}               // NOLINT
    constexpr Result(Unexpected<E> failure) : storage_(std::in_place_index<1>, failure.error()) {}  // NOLINT

    constexpr bool hasValue() const { return storage_.index() == 0; }
    constexpr explicit operator bool() const { return hasValue(); }

    // Asking for the value of an error (or the error of a value) is a programming error and throws
    // std::bad_variant_access.
    constexpr T& value() & { return std::get<0>(storage_); }
    constexpr const T& value() const& { return std::get<0>(storage_); }
    constexpr T&& value() && { return std::get<0>(std::move(storage_)); }
    constexpr const E& error() const { return std::get<1>(storage_); }

    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

  private:
    std::variant<T, E> storage_;
};

// Success without a value, or an error.
template <typename E>
class [[nodiscard]] Result<void, E> {
  public:
    constexpr Result() = default;
    constexpr Result(Unexpected<E> failure) : error_(failure.error()) {}  // NOLINT

    constexpr bool hasValue() const { return !error_.has_value(); }
    constexpr explicit operator bool() const { return hasValue(); }
    constexpr const E& error() const { return error_.value(); }

  private:
    std::optional<E> error_;
};

}  // namespace tovelo
