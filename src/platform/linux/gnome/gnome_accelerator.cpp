/*
 * Translates hotkeys into GNOME's text notation and compares two such texts. Writing puts the
 * modifiers in a fixed order before the X keysym name. Comparing parses both texts into a modifier
 * mask and a lower-case keysym, so spelling, order and letter case drop out.
 */
#include "platform/linux/gnome/gnome_accelerator.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/linux/x11_key_map.h"

namespace quillet::platform::linux_desktop::gnome {

std::string gnome_accelerator(const input::Accelerator& accelerator) {
    using input::Modifier;
    std::string text;
    if (accelerator.modifiers.has(Modifier::Control))
        text += "<Control>";
    if (accelerator.modifiers.has(Modifier::Alt))
        text += "<Alt>";
    if (accelerator.modifiers.has(Modifier::Shift))
        text += "<Shift>";
    if (accelerator.modifiers.has(Modifier::Super))
        text += "<Super>";
    // X returns null for a keysym without a name; the text then holds modifiers alone, which
    // parse() rejects.
    const char* name = XKeysymToString(keysym_for(accelerator.key));
    return text + (name ? name : "");
}

namespace {

// Modifiers and key of a text in GNOME's notation; nothing when it names no key.
struct Parsed {
    unsigned modifiers = 0;
    KeySym key = NoSymbol;
};

// For "<Shift><Ctrl>A" the loop strips two tags and collects ShiftMask | ControlMask, leaving "A",
// which becomes the keysym for "a". An unclosed tag, an unknown modifier or a missing key gives
// nothing.
std::optional<Parsed> parse(std::string_view text) {
    // GTK's spellings, letter case ignored; the virtual ones as GNOME maps them.
    static const std::pair<std::string_view, unsigned> MODIFIERS[] = {
        {"control", ControlMask}, {"ctrl", ControlMask}, {"ctl", ControlMask},
        {"primary", ControlMask}, {"shift", ShiftMask},  {"shft", ShiftMask},
        {"alt", Mod1Mask},        {"mod1", Mod1Mask},    {"super", Mod4Mask},
        {"mod4", Mod4Mask},       {"meta", 1u << 28},    {"hyper", 1u << 27},
    };
    Parsed parsed;
    while (!text.empty() && text.front() == '<') {
        const auto close = text.find('>');
        if (close == std::string_view::npos)
            return std::nullopt;
        std::string name(text.substr(1, close - 1));
        // tolower is undefined for negative values, hence the cast through unsigned char.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto* found = std::find_if(std::begin(MODIFIERS), std::end(MODIFIERS),
                                         [&](const auto& m) { return m.first == name; });
        if (found == std::end(MODIFIERS))
            return std::nullopt;
        // OR makes the order and repetition of modifiers irrelevant.
        parsed.modifiers |= found->second;
        text.remove_prefix(close + 1);
    }
    if (text.empty())
        return std::nullopt;
    parsed.key = XStringToKeysym(std::string(text).c_str());
    if (parsed.key == NoSymbol)
        return std::nullopt;
    // Keysyms without letter case, such as space, come back unchanged.
    KeySym lower = NoSymbol, upper = NoSymbol;
    XConvertCase(parsed.key, &lower, &upper);
    parsed.key = lower;
    return parsed;
}

}  // namespace

// "<Primary>A" equals "<Ctrl>a", but two empty texts are not equal.
bool same_gnome_accelerator(std::string_view a, std::string_view b) {
    const auto first = parse(a);
    const auto second = parse(b);
    return first && second && first->modifiers == second->modifiers && first->key == second->key;
}

}  // namespace quillet::platform::linux_desktop::gnome
