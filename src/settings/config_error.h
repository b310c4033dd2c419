#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/error.h"

namespace quillet::settings {

// Why the settings could not be read or written. It is an Error whose message is the
// Korean text shown to the user, so it passes through ErrorOr and TRY unchanged.
class ConfigError : public Error {
  public:
    enum class Kind { NotFound, Parse, Io, MissingCredentials };

    [[nodiscard]] static ConfigError not_found(std::string path);
    [[nodiscard]] static ConfigError parse(std::string error);
    [[nodiscard]] static ConfigError io(std::string error);
    [[nodiscard]] static ConfigError missing_credentials();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The path (NotFound) or the underlying error (Parse, Io); empty for MissingCredentials.
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    // The text shown or logged, e.g. "IO 오류: rename …: Is a directory".
    [[nodiscard]] const std::string& text() const { return message(); }

    friend bool operator==(const ConfigError& a, const ConfigError& b) {
        return a.m_kind == b.m_kind && a.m_detail == b.m_detail;
    }

  private:
    ConfigError(Kind kind, std::string detail);

    Kind m_kind;
    std::string m_detail;
};

// The result of the store's operations; keeps the kind of the error for callers that
// react to it (a missing sign-in differs from a broken file).
template <typename T>
class [[nodiscard]] ConfigErrorOr {
  public:
    ConfigErrorOr(T value) : m_storage(std::in_place_index<0>, std::move(value)) {}
    ConfigErrorOr(ConfigError error) : m_storage(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool has_value() const { return m_storage.index() == 0; }
    [[nodiscard]] bool is_error() const { return m_storage.index() == 1; }
    explicit operator bool() const { return has_value(); }

    [[nodiscard]] T& value() & { return std::get<0>(m_storage); }
    [[nodiscard]] const T& value() const& { return std::get<0>(m_storage); }
    [[nodiscard]] T release_value() { return std::move(std::get<0>(m_storage)); }
    [[nodiscard]] const ConfigError& error() const { return std::get<1>(m_storage); }
    [[nodiscard]] ConfigError release_error() { return std::move(std::get<1>(m_storage)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // For callers that only pass the text on.
    [[nodiscard]] ErrorOr<T> to_error_or() && {
        if (is_error())
            return Error(release_error());
        return release_value();
    }

  private:
    std::variant<T, ConfigError> m_storage;
};

template <>
class [[nodiscard]] ConfigErrorOr<void> {
  public:
    ConfigErrorOr() = default;
    ConfigErrorOr(ConfigError error) : m_error(std::move(error)) {}

    [[nodiscard]] bool has_value() const { return !m_error.has_value(); }
    [[nodiscard]] bool is_error() const { return m_error.has_value(); }
    explicit operator bool() const { return has_value(); }
    void release_value() {}
    [[nodiscard]] const ConfigError& error() const { return *m_error; }
    [[nodiscard]] ConfigError release_error() { return std::move(*m_error); }

    [[nodiscard]] ErrorOr<void> to_error_or() && {
        if (is_error())
            return Error(release_error());
        return {};
    }

  private:
    std::optional<ConfigError> m_error;
};

}  // namespace quillet::settings
