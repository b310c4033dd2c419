// The polish server's reply under the statuses it may come with. A success is the reply's
// text already trimmed; any failure has a message.
#include <array>

#include "core/text.h"
#include "fuzz_check.h"
#include "output/polish_reply.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array STATUSES = {200, 204, 299, 0, 199, 300, 401, 500, 503};
    if (size == 0)
        return 0;
    // The first byte picks the status; the rest is the body.
    const int status = STATUSES[data[0] % STATUSES.size()];
    auto reply = output::read_polish_reply(status, fuzz::as_text(data + 1, size - 1));
    if (reply.is_error()) {
        FUZZ_CHECK(!reply.error().to_string().empty());
        return 0;
    }
    FUZZ_CHECK(status >= 200 && status <= 299);
    FUZZ_CHECK(text::trim(reply.value()) == reply.value());
    return 0;
}
