/*
 * Posts the token to the server's logout path as a bearer header and gives client setup, transport
 * and refused status an error text each.
 */
#include "account/sign_out.h"

#include <string>

#include "core/text.h"
#include "net/http_client.h"
#include "settings/server_url.h"

namespace quillet::account {

ErrorOr<void> revoke_session(std::string_view server_url, std::string_view token,
                             std::chrono::milliseconds timeout) {
    // Trimming comes first: a space after the final "/" would hide that slash and leave a double
    // one before "auth".
    const std::string_view base = settings::without_trailing_slashes(text::trim(server_url));
    auto client = net::HttpClient::create(timeout);
    if (client.is_error())
        return Error("HTTP 클라이언트 생성 실패", client.release_error());
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.url = std::string(base) + "/auth/logout";
    request.headers = {{"Authorization", "Bearer " + std::string(text::trim(token)),
                        net::HeaderPrivacy::Sensitive}};
    auto response = client->send(request);
    if (response.is_error())
        return Error("로그아웃 서버 요청 실패", response.release_error());
    // A reply that arrived can still be a refusal, so the status is checked separately.
    if (!response->is_success())
        return Error("로그아웃 서버 오류 " + std::to_string(response->status));
    return {};
}

}  // namespace quillet::account
