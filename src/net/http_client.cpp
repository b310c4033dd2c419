/*
 * Runs blocking HTTP exchanges, one after another, on a reused libcurl easy handle. send() checks
 * the headers, sets the options afresh and starts the transfer, during which curl calls back into
 * an Exchange on send()'s stack that gathers status, headers and body. A callback that wants to
 * stop returns a value curl takes as failure, in most cases after noting the cause in the
 * Exchange. send() then turns curl's code and those notes into a response, a response with a
 * failed body, or an error. Calls share the handle, so one client must not run two at once.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <string_view>

namespace quillet::net {

struct HttpClient::Handle {
    struct EasyCleanup {
        void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
    };
    std::unique_ptr<CURL, EasyCleanup> easy;
};

namespace {

struct HeaderListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListFree>;

// The result is kept for the life of the process: once initialisation has failed, later calls
// report the same error without trying again.
[[nodiscard]] ErrorOr<void> initialise_curl_once() {
    // Thread-safe once: curl_global_init itself is not safe to race.
    static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
        return Error(std::string("curl_global_init: ") + curl_easy_strerror(code));
    return {};
}

// curl_easy_setopt is variadic and cannot convert its argument, so Value must already have the
// type the option expects. That is why callers write 1L or cast to long or curl_off_t.
template <typename Value>
[[nodiscard]] ErrorOr<void> set_option(CURL* easy, CURLoption option, Value value,
                                       const char* name) {
    const CURLcode code = curl_easy_setopt(easy, option, value);
    if (code != CURLE_OK)
        return Error(std::string("curl_easy_setopt(") + name + "): " + curl_easy_strerror(code));
    return {};
}
// The option's spelling is passed along as text so that an error names it, as in
// "curl_easy_setopt(CURLOPT_URL): ...".
#define QUILLET_SET(easy, option, value) TRY(set_option(easy, option, value, #option))

[[nodiscard]] bool is_token_character(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    // The view leaves out the literal's terminating null, so a null character in a name is
    // rejected too.
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Keeps an error message on one line: a carriage return, line feed or null becomes a visible
// two-character escape, and other characters pass unchanged.
[[nodiscard]] std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

// Line breaks in a value would start a header of the peer's choosing.
[[nodiscard]] ErrorOr<void> check_header(const HttpHeader& header) {
    if (header.name.empty())
        return Error("invalid header name: empty");
    for (char c : header.name) {
        if (!is_token_character(c))
            return Error("invalid header name: " + escaped(header.name));
    }
    // The explicit length 3 is needed because the set contains a null; without it the view would
    // end after two characters and nulls would pass.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
        if (header.privacy == HeaderPrivacy::Sensitive)
            return Error("invalid header value: " + header.name + " (value hidden)");
        return Error("invalid header value: " + header.name + ": " + escaped(header.value));
    }
    return {};
}

// Returns a view into the caller's text, which must outlive it. Line-break characters are removed
// at the back only; text made of blanks alone comes out empty.
[[nodiscard]] std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Failures that happen before any reply can have started.
[[nodiscard]] bool is_sending_failure(CURLcode code) {
    // Codes that can strike both before and after the headers, such as a time-out, fall to the
    // default; send() then decides by headers_complete.
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return true;
        default:
            return false;
    }
}

// The state of one send() call, reached by the callbacks through their user pointer. It must stay
// in place until curl_easy_perform returns. The handler is borrowed from the client, and null
// means that the body is collected here.
struct Exchange {
    HttpResponse response;
    std::string body;
    bool headers_complete = false;
    bool too_large = false;
    std::size_t max_body_size = 0;
    std::stop_token stop;
    CURL* easy = nullptr;
    const BodyChunkHandler* body_handler = nullptr;
    std::optional<Error> handler_error;
};

// curl calls this once per header line, the status line and the closing blank line included.
// Returning anything but the full length would make curl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim reply (100 Continue) may come before the real one.
        exchange.response.headers.clear();
        exchange.response.reason.clear();
        exchange.response.status = 0;
        exchange.headers_complete = false;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            std::string_view rest = line.substr(space + 1);
            // For "HTTP/1.1 404 Not Found" the loop reads three digits into 404 and leaves " Not
            // Found", trimmed to "Not Found". With no digits after the space the status stays 0.
            int status = 0;
            std::size_t digits = 0;
            while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
                status = status * 10 + (rest[digits++] - '0');
            exchange.response.status = status;
            exchange.response.reason = std::string(trim_blanks(rest.substr(digits)));
        }
    } else if (line.empty()) {
        // The blank line after an interim reply such as 100 does not count, so a connection lost
        // at that point is still reported as having no reply.
        if (exchange.response.status >= 200)
            exchange.headers_complete = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        // Only the first colon splits, so a value may contain more of them. Repeated names stay
        // separate entries in order of arrival, and lines without a colon are skipped.
        exchange.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                               std::string(trim_blanks(line.substr(colon + 1))));
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t length = size * count;
    // Pieces given to the handler are neither stored nor counted against max_body_size. Error
    // replies take the buffered path below even when a handler is set, so their text can still be
    // read.
    if (exchange.body_handler && exchange.response.status >= 200 && exchange.response.status <= 299) {
        curl_off_t announced = -1;
        std::optional<std::uint64_t> total;
        // curl reports -1 when the server announced no length; total then stays empty, which
        // differs from an announced 0.
        if (curl_easy_getinfo(exchange.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced >= 0)
            total = static_cast<std::uint64_t>(announced);
        auto taken = (*exchange.body_handler)(std::string_view(data, length), total);
        if (taken.is_error()) {
            exchange.handler_error = taken.release_error();
            // Taking 0 bytes of a non-empty piece makes curl fail the transfer; the stored error
            // later replaces curl's own text.
            return 0;
        }
        return length;
    }
    // Checked before appending, so the buffer never passes the limit. With a limit of 10 and 8
    // bytes held, a piece of 2 is taken and a piece of 3 ends the transfer.
    if (exchange.body.size() + length > exchange.max_body_size) {
        exchange.too_large = true;
        return 0;
    }
    exchange.body.append(data, length);
    return length;
}

// curl calls this regularly even when no data moves, so a stop request is noticed on a silent
// connection too. A non-zero result ends the transfer with CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Exchange*>(user)->stop.stop_requested() ? 1 : 0;
}

}  // namespace

std::string HttpResponse::status_line() const {
    std::string line = std::to_string(status);
    if (!reason.empty())
        line += " " + reason;
    return line;
}

HttpClient::HttpClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout)
    : m_handle(std::move(handle)), m_timeout(timeout) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Handle to
// delete it. A moved-from client has no handle, and send() must not be called on it.
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

ErrorOr<HttpClient> HttpClient::create(std::chrono::milliseconds timeout) {
    TRY(initialise_curl_once());
    auto handle = std::make_unique<Handle>();
    handle->easy.reset(curl_easy_init());
    if (!handle->easy)
        return Error("curl_easy_init: could not create a transfer handle");
    return HttpClient(std::move(handle), timeout);
}

ErrorOr<HttpResponse> HttpClient::send(const HttpRequest& request, std::stop_token stop) {
    CURL* easy = m_handle->easy.get();
    // Returns the options to their defaults, so nothing from an earlier call carries over, while
    // curl keeps its open connections and DNS cache for reuse.
    curl_easy_reset(easy);

    HeaderList headers;
    for (const HttpHeader& header : request.headers) {
        TRY(check_header(header));
        // "Name;" is how curl is told to send a header with an empty value.
        const std::string line =
            header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        // On failure the old list is still intact and owned by headers. After success the old head
        // belongs to the grown list, so it must be released before the reset, which would
        // otherwise free it.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (!grown)
            return Error("curl_slist_append: out of memory");
        (void)headers.release();
        headers.reset(grown);
    }
    // No "Expect: 100-continue" round trip before larger bodies.
    if (curl_slist* grown = curl_slist_append(headers.get(), "Expect:")) {
        (void)headers.release();
        // Failing to add this header is no error: the request still works without it.
        headers.reset(grown);
    }

    Exchange exchange;
    exchange.max_body_size = m_max_body_size;
    exchange.stop = std::move(stop);
    exchange.easy = easy;
    exchange.body_handler = m_body_handler ? &m_body_handler : nullptr;
    char error_text[CURL_ERROR_SIZE] = {};

    QUILLET_SET(easy, CURLOPT_URL, request.url.c_str());
    QUILLET_SET(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    QUILLET_SET(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // Keeps curl from using signals for its time-outs, which would disturb a program with several
    // threads.
    QUILLET_SET(easy, CURLOPT_NOSIGNAL, 1L);
    QUILLET_SET(easy, CURLOPT_FOLLOWLOCATION, 0L);
    QUILLET_SET(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    QUILLET_SET(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // libcurl does not read SSL_CERT_FILE itself; honour it like the rest of the system.
    if (const char* roots = std::getenv("SSL_CERT_FILE"); roots && *roots)
        QUILLET_SET(easy, CURLOPT_CAINFO, roots);
    if (m_timeout.count() > 0)
        QUILLET_SET(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(m_timeout.count()));
    if (m_low_speed_bytes > 0 && m_low_speed_period.count() > 0) {
        QUILLET_SET(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(m_low_speed_bytes));
        QUILLET_SET(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_low_speed_period.count()));
    }
    QUILLET_SET(easy, CURLOPT_ERRORBUFFER, error_text);
    QUILLET_SET(easy, CURLOPT_HEADERFUNCTION, &on_header);
    QUILLET_SET(easy, CURLOPT_HEADERDATA, &exchange);
    QUILLET_SET(easy, CURLOPT_WRITEFUNCTION, &on_body);
    QUILLET_SET(easy, CURLOPT_WRITEDATA, &exchange);
    QUILLET_SET(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    QUILLET_SET(easy, CURLOPT_XFERINFODATA, &exchange);
    // Progress calls are off by default; without this line on_progress would never run and a stop
    // request would go unnoticed.
    QUILLET_SET(easy, CURLOPT_NOPROGRESS, 0L);
    QUILLET_SET(easy, CURLOPT_HTTPHEADER, headers.get());
    if (request.method == HttpMethod::Post) {
        QUILLET_SET(easy, CURLOPT_POST, 1L);
        // The size is given explicitly because a body may contain nulls, where curl would
        // otherwise stop counting. curl does not copy the body, so request.body must stay
        // unchanged during the transfer.
        QUILLET_SET(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                    static_cast<curl_off_t>(request.body.size()));
        QUILLET_SET(easy, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        QUILLET_SET(easy, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(easy);
    // The handle keeps pointers to this call's buffers; drop them before they go.
    curl_easy_reset(easy);
    if (code == CURLE_OK) {
        exchange.response.body = std::move(exchange.body);
        return std::move(exchange.response);
    }

    // The buffer holds the more specific text but may be left empty, in which case the code's
    // general description serves.
    std::string detail =
        error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
    if (exchange.too_large)
        detail = "reply body larger than " + std::to_string(m_max_body_size) + " bytes";
    else if (code == CURLE_ABORTED_BY_CALLBACK)
        detail = "request stopped";
    // The body handler's own refusal says more than curl's "failed writing body".
    Error failure = exchange.handler_error ? std::move(*exchange.handler_error) : Error("curl_easy_perform: " + detail);
    // A time-out halfway through the body of a 200 reply gives a response with status 200 and an
    // erroneous body. The same time-out before the headers ends gives a plain error.
    if (exchange.headers_complete && !is_sending_failure(code)) {
        exchange.response.body = std::move(failure);
        return std::move(exchange.response);
    }
    return failure;
}

}  // namespace quillet::net
