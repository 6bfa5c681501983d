#pragma once
// A value or the error of the subsystem that produced it.
//
//   Result<LensProfile, CoreError> load(...);
//   if (auto r = load(...); !r) return vbase::err(r.error());
//
// `Result<void, E>` carries only the error. Reading the wrong side is an internal failure.
#include "vbase/failure.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vbase {

template <typename E>
struct Err {
    E value;
};

template <typename E>
Err<std::decay_t<E>> err(E&& error) {
    return Err<std::decay_t<E>>{std::forward<E>(error)};
}

template <typename T, typename E>
class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = E;

    Result(const T& value) : data_(std::in_place_index<0>, value) {}
    Result(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
    template <typename U, typename = std::enable_if_t<std::is_constructible_v<E, U&&>>>
    Result(Err<U> error) : data_(std::in_place_index<1>, std::move(error.value)) {}

    bool has_value() const { return data_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    T& value() & { return std::get<0>(checked_value()); }
    const T& value() const& { return std::get<0>(const_cast<Result*>(this)->checked_value()); }
    T&& value() && { return std::get<0>(std::move(checked_value())); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    E& error() & { return std::get<1>(checked_error()); }
    const E& error() const& { return std::get<1>(const_cast<Result*>(this)->checked_error()); }
    E&& error() && { return std::get<1>(std::move(checked_error())); }

    template <typename U>
    T value_or(U&& fallback) const& {
        return has_value() ? std::get<0>(data_) : static_cast<T>(std::forward<U>(fallback));
    }

    // The value if any, dropping the error.
    std::optional<T> ok() && {
        if (!has_value()) return std::nullopt;
        return std::move(std::get<0>(data_));
    }

private:
    std::variant<T, E>& checked_value() {
        VCHECK(has_value(), "Result: value read from an error");
        return data_;
    }
    std::variant<T, E>& checked_error() {
        VCHECK(!has_value(), "Result: error read from a value");
        return data_;
    }

    std::variant<T, E> data_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    Result() = default;
    template <typename U, typename = std::enable_if_t<std::is_constructible_v<E, U&&>>>
    Result(Err<U> error) : error_(std::move(error.value)) {}

    bool has_value() const { return !error_.has_value(); }
    explicit operator bool() const { return has_value(); }
    void value() const { VCHECK(has_value(), "Result: value read from an error"); }

    E& error() & {
        VCHECK(!has_value(), "Result: error read from a value");
        return *error_;
    }
    const E& error() const& {
        VCHECK(!has_value(), "Result: error read from a value");
        return *error_;
    }
    E&& error() && {
        VCHECK(!has_value(), "Result: error read from a value");
        return std::move(*error_);
    }

private:
    std::optional<E> error_;
};

// An error, then "Caused by:" and each cause on its own indented line:
//   Failed to load lens profile
//   Caused by:
//       No such file or directory
std::string display_error_chain(std::string_view error, std::span<const std::string> causes);

}  // namespace vbase

#define VBASE_CONCAT_INNER(a, b) a##b
#define VBASE_CONCAT(a, b) VBASE_CONCAT_INNER(a, b)

// Evaluates `expr` (a Result); on error returns it from the enclosing function,
// otherwise binds the value to `decl`:  VTRY(auto profile, load(text));
#define VTRY(decl, expr)                                                   \
    auto VBASE_CONCAT(vtry_result_, __LINE__) = (expr);                    \
    if (!VBASE_CONCAT(vtry_result_, __LINE__))                             \
        return ::vbase::err(std::move(VBASE_CONCAT(vtry_result_, __LINE__)).error()); \
    decl = std::move(VBASE_CONCAT(vtry_result_, __LINE__)).value()

// The same for a Result<void, E>.
#define VTRY_VOID(expr)                                                    \
    do {                                                                   \
        auto vtry_void_result = (expr);                                    \
        if (!vtry_void_result) return ::vbase::err(std::move(vtry_void_result).error()); \
    } while (false)
