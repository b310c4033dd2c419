/*
 * Parses hotkey text such as "Ctrl+Shift+K" into modifiers and one main key, and renders such text
 * as keycap HTML. Both start with split_parts but then differ: parse_accelerator looks each part
 * up in the name tables and fails at the first bad one, while hotkey_display_html validates
 * nothing, skips empty parts and shows unknown names escaped. A key's number is also its index in
 * KEY_NAMES, which find_key and key_name rely on. PrimaryModifier decides in both paths which
 * modifier "CmdOrCtrl" stands for.
 */
#include "input/accelerator.h"

#include <array>
#include <cwctype>
#include <locale>
#include <optional>
#include <utility>
#include <vector>

#include "core/text.h"

namespace quillet::input {

namespace {

// Must follow the order of Key's enumerators, because keys and indexes are converted into each
// other by a plain cast. A new key goes to the same position in both.
constexpr std::array<std::string_view, 116> KEY_NAMES = {
    "KeyA",
    "KeyB",
    "KeyC",
    "KeyD",
    "KeyE",
    "KeyF",
    "KeyG",
    "KeyH",
    "KeyI",
    "KeyJ",
    "KeyK",
    "KeyL",
    "KeyM",
    "KeyN",
    "KeyO",
    "KeyP",
    "KeyQ",
    "KeyR",
    "KeyS",
    "KeyT",
    "KeyU",
    "KeyV",
    "KeyW",
    "KeyX",
    "KeyY",
    "KeyZ",
    "Digit0",
    "Digit1",
    "Digit2",
    "Digit3",
    "Digit4",
    "Digit5",
    "Digit6",
    "Digit7",
    "Digit8",
    "Digit9",
    "F1",
    "F2",
    "F3",
    "F4",
    "F5",
    "F6",
    "F7",
    "F8",
    "F9",
    "F10",
    "F11",
    "F12",
    "F13",
    "F14",
    "F15",
    "F16",
    "F17",
    "F18",
    "F19",
    "F20",
    "F21",
    "F22",
    "F23",
    "F24",
    "Space",
    "Enter",
    "Tab",
    "Escape",
    "Backspace",
    "Delete",
    "Insert",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "ArrowUp",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "CapsLock",
    "NumLock",
    "ScrollLock",
    "PrintScreen",
    "Pause",
    "ContextMenu",
    "Minus",
    "Equal",
    "BracketLeft",
    "BracketRight",
    "Backslash",
    "Semicolon",
    "Quote",
    "Backquote",
    "Comma",
    "Period",
    "Slash",
    "Numpad0",
    "Numpad1",
    "Numpad2",
    "Numpad3",
    "Numpad4",
    "Numpad5",
    "Numpad6",
    "Numpad7",
    "Numpad8",
    "Numpad9",
    "NumpadAdd",
    "NumpadSubtract",
    "NumpadMultiply",
    "NumpadDivide",
    "NumpadDecimal",
    "NumpadEnter",
    "NumpadEqual",
    "AudioVolumeUp",
    "AudioVolumeDown",
    "AudioVolumeMute",
    "MediaPlayPause",
    "MediaStop",
    "MediaTrackNext",
    "MediaTrackPrevious",
};
// Compares the lengths only; the order has to be kept by hand.
static_assert(KEY_NAMES.size() == static_cast<std::size_t>(Key::MediaTrackPrevious) + 1);

// Other spellings people write, in upper case. Letters and digits are also accepted bare.
constexpr std::pair<std::string_view, Key> KEY_ALIASES[] = {
    {"RETURN", Key::Enter},     {"ESC", Key::Escape},     {"DEL", Key::Delete},
    {"UP", Key::ArrowUp},       {"DOWN", Key::ArrowDown}, {"LEFT", Key::ArrowLeft},
    {"RIGHT", Key::ArrowRight}, {"-", Key::Minus},        {"=", Key::Equal},
    {"[", Key::BracketLeft},    {"]", Key::BracketRight}, {"\\", Key::Backslash},
    {";", Key::Semicolon},      {"'", Key::Quote},        {"`", Key::Backquote},
    {",", Key::Comma},          {".", Key::Period},       {"/", Key::Slash},
};

// Primary exists only as a written name: find_modifier resolves it, so its callers get a real
// modifier.
enum class ModifierName { Shift, Control, Alt, Super, Primary };

// Spelled in upper case, since find_modifier compares them exactly with text that is already
// upper-cased.
constexpr std::pair<std::string_view, ModifierName> MODIFIER_NAMES[] = {
    {"OPTION", ModifierName::Alt},
    {"ALT", ModifierName::Alt},
    {"CONTROL", ModifierName::Control},
    {"CTRL", ModifierName::Control},
    {"COMMAND", ModifierName::Super},
    {"CMD", ModifierName::Super},
    {"SUPER", ModifierName::Super},
    {"SHIFT", ModifierName::Shift},
    {"COMMANDORCONTROL", ModifierName::Primary},
    {"COMMANDORCTRL", ModifierName::Primary},
    {"CMDORCTRL", ModifierName::Primary},
    {"CMDORCONTROL", ModifierName::Primary},
};

std::optional<Modifier> find_modifier(std::string_view upper, PrimaryModifier primary) {
    for (const auto& [name, which] : MODIFIER_NAMES) {
        if (name != upper)
            continue;
        switch (which) {
            case ModifierName::Shift:
                return Modifier::Shift;
            case ModifierName::Control:
                return Modifier::Control;
            case ModifierName::Alt:
                return Modifier::Alt;
            case ModifierName::Super:
                return Modifier::Super;
            case ModifierName::Primary:
                return primary == PrimaryModifier::Control ? Modifier::Control : Modifier::Super;
        }
    }
    return std::nullopt;
}

// Needs letters and digits to be consecutive in Key: 'C' is two after 'A', so KeyA + 2 gives KeyC.
Key key_at(Key first, int offset) {
    return static_cast<Key>(static_cast<int>(first) + offset);
}

// Expects upper-case text. Bare letters and digits are computed, then the full names are searched,
// then the aliases: "K" gives KeyK by its offset of 10, "KEYK" by its place in the table, and
// "ESC" only as an alias.
std::optional<Key> find_key(std::string_view upper) {
    if (upper.size() == 1 && upper[0] >= 'A' && upper[0] <= 'Z')
        return key_at(Key::KeyA, upper[0] - 'A');
    if (upper.size() == 1 && upper[0] >= '0' && upper[0] <= '9')
        return key_at(Key::Digit0, upper[0] - '0');
    for (std::size_t index = 0; index < KEY_NAMES.size(); ++index) {
        // The table keeps the spelling key_name returns, so each name is upper-cased just for this
        // comparison.
        if (text::ascii_upper(KEY_NAMES[index]) == upper)
            return static_cast<Key>(index);
    }
    for (const auto& [alias, key] : KEY_ALIASES) {
        if (alias == upper)
            return key;
    }
    return std::nullopt;
}

Error invalid_format(std::string_view text) {
    return Error("Invalid hotkey format: \"" + std::string(text) +
                 "\", an hotkey should have the modifiers first and only one main key, for "
                 "example: \"Shift + Alt + K\"");
}

Error unknown_key(std::string_view part) {
    return Error("Couldn't recognize \"" + std::string(part) + "\" as a valid key for hotkey");
}

// Returns at least one part, also for empty text, and keeps empty parts: "A+" gives "A" and "".
// The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        // In the last part `plus` is npos, and npos - start still exceeds what is left, so substr
        // takes the rest.
        parts.push_back(text::trim(text.substr(start, plus - start)));
        if (plus == std::string_view::npos)
            return parts;
        start = plus + 1;
    }
}

// Simple (one to one) Unicode upper-casing through the C library's UTF-8 tables; ASCII
// only when that locale is missing.
std::string unicode_upper(std::string_view text) {
    // Looked up once, on first use. The locale is static as well because the facet is valid only
    // while a locale holding it exists; a missing locale throws and leaves a null facet.
    static const std::ctype<wchar_t>* const facet = []() -> const std::ctype<wchar_t>* {
        try {
            static const std::locale locale("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(locale);
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    std::string upper;
    upper.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        const auto decoded = text::decode_utf8(text, offset);
        if (!decoded) {
            // A byte that cannot be decoded is copied unchanged, and the scan resumes at the next
            // one.
            upper += text[offset++];
            continue;
        }
        char32_t code_point = decoded->code_point;
        if (code_point < 0x80) {
            // Done by hand, so ASCII letters come out the same with or without the locale.
            if (code_point >= 'a' && code_point <= 'z')
                code_point -= 'a' - 'A';
        } else if (facet) {
            code_point = static_cast<char32_t>(facet->toupper(static_cast<wchar_t>(code_point)));
        }
        text::append_utf8(upper, code_point);
        // Advances by the length that was read, as the upper-case form can take a different number
        // of bytes.
        offset += decoded->length;
    }
    return upper;
}

// Goes through the input once, so the ampersand of an entity just written is not escaped again.
// Bytes of multi-byte UTF-8 characters never equal these four ASCII characters and pass through
// unchanged.
std::string escape_html(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The fixed labels need no escaping; only text taken from the input does. Names not listed here
// are shown in upper case, "f5" as "F5".
std::string keycap_text(std::string_view part, PrimaryModifier primary) {
    const std::string lower = text::ascii_lower(part);
    if (lower == "cmdorctrl")
        return primary == PrimaryModifier::Control ? "⌃ Ctrl" : "⌘ Cmd";
    if (lower == "cmd" || lower == "command")
        return "⌘ Cmd";
    if (lower == "ctrl" || lower == "control")
        return "⌃ Ctrl";
    if (lower == "shift")
        return "⇧ Shift";
    if (lower == "alt" || lower == "opt" || lower == "option")
        return "⌥ Option";
    if (lower == "space")
        return "Space";
    // Escaping comes last, or the entity names would be upper-cased along with the text.
    return escape_html(unicode_upper(part));
}

}  // namespace

// There is no range check: `key` must be one of Key's enumerators. The view points to a string
// literal and stays valid for the whole run.
std::string_view key_name(Key key) {
    return KEY_NAMES[static_cast<std::size_t>(key)];
}

ErrorOr<Accelerator> parse_accelerator(std::string_view text, PrimaryModifier primary) {
    const auto parts = split_parts(text);
    // Checked for all parts before any lookup, so "Ctrl+" and "+K" report an empty token, not an
    // unknown key.
    for (auto part : parts) {
        if (part.empty())
            return Error("Found empty token while parsing hotkey: " + std::string(text));
    }

    Accelerator accelerator;
    // Cannot wrap around, because split_parts never returns an empty list.
    const std::size_t last = parts.size() - 1;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const std::string upper = text::ascii_upper(parts[index]);
        const auto modifier = find_modifier(upper, primary);
        if (index < last) {
            if (modifier) {
                accelerator.modifiers.add(*modifier);
                continue;
            }
            // A known key before the end, as in "K+Shift", is an error of order; anything else is
            // an unknown name. The two get different messages.
            if (find_key(upper))
                return invalid_format(text);
            return unknown_key(parts[index]);
        }
        // Text ending in a modifier, such as "Ctrl+Shift", has no main key.
        if (modifier)
            return invalid_format(text);
        const auto key = find_key(upper);
        if (!key)
            return unknown_key(parts[index]);
        // Modifiers are optional: "F5" alone is accepted with none added.
        accelerator.key = *key;
    }
    return accelerator;
}

std::string hotkey_display_html(std::string_view text, PrimaryModifier primary) {
    std::string html;
    for (auto part : split_parts(text)) {
        // Unlike in parsing, an empty part is no error here: "Ctrl+" shows a single keycap.
        if (part.empty())
            continue;
        if (!html.empty())
            html += " + ";
        html += "<kbd>" + keycap_text(part, primary) + "</kbd>";
    }
    // Text without a non-empty part, such as "" or "+", gets a placeholder keycap.
    return html.empty() ? "<kbd>단축키</kbd>" : html;
}

}  // namespace quillet::input
