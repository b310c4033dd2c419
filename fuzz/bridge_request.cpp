// A message posted by a page, read as the shell reads it; the answers to a readable request
// are JSON that carries its id back.
#include "core/json.h"
#include "fuzz_check.h"
#include "platform/linux/bridge_protocol.h"

using namespace quillet;
using namespace quillet::platform::linux_desktop;

namespace {

void check_answer(const std::string& answer, std::int64_t id) {
    auto parsed = json::parse(answer);
    FUZZ_CHECK(!parsed.is_error());
    FUZZ_CHECK(parsed.value().is_object() && parsed.value().contains("id"));
    FUZZ_CHECK(parsed.value()["id"] == id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = json::parse(fuzz::as_text(data, size));
    if (message.is_error())
        return 0;
    const auto id = page_request_id(message.value());
    auto request = read_page_request(message.value());
    if (!id) {
        FUZZ_CHECK(request.is_error());
        return 0;
    }
    if (request.is_error()) {
        check_answer(reply_message(*id, request.error()), *id);
        return 0;
    }
    FUZZ_CHECK(request.value().id == *id);
    FUZZ_CHECK(!request.value().command.empty());
    FUZZ_CHECK(request.value().args.is_object());
    // The args sent back as a result, the way a command echoes what it got.
    const json::OrderedJson result = json::OrderedJson::parse(request.value().args.dump());
    check_answer(reply_message(*id, result), *id);
    check_answer(reply_message(*id, Error(request.value().command)), *id);
    auto event = event_message(request.value().command, result);
    if (!event.is_error()) {
        auto parsed = json::parse(event.value());
        FUZZ_CHECK(!parsed.is_error() && parsed.value()["event"] == request.value().command);
    }
    return 0;
}
