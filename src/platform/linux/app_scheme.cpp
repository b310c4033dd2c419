/*
 * Serves the program's embedded pages to WebKit under a URI scheme of their own.
 * register_app_scheme gives WebKit the serve callback together with a shared hold on the files.
 * For each request serve has AppFiles::find turn the address into an entry under "ui/", picks a
 * content type from the file's extension and answers with a stream over its bytes, or with a
 * not-found error. The address helpers build and recognise such addresses, so that find can turn
 * away other schemes first.
 */
#include "platform/linux/app_scheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "platform/linux/gobject_owner.h"

namespace quillet::platform::linux_desktop {

namespace {

// The sizes are compared first because the views need not end in NUL and the comparison reads
// a.size() characters from both. Only ASCII letters are folded, whatever the locale.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

struct ContentType {
    std::string_view extension;
    std::string_view type;
};

// Text types name their charset: the pages need not declare it for Korean text to survive.
constexpr std::array CONTENT_TYPES{
    ContentType{"html", "text/html; charset=utf-8"},
    ContentType{"htm", "text/html; charset=utf-8"},
    ContentType{"js", "text/javascript; charset=utf-8"},
    ContentType{"mjs", "text/javascript; charset=utf-8"},
    ContentType{"css", "text/css; charset=utf-8"},
    ContentType{"json", "application/json; charset=utf-8"},
    ContentType{"txt", "text/plain; charset=utf-8"},
    ContentType{"svg", "image/svg+xml"},
    ContentType{"png", "image/png"},
    ContentType{"jpg", "image/jpeg"},
    ContentType{"jpeg", "image/jpeg"},
    ContentType{"gif", "image/gif"},
    ContentType{"webp", "image/webp"},
    ContentType{"ico", "image/vnd.microsoft.icon"},
    ContentType{"woff", "font/woff"},
    ContentType{"woff2", "font/woff2"},
    ContentType{"ttf", "font/ttf"},
    ContentType{"otf", "font/otf"},
    ContentType{"wasm", "application/wasm"},
};

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto& files = *static_cast<const std::shared_ptr<const AppFiles>*>(user_data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // A null address is looked up as an empty one, which has no scheme and so ends as not found.
    auto file = files->find(uri ? uri : "");
    if (file.is_error()) {
        OwnedError error(
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().message().c_str()));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    // The bytes are static: the stream reads them in place.
    OwnedObject<GInputStream> stream(g_memory_input_stream_new_from_data(
        file->bytes.data(), static_cast<gssize>(file->bytes.size()), nullptr));
    OwnedObject<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file->bytes.size())));
    // A string_view promises no closing NUL, which the C functions below need, hence the copy.
    std::string content_type(content_type_for(file->path));
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    // Scripts reading the reply (fetch) see its headers only when they are set explicitly.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
    soup_message_headers_replace(headers, "Content-Length",
                                 std::to_string(file->bytes.size()).c_str());
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Runs when WebKit lets go of the scheme's callback data. It drops one shared hold; the files stay
// as long as another holder remains.
void release_files(gpointer user_data) {
    delete static_cast<std::shared_ptr<const AppFiles>*>(user_data);
}

}  // namespace

// Leading slashes are dropped so that "/a.html" and "a.html" give the same address, with one slash
// after the host.
std::string app_page_address(std::string_view page) {
    while (!page.empty() && page.front() == '/')
        page.remove_prefix(1);
    std::string address(APP_SCHEME);
    address += "://";
    address += APP_HOST;
    address += '/';
    address += page;
    return address;
}

std::string uri_scheme(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return {};
    std::string scheme(uri.substr(0, colon));
    for (char c : scheme) {
        if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    if (!g_ascii_isalpha(scheme.front()))
        return {};
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](char c) { return g_ascii_tolower(c); });
    return scheme;
}

// uri_scheme lowers the case, so an address matches in any case as long as APP_SCHEME itself is
// lower case.
bool is_app_address(std::string_view uri) {
    return uri_scheme(uri) == APP_SCHEME;
}

std::string_view content_type_for(std::string_view path) {
    // Folders are cut off first so that a dot in one is not taken for an extension: "v1.2/readme"
    // has none and gets the default type.
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The last dot counts: "app.min.JS" has the extension "JS", which matches "js".
    auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        auto extension = name.substr(dot + 1);
        for (const auto& entry : CONTENT_TYPES) {
            if (equals_ignoring_case(entry.extension, extension))
                return entry.type;
        }
    }
    return "application/octet-stream";
}

// Query and fragment are not asked for in the split, so an address ending in "?v=2" finds the same
// file as one without it.
ErrorOr<EmbeddedFile> AppFiles::find(std::string_view uri) const {
    auto not_found = [&] { return Error("no page at \"" + std::string(uri) + "\""); };
    if (!is_app_address(uri))
        return not_found();
    std::string text(uri);
    char* host = nullptr;
    char* path = nullptr;
    // Decodes %-escapes in the path and refuses an encoded NUL.
    if (!g_uri_split(text.c_str(), G_URI_FLAGS_NONE, nullptr, nullptr, &host, nullptr, &path,
                     nullptr, nullptr, nullptr))
        return not_found();
    // Both strings were allocated by g_uri_split; the owners free them on each return below.
    OwnedChars host_owner(host);
    OwnedChars path_owner(path);
    if (!host || !equals_ignoring_case(host, APP_HOST))
        return not_found();
    std::string_view relative = path ? path : "";
    while (!relative.empty() && relative.front() == '/')
        relative.remove_prefix(1);
    // An address without a path means the start page, "ui/index.html"; the path "//css/a.css"
    // becomes "ui/css/a.css".
    std::string wanted = "ui/" + std::string(relative.empty() ? "index.html" : relative);
    // Exact names only: "ui/../x" can never reach a file outside ui/.
    for (const auto& file : m_files) {
        if (file.path == wanted)
            return file;
    }
    return not_found();
}

void register_app_scheme(WebKitWebContext* context, std::shared_ptr<const AppFiles> files) {
    std::string scheme(APP_SCHEME);
    // WebKit can hold only a plain pointer, so the shared_ptr itself is put on the heap; serve
    // reads it for each request and release_files deletes it.
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve,
                                           new std::shared_ptr<const AppFiles>(std::move(files)),
                                           release_files);
    auto* security = webkit_web_context_get_security_manager(context);
    // Registered as secure, the pages do not count as insecure content; registered for CORS, the
    // scheme can be the target of cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace quillet::platform::linux_desktop
