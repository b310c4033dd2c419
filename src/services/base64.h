#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace quillet::services {

// Decodes standard Base64 ("+" and "/", "=" padding required). The error says where the
// text stops being Base64, e.g. "잘못된 문자 (위치 12)".
[[nodiscard]] ErrorOr<std::string> decode_base64(std::string_view text);

}  // namespace quillet::services
