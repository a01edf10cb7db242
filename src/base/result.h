// Result<T>: the value of a command body or of any fallible step, or the error text that
// explains why there is none. Errors are values in this program; exceptions never cross a
// thread, task or command boundary.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvane::base {

// Wraps an error text so that Result<std::string> can tell a value from an error.
struct Err {
    std::string text;
    explicit Err(std::string t) : text(std::move(t)) {}
};

inline Err err(std::string text) { return Err(std::move(text)); }

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Result(Err e) : v_(std::in_place_index<1>, std::move(e.text)) {}   // NOLINT

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const std::string& error() const { return std::get<1>(v_); }
    std::string&& take_error() { return std::get<1>(std::move(v_)); }

private:
    std::variant<T, std::string> v_;
};

// Result of a step that produces nothing on success.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Err e) : error_(std::move(e.text)), failed_(true) {}  // NOLINT

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_; }
    std::string&& take_error() { return std::move(error_); }

private:
    std::string error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace korvane::base

// The vocabulary every folder speaks, visible without the base:: prefix.
namespace korvane {
using base::Err;
using base::err;
using base::Result;
using base::Status;
}  // namespace korvane

// Propagates an error from a Result-returning expression: KORVANE_TRY(step());
#define KORVANE_TRY(expr)                                              \
    do {                                                               \
        auto&& korvane_try_r_ = (expr);                                \
        if (!korvane_try_r_.ok()) return ::korvane::err(korvane_try_r_.take_error()); \
    } while (0)
