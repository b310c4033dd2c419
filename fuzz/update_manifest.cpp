// An update manifest for this build, then its version and notes as the updater reads them:
// a version that reads back from its own text compares equal to itself.
#include "services/update/update_manifest.h"
#include "fuzz_check.h"
#include "services/update/release_notes.h"
#include "services/update/semantic_version.h"

using namespace quillet;
using namespace quillet::services::update;

namespace {

int sign(int value) {
    return (value > 0) - (value < 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const UpdateTarget target{"linux", "x86_64", "tar.gz"};
    auto manifest = parse_manifest(fuzz::as_text(data, size), target);
    if (manifest.is_error()) {
        FUZZ_CHECK(!manifest.error().to_string().empty());
        return 0;
    }
    (void)is_urgent(manifest.value().notes);
    for (const auto& entry : notes_list(manifest.value().notes))
        FUZZ_CHECK(!entry.empty());

    const auto version = parse_semantic_version(manifest.value().version);
    if (!version)
        return 0;
    const auto again = parse_semantic_version(version->to_string());
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(compare_versions(*version, *again) == 0 && again->build == version->build);
    static const auto running = parse_semantic_version("1.2.0-beta.2");
    FUZZ_CHECK(running.has_value());
    FUZZ_CHECK(sign(compare_versions(*version, *running)) ==
               -sign(compare_versions(*running, *version)));
    return 0;
}
