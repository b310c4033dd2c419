#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts.h"

namespace quillet::localserver {

struct HttpRequestData {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct HttpReplyData {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ServiceOptions {
    // Notices document served at /posts ({"posts":[...]}); a welcome notice when empty.
    std::optional<std::filesystem::path> notices_file;
    // Printed for each request, so a person running the stand-in sees what it does.
    bool verbose = true;
};

// The service's HTTP operations and the stand-in's Google endpoints, as plain functions of a
// request (the WebSocket "/stt" is the server's own).
class Routes {
  public:
    Routes(Accounts& accounts, ServiceOptions options)
        : m_accounts(accounts), m_options(std::move(options)) {}
    [[nodiscard]] HttpReplyData handle(const HttpRequestData& request);

  private:
    HttpReplyData authorization_page(const HttpRequestData& request);
    HttpReplyData approve(const HttpRequestData& request);
    HttpReplyData token(const HttpRequestData& request);
    HttpReplyData session(const HttpRequestData& request);
    HttpReplyData logout(const HttpRequestData& request);
    HttpReplyData me(const HttpRequestData& request);
    HttpReplyData polish(const HttpRequestData& request);
    HttpReplyData terms(const HttpRequestData& request);
    HttpReplyData posts();
    [[nodiscard]] bool signed_in(const HttpRequestData& request) const;

    Accounts& m_accounts;
    ServiceOptions m_options;
};

// Splits "a=1&b=%2F+x" into decoded pairs (form bodies and queries).
[[nodiscard]] std::map<std::string, std::string> decode_form(std::string_view text);

}  // namespace quillet::localserver
