#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "account/callback_listener.h"
#include "account/token_exchange.h"
#include "core/error.h"
#include "core/runtime.h"

namespace quillet::account {

struct SignInLimits {
    CallbackLimits callback;
    std::chrono::milliseconds exchange = EXCHANGE_TIMEOUT;
};

// Opens an address in the user's browser.
using OpenBrowser = std::function<boost::asio::awaitable<ErrorOr<void>>(std::string url)>;

// Signs in with Google through the system browser and trades the result for the server's
// session token, which is stored as the settings' `auth_token` as the very last step and
// returned. Blank arguments fall back to the application's own client. Every failure is a
// text for the page; the stored token is then untouched.
[[nodiscard]] boost::asio::awaitable<ErrorOr<std::string>> google_login(Runtime& runtime,
                                                                        OpenBrowser open_browser,
                                                                        std::string client_id,
                                                                        std::string client_secret,
                                                                        SignInLimits limits = {});

}  // namespace quillet::account
