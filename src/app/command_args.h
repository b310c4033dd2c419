#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace quillet::app {

// The arguments of one command call, as the page sent them (an object with camel-case
// keys). Each reader fails with the name of the argument when it is missing or ill-typed.
class CommandArgs {
public:
    explicit CommandArgs(const json::Json& object) : m_object(object) {}

    [[nodiscard]] ErrorOr<std::string> string(std::string_view name) const;
    [[nodiscard]] ErrorOr<bool> boolean(std::string_view name) const;
    [[nodiscard]] ErrorOr<std::int64_t> integer(std::string_view name, std::int64_t minimum,
                                                std::int64_t maximum) const;
    // Any JSON value, present (null counts as present).
    [[nodiscard]] ErrorOr<json::Json> value(std::string_view name) const;

private:
    [[nodiscard]] ErrorOr<const json::Json*> member(std::string_view name) const;

    const json::Json& m_object;
};

// An empty argument list.
struct NoArgs {
    static ErrorOr<NoArgs> decode(const CommandArgs&) { return NoArgs{}; }
};

}  // namespace quillet::app
