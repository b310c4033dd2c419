// The settings file reader, object and positional forms: whatever it accepts, writing the
// record back and reading that again gives the same record and the same text.
#include "fuzz_check.h"
#include "settings/config_codec.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto record = settings::parse_config_text(fuzz::as_text(data, size));
    if (record.is_error()) {
        (void)record.error().to_string();
        return 0;
    }
    // The reader refuses invalid UTF-8, so every accepted record can be written.
    auto written = settings::encode_config(record.value());
    FUZZ_CHECK(!written.is_error());
    auto reread = settings::parse_config_text(written.value());
    FUZZ_CHECK(!reread.is_error());
    FUZZ_CHECK(reread.value() == record.value());
    auto rewritten = settings::encode_config(reread.value());
    FUZZ_CHECK(!rewritten.is_error() && rewritten.value() == written.value());
    return 0;
}
