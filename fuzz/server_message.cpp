// A text frame from the recognition server, then its "tokens" member as the session reads it.
#include "stt/server_message.h"
#include "fuzz_check.h"
#include "stt/tokens.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto message = stt::read_server_message(fuzz::as_text(data, size));
    if (!message)
        return 0;
    // An error doesn't end the run, since the same message may carry tokens too.
    if (message->error)
        (void)message->error->to_string();
    if (!message->tokens)
        return 0;
    auto tokens = stt::parse_tokens(*message->tokens);
    // An empty array must still give a value, with both lists empty.
    FUZZ_CHECK(tokens.has_value() == message->tokens->is_array());
    if (!tokens)
        return 0;
    for (const auto& token : tokens->finals)
        FUZZ_CHECK(token.is_final && token.text != "<end>" && token.text != "<fin>");
    for (const auto& token : tokens->interims)
        FUZZ_CHECK(!token.is_final && token.text != "<end>" && token.text != "<fin>");
    // A bound, not an equality, because markers are left out: three entries with one "<end>" leave
    // at most two tokens.
    FUZZ_CHECK(tokens->finals.size() + tokens->interims.size() <= message->tokens->size());
    return 0;
}
