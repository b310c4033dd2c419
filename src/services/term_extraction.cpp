/*
 * Turns a Base64 PDF into a list of terms by way of a remote server. extract_terms_from_pdf
 * decodes, extracts the text and loads the settings in that order, stopping at the first failure,
 * so no request goes out until all three have succeeded. request_terms then posts the text as JSON
 * and checks transport, body and status in turn before terms_from_reply picks out the strings.
 * Nothing is kept between calls.
 */
#include "services/term_extraction.h"

#include "core/text.h"
#include "net/http_client.h"
#include "services/base64.h"
#include "services/pdf_text.h"
#include "services/server_json.h"
#include "settings/config_store.h"
#include "settings/server_url.h"

namespace quillet::services {

std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t offset = 0;
    // The offset moves by whole sequences, so the cut lands between characters: with count 2,
    // "é1x" moves it 0, 2, 3 and yields three bytes. A shorter text comes back whole. The result
    // points into the caller's text and must not outlive it.
    for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) {
        const auto decoded = text::decode_utf8(text, offset);
        offset += decoded ? decoded->length : 1;
    }
    return text.substr(0, offset);
}

std::string terms_url(std::string_view server_url) {
    return std::string(settings::without_trailing_slashes(server_url)) + "/terms";
}

std::vector<std::string> terms_from_reply(const json::OrderedJson& reply) {
    std::vector<std::string> terms;
    if (!reply.is_object())
        return terms;
    const auto found = reply.find("terms");
    if (found == reply.end() || !found->is_array())
        return terms;
    for (const auto& element : *found) {
        // Reading a non-string as a string would throw, so such elements are skipped: ["a", 3,
        // "b"] gives "a" and "b". Duplicates and empty strings stay.
        if (element.is_string())
            terms.push_back(element.get<std::string>());
    }
    return terms;
}

ErrorOr<std::vector<std::string>> request_terms(std::string_view server_url,
                                                std::string_view auth_token,
                                                std::string_view document) {
    json::OrderedJson body = json::OrderedJson::object();
    body["document"] = std::string(first_chars(document, MAX_TERM_DOCUMENT_CHARS));

    net::HttpRequest request;
    request.method = net::HttpMethod::Post;
    request.url = terms_url(server_url);
    request.headers = {
        {"Authorization", "Bearer " + std::string(auth_token), net::HeaderPrivacy::Sensitive},
        {"Content-Type", "application/json"},
    };
    request.body = json::dump_replacing(body);

    // No time limit: a long document may take the server a while.
    auto client = net::HttpClient::create();
    if (client.is_error())
        return Error("용어 추출 서버 요청 실패", client.release_error());
    auto sent = client->send(request);
    if (sent.is_error())
        return Error("용어 추출 서버 요청 실패", sent.release_error());
    net::HttpResponse response = sent.release_value();

    // The body is read before the status: an error page that is not JSON is a parse failure.
    if (response.body.is_error())
        return Error("용어 추출 응답 파싱 실패", response.body.release_error());
    auto parsed = parse_reply(response.body.value());
    if (parsed.is_error())
        return Error("용어 추출 응답 파싱 실패", parsed.release_error());
    const json::OrderedJson reply = parsed.release_value();

    // Checked only after parsing because the error message quotes the server's reply.
    if (!response.is_success())
        return Error("용어 추출 서버 오류 " + std::to_string(response.status) + ": " +
                     json::dump_replacing(reply));
    return terms_from_reply(reply);
}

ErrorOr<std::vector<std::string>> extract_terms_from_pdf(std::string_view base64_data) {
    auto pdf = decode_base64(base64_data);
    if (pdf.is_error())
        return Error("base64 디코딩 실패: " + pdf.error().message());
    // `pdf` stays alive while poppler reads it.
    auto extracted = extract_pdf_text(pdf.value(), MAX_TERM_DOCUMENT_CHARS);
    if (extracted.is_error())
        return extracted.release_error();

    // Loaded after the PDF is read, so an unreadable PDF is reported first even when the settings
    // are bad too.
    auto config = settings::load_config_strict();
    if (config.is_error())
        return Error(config.error().text());

    return request_terms(config->server_url, config->auth_token, extracted->text);
}

}  // namespace quillet::services
