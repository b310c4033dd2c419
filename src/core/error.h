#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillet {

// A failure as a value: the context of the operation that failed and, optionally,
// the error that caused it. Printing the whole chain joins the texts with ": ".
class Error {
public:
    explicit Error(std::string context) : m_context(std::move(context)) {}
    Error(std::string context, Error cause)
        : m_context(std::move(context)), m_cause(std::make_shared<const Error>(std::move(cause))) {}
    Error(std::string context, std::string cause_text)
        : Error(std::move(context), Error(std::move(cause_text))) {}

    // The outermost text only.
    [[nodiscard]] const std::string& message() const { return m_context; }
    [[nodiscard]] const Error* cause() const { return m_cause.get(); }
    // The whole chain, context first.
    [[nodiscard]] std::string to_string() const;
    // Whether this error or one of its causes has exactly this text.
    [[nodiscard]] bool has_message(std::string_view text) const {
        for (const Error* e = this; e; e = e->cause()) {
            if (e->message() == text)
                return true;
        }
        return false;
    }

    // Wraps this error as the cause of a new context.
    [[nodiscard]] Error context(std::string outer) const& { return Error(std::move(outer), *this); }

private:
    std::string m_context;
    std::shared_ptr<const Error> m_cause;
};

template <typename T>
class [[nodiscard]] ErrorOr {
public:
    using ValueType = T;

    ErrorOr(T value) : m_storage(std::in_place_index<0>, std::move(value)) {}
    ErrorOr(Error error) : m_storage(std::in_place_index<1>, std::move(error)) {}
    template <typename U>
        requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, Error> &&
                 !std::is_same_v<std::decay_t<U>, ErrorOr>)
    ErrorOr(U&& value) : m_storage(std::in_place_index<0>, T(std::forward<U>(value))) {}

    [[nodiscard]] bool has_value() const { return m_storage.index() == 0; }
    [[nodiscard]] bool is_error() const { return m_storage.index() == 1; }
    explicit operator bool() const { return has_value(); }

    [[nodiscard]] T& value() & { return std::get<0>(m_storage); }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_storage); }
    [[nodiscard]] T release_value() { return std::move(std::get<0>(m_storage)); }
    [[nodiscard]] const Error& error() const { return std::get<1>(m_storage); }
    [[nodiscard]] Error release_error() { return std::move(std::get<1>(m_storage)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

private:
    std::variant<T, Error> m_storage;
};

template <>
class [[nodiscard]] ErrorOr<void> {
public:
    using ValueType = void;

    ErrorOr() = default;
    ErrorOr(Error error) : m_error(std::make_unique<Error>(std::move(error))) {}
    ErrorOr(const ErrorOr& other) : m_error(other.m_error ? std::make_unique<Error>(*other.m_error) : nullptr) {}
    ErrorOr& operator=(const ErrorOr& other) {
        m_error = other.m_error ? std::make_unique<Error>(*other.m_error) : nullptr;
        return *this;
    }
    ErrorOr(ErrorOr&&) noexcept = default;
    ErrorOr& operator=(ErrorOr&&) noexcept = default;

    [[nodiscard]] bool has_value() const { return !m_error; }
    [[nodiscard]] bool is_error() const { return static_cast<bool>(m_error); }
    explicit operator bool() const { return has_value(); }
    void release_value() {}
    [[nodiscard]] const Error& error() const { return *m_error; }
    [[nodiscard]] Error release_error() { return std::move(*m_error); }

private:
    std::unique_ptr<Error> m_error;
};

}  // namespace quillet

// Evaluates an ErrorOr expression; returns its error from the enclosing function,
// otherwise yields its value. (A GNU statement expression, as g++ and clang accept.)
// Not twice in one braced initializer or argument list: when the second returns, g++ does
// not destroy what the first already built (a leak). Name each value first.
#define TRY(expression)                                 \
    ({                                                  \
        auto _quillet_try_result = (expression);        \
        if (_quillet_try_result.is_error())             \
            return _quillet_try_result.release_error(); \
        _quillet_try_result.release_value();            \
    })

// The same for coroutines.
#define CO_TRY(expression)                                 \
    ({                                                     \
        auto _quillet_try_result = (expression);           \
        if (_quillet_try_result.is_error())                \
            co_return _quillet_try_result.release_error(); \
        _quillet_try_result.release_value();               \
    })
