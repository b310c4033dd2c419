/*
 * Fetches the notices document over HTTP and passes it on. fetch_notices builds the address
 * through notices_url and turns a failure at each step into an error with its own message.
 * refresh_notices runs that fetch, then stores and announces the document.
 */
#include "services/notices.h"

#include "core/text.h"
#include "net/http_client.h"
#include "services/server_json.h"
#include "settings/config_store.h"
#include "settings/server_url.h"

namespace quillet::services {

ErrorOr<std::string> notices_url(std::string_view server_url) {
    // Trimming comes first because the space in "host/ " would hide the slash; this way the base
    // is "host" and the path adds the single slash.
    const std::string_view base = settings::without_trailing_slashes(text::trim(server_url));
    if (base.empty())
        return Error("서버 주소가 비어 있어요");
    return std::string(base) + "/posts?category=notice&limit=20";
}

ErrorOr<json::OrderedJson> fetch_notices(std::string_view server_url) {
    const std::string url = TRY(notices_url(server_url));
    auto client = net::HttpClient::create(NOTICES_TIMEOUT);
    if (client.is_error())
        return Error(client.error().to_string());
    auto sent = client->send({net::HttpMethod::Get, url, {}, {}});
    if (sent.is_error())
        return Error("공지 요청 실패: " + sent.error().to_string());
    const net::HttpResponse& response = sent.value();
    // Unlike the terms, the status decides first: an error page's body is not read.
    if (!response.is_success())
        return Error("공지 요청 오류 " + std::to_string(response.status));
    if (response.body.is_error())
        return Error("공지 응답 파싱 실패: " + response.body.error().to_string());
    auto notices = parse_reply(response.body.value());
    if (notices.is_error())
        return Error("공지 응답 파싱 실패: " + notices.error().to_string());
    return notices.release_value();
}

std::size_t count_posts(const json::OrderedJson& notices) {
    if (!notices.is_object())
        return 0;
    const auto posts = notices.find("posts");
    // The end check must precede the dereference; a missing or non-array "posts" counts as 0.
    return posts != notices.end() && posts->is_array() ? posts->size() : 0;
}

ErrorOr<json::OrderedJson> refresh_notices(NoticeBoard& board, platform::Shell& shell) {
    auto notices = fetch_notices(settings::load_config_or_default().server_url);
    if (notices.is_error())
        return notices;
    // A failed fetch has returned above, so the board keeps its last good document. Storing before
    // emitting lets a reader that reacts to the event find the new one.
    board.replace(notices.value());
    (void)shell.emit("notices_update", notices.value());
    return notices;
}

}  // namespace quillet::services
