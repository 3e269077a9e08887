/*
 * Carries either a value or a failure message through fallible calls. Error converts to any
 * Result, so a function may return make_error(...) or Error{...} directly, and a Result<void>
 * built with no argument is a success.
 */
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kolvex {

// A failure as the page sees it: one plain message.
struct Error {
    std::string message;
};

inline Error make_error(std::string message)
{
    return Error { std::move(message) };
}

// The value of a fallible call, or the message of its failure.
template<typename T>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::in_place_index<0>, std::move(value))
    {
    }
    Result(Error error)
        : m_value(std::in_place_index<1>, std::move(error))
    {
    }

    bool is_ok() const { return m_value.index() == 0; }
    bool is_error() const { return m_value.index() == 1; }
    explicit operator bool() const { return is_ok(); }

    // On a failed Result, value() throws std::bad_variant_access from std::get, and error() does
    // the same on a success, so test is_ok first.
    T& value() & { return std::get<0>(m_value); }
    T const& value() const& { return std::get<0>(m_value); }
    T&& value() && { return std::get<0>(std::move(m_value)); }
    std::string const& error() const { return std::get<1>(m_value).message; }

private:
    std::variant<T, Error> m_value;
};

template<>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error)
        : m_error(std::move(error.message))
        , m_is_error(true)
    {
    }

    bool is_ok() const { return !m_is_error; }
    bool is_error() const { return m_is_error; }
    explicit operator bool() const { return is_ok(); }
    // On success this is the empty string.
    std::string const& error() const { return m_error; }

private:
    std::string m_error;
    bool m_is_error { false };
};

}
