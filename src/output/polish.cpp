/*
 * Builds the polish request, sends it and hands the status and body to read_polish_reply, which
 * decides whether the reply is a success. Failures before that point are wrapped here under a
 * message naming the stage, request or reply.
 */
#include "output/polish.h"

#include "core/json.h"
#include "net/http_client.h"
#include "output/polish_reply.h"
#include "settings/server_url.h"

namespace quillet::output {

namespace {

// A reply of more than this is no polished batch; reading stops there.
constexpr std::size_t MAX_REPLY_SIZE = 8u << 20;

}  // namespace

std::string polish_url(std::string_view server_url) {
    return std::string(settings::without_trailing_slashes(server_url)) + "/polish";
}

std::string polish_request_body(std::string_view system_prompt, std::string_view batch) {
    json::Json body = json::Json::object();
    body["system_prompt"] = std::string(system_prompt);
    body["text"] = std::string(batch);
    return json::dump_replacing(body);
}

ErrorOr<std::string> polish_text(std::string_view server_url, std::string_view auth_token,
                                 std::string_view system_prompt, std::string_view batch,
                                 std::stop_token stop) {
    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.url = polish_url(server_url);
    request.headers = {
        {"Authorization", "Bearer " + std::string(auth_token), net::HeaderPrivacy::Sensitive},
        {"Content-Type", "application/json"},
    };
    request.body = polish_request_body(system_prompt, batch);

    // Each call creates its own client, so no client state is carried from one batch to the next.
    auto client = net::HttpClient::create();
    if (client.is_error())
        return Error("폴리시 서버 요청 실패", client.release_error());
    client->set_max_body_size(MAX_REPLY_SIZE);
    auto sent = client->send(request, std::move(stop));
    if (sent.is_error())
        return Error("폴리시 서버 요청 실패", sent.release_error());
    net::HttpResponse response = sent.release_value();

    // The body has its own error, apart from that of send: the status and headers may have arrived
    // while reading the body failed, for instance.
    if (response.body.is_error())
        return Error("폴리시 응답 파싱 실패", response.body.release_error());
    // The status goes along unchecked, because an error status still needs its body parsed for the
    // message.
    return read_polish_reply(response.status, response.body.value());
}

}  // namespace quillet::output
