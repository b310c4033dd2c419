// A .minisig file as the updater receives it (as is or as Base64): what it accepts, written
// out again in the same layout, reads as the same signature.
#include <string>

#include "fuzz_base64.h"
#include "fuzz_check.h"
#include "services/update/minisign.h"

using namespace quillet;
using namespace quillet::services::update;

namespace {

using fuzz::base64;

template <std::size_t N>
std::string bytes_of(const std::array<std::uint8_t, N>& array) {
    return {reinterpret_cast<const char*>(array.data()), N};
}

// CR LF endings keep a trusted comment that itself ends in CR intact.
std::string written(const MinisignSignature& signature) {
    const std::string line = std::string(signature.prehashed ? "ED" : "Ed") +
                             bytes_of(signature.key_id) + bytes_of(signature.signature);
    return "untrusted comment: again\r\n" + base64(line) +
           "\r\ntrusted comment: " + signature.trusted_comment + "\r\n" +
           base64(bytes_of(signature.global_signature)) + "\r\n";
}

bool same(const MinisignSignature& a, const MinisignSignature& b) {
    return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
           a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto signature = parse_signature(fuzz::as_text(data, size));
    if (signature.is_error()) {
        FUZZ_CHECK(!signature.error().to_string().empty());
        return 0;
    }
    FUZZ_CHECK(key_id_text(signature.value().key_id).size() == 16);
    FUZZ_CHECK(signature.value().trusted_comment.find('\n') == std::string::npos);
    const std::string text = written(signature.value());
    auto again = parse_signature(text);
    FUZZ_CHECK(!again.is_error() && same(again.value(), signature.value()));
    auto from_base64 = parse_signature(base64(text));
    FUZZ_CHECK(!from_base64.is_error() && same(from_base64.value(), signature.value()));
    return 0;
}
