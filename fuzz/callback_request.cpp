// The first bytes of a connection to the sign-in callback listener. The input is the flow's
// state, a NUL byte, then the request. Only a "/callback" target with that state comes back,
// as one word of valid UTF-8.

#include "account/callback_request.h"
#include "core/text.h"
#include "fuzz_check.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::as_text(data, size);
    const auto split = input.find('\0');
    const auto state =
        split == std::string_view::npos ? std::string_view("S") : input.substr(0, split);
    const auto request = split == std::string_view::npos ? input : input.substr(split + 1);

    auto target = account::callback_target(request, state);
    if (!target)
        return 0;
    FUZZ_CHECK(!state.empty());
    FUZZ_CHECK(target->starts_with("/callback"));
    FUZZ_CHECK(target->size() == 9 || (*target)[9] == '?');
    FUZZ_CHECK(target->find_first_of(" \t\r\n") == std::string::npos);
    FUZZ_CHECK(text::replace_invalid_utf8(*target) == *target);
    FUZZ_CHECK(request.find('\n') != std::string_view::npos);
    return 0;
}
