// Commands that ask the service's server: terms from a PDF, notices.
#include <string>
#include <utility>

#include "app/commands.h"
#include "logging/log.h"
#include "services/notices.h"
#include "services/term_extraction.h"

namespace quillet::app {

namespace {

struct PdfArgs {
    std::string base64_data;
    static ErrorOr<PdfArgs> decode(const CommandArgs& args) {
        return PdfArgs{TRY(args.string("base64Data"))};
    }
};

}  // namespace

void register_service_commands(CommandDispatcher& dispatcher, AppContext& context) {
    dispatcher.add_async<PdfArgs>(
        "extract_terms_from_pdf",
        [&context](PdfArgs args) -> boost::asio::awaitable<ErrorOr<json::OrderedJson>> {
            // Decoding, parsing and the request all block: they run on the pool.
            auto job = [data = std::move(args.base64_data)] {
                return services::extract_terms_from_pdf(data);
            };
            auto terms = co_await context.runtime.run_blocking(std::move(job));
            if (terms.is_error())
                co_return terms.release_error();
            co_return json::OrderedJson(terms.release_value());
        });

    dispatcher.add_async<NoArgs>(
        "get_notices", [&context](NoArgs) -> boost::asio::awaitable<ErrorOr<json::OrderedJson>> {
            auto job = [&context] {
                return services::refresh_notices(context.notices, context.shell);
            };
            auto notices = co_await context.runtime.run_blocking(std::move(job));
            if (notices.has_value())
                co_return notices;
            // The last good copy is better than an error the user can do nothing about.
            if (auto cached = context.notices.latest())
                co_return std::move(*cached);
            log_line("공지 확인 실패: " + notices.error().message());
            co_return notices.release_error();
        });
}

}  // namespace quillet::app
