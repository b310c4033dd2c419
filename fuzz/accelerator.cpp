// The hotkey notation: an accepted hotkey, written back with plain modifier names and the
// key's own name, reads as the same hotkey; the keycap form never fails.
#include <string>

#include "fuzz_check.h"
#include "input/accelerator.h"

using namespace quillet;
using namespace quillet::input;

namespace {

std::string written_back(const Accelerator& accelerator) {
    std::string text;
    if (accelerator.modifiers.has(Modifier::Control))
        text += "Control+";
    if (accelerator.modifiers.has(Modifier::Shift))
        text += "Shift+";
    if (accelerator.modifiers.has(Modifier::Alt))
        text += "Alt+";
    if (accelerator.modifiers.has(Modifier::Super))
        text += "Super+";
    return text + std::string(key_name(accelerator.key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    (void)hotkey_display_html(text, PrimaryModifier::Control);
    (void)hotkey_display_html(text, PrimaryModifier::Super);
    for (auto primary : {PrimaryModifier::Control, PrimaryModifier::Super}) {
        auto accelerator = parse_accelerator(text, primary);
        if (accelerator.is_error()) {
            FUZZ_CHECK(!accelerator.error().to_string().empty());
            continue;
        }
        auto again = parse_accelerator(written_back(accelerator.value()), primary);
        FUZZ_CHECK(!again.is_error() && again.value() == accelerator.value());
    }
    return 0;
}
