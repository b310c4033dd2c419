// A minisign public-key file, given as is and as the updater configuration's Base64 of it:
// an accepted key written out again reads as the same key.
#include <string>

#include "fuzz_base64.h"
#include "fuzz_check.h"
#include "services/update/minisign.h"

using namespace quillet;
using namespace quillet::services::update;

namespace {

using fuzz::base64;

// The key line decodes to 2 + 8 + 32 = 42 bytes with no separators: "Ed", the key id, then the
// key. The parser can tell them apart only by position, so this order must hold.
std::string written(const MinisignPublicKey& key) {
    const std::string line =
        "Ed" + std::string(reinterpret_cast<const char*>(key.key_id.data()), key.key_id.size()) +
        std::string(reinterpret_cast<const char*>(key.key.data()), key.key.size());
    return "untrusted comment: minisign public key " + key_id_text(key.key_id) + "\n" +
           base64(line) + "\n";
}

// Both notations are tried whichever one the key came from, so a key first read from Base64 is
// also tested as a plain file.
void check_round_trip(const MinisignPublicKey& key) {
    auto again = parse_public_key(written(key));
    FUZZ_CHECK(!again.is_error() && again.value().key_id == key.key_id &&
               again.value().key == key.key);
    // Base64 is applied twice here: to the key line inside the file, then to the whole file.
    auto configured = parse_public_key_base64(base64(written(key)));
    FUZZ_CHECK(!configured.is_error() && configured.value().key_id == key.key_id &&
               configured.value().key == key.key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    if (auto key = parse_public_key(text); !key.is_error())
        check_round_trip(key.value());
    else
        FUZZ_CHECK(!key.error().to_string().empty());
    // The same bytes go to this parser whatever the first one said.
    if (auto key = parse_public_key_base64(text); !key.is_error())
        check_round_trip(key.value());
    return 0;
}
