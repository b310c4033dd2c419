/*
 * Turns a parsed hotkey into one integer by giving the main key a number and then adding a bit for
 * each modifier. Runs of letters, digits, function keys and keypad digits are computed by offset,
 * and the other keys come from a switch. A key found in neither contributes 0, so the result then
 * holds only modifier bits.
 */
#include "platform/linux/kde/qt_key_code.h"

namespace quillet::platform::linux_desktop::kde {

namespace {

// Qt's values (Qt::Key, Qt::KeyboardModifier); KDE stores these numbers in its settings.
constexpr int SHIFT = 0x02000000;
// Each modifier is a single bit above all the key numbers, so codes combine with OR and no
// modifier can change which key is meant.
constexpr int CONTROL = 0x04000000;
constexpr int ALT = 0x08000000;
constexpr int META = 0x10000000;
constexpr int KEYPAD = 0x20000000;
// Base of the non-printing keys, which the switch writes as offsets from it. Printable keys use
// their character code instead.
constexpr int ESCAPE = 0x01000000;
constexpr int F1 = 0x01000030;

int main_key(input::Key key) {
    using input::Key;
    const auto index = static_cast<int>(key);
    // The range tests need input::Key to declare each run in consecutive order. KeyC is two past
    // KeyA, which gives 'A' + 2, or 0x43.
    if (key >= Key::KeyA && key <= Key::KeyZ)
        return 'A' + index - static_cast<int>(Key::KeyA);
    if (key >= Key::Digit0 && key <= Key::Digit9)
        return '0' + index - static_cast<int>(Key::Digit0);
    // F5 is four past F1, which gives 0x01000034.
    if (key >= Key::F1 && key <= Key::F24)
        return F1 + index - static_cast<int>(Key::F1);
    // The keypad bit keeps these apart from the top-row digits: Numpad3 is 0x20000033, Digit3 is
    // 0x33.
    if (key >= Key::Numpad0 && key <= Key::Numpad9)
        return KEYPAD | ('0' + index - static_cast<int>(Key::Numpad0));
    switch (key) {
    case Key::Space: return ' ';
    case Key::Escape: return ESCAPE;
    case Key::Tab: return ESCAPE + 0x01;
    case Key::Backspace: return ESCAPE + 0x03;
    case Key::Enter: return ESCAPE + 0x04;
    case Key::Insert: return ESCAPE + 0x06;
    case Key::Delete: return ESCAPE + 0x07;
    case Key::Pause: return ESCAPE + 0x08;
    case Key::PrintScreen: return ESCAPE + 0x09;
    case Key::Home: return ESCAPE + 0x10;
    case Key::End: return ESCAPE + 0x11;
    case Key::ArrowLeft: return ESCAPE + 0x12;
    case Key::ArrowUp: return ESCAPE + 0x13;
    case Key::ArrowRight: return ESCAPE + 0x14;
    case Key::ArrowDown: return ESCAPE + 0x15;
    case Key::PageUp: return ESCAPE + 0x16;
    case Key::PageDown: return ESCAPE + 0x17;
    case Key::CapsLock: return ESCAPE + 0x24;
    case Key::NumLock: return ESCAPE + 0x25;
    case Key::ScrollLock: return ESCAPE + 0x26;
    case Key::ContextMenu: return ESCAPE + 0x55;
    case Key::Minus: return '-';
    case Key::Equal: return '=';
    case Key::BracketLeft: return '[';
    case Key::BracketRight: return ']';
    case Key::Backslash: return '\\';
    case Key::Semicolon: return ';';
    case Key::Quote: return '\'';
    case Key::Backquote: return '`';
    case Key::Comma: return ',';
    case Key::Period: return '.';
    case Key::Slash: return '/';
    case Key::NumpadAdd: return KEYPAD | '+';
    case Key::NumpadSubtract: return KEYPAD | '-';
    case Key::NumpadMultiply: return KEYPAD | '*';
    case Key::NumpadDivide: return KEYPAD | '/';
    case Key::NumpadDecimal: return KEYPAD | '.';
    // Keypad Enter has its own number besides the keypad bit, 0x21000005, while the main Enter is
    // 0x01000004.
    case Key::NumpadEnter: return KEYPAD | (ESCAPE + 0x05);
    case Key::NumpadEqual: return KEYPAD | '=';
    case Key::AudioVolumeDown: return ESCAPE + 0x70;
    case Key::AudioVolumeMute: return ESCAPE + 0x71;
    case Key::AudioVolumeUp: return ESCAPE + 0x72;
    case Key::MediaPlayPause: return ESCAPE + 0x86;
    case Key::MediaStop: return ESCAPE + 0x81;
    case Key::MediaTrackPrevious: return ESCAPE + 0x82;
    case Key::MediaTrackNext: return ESCAPE + 0x83;
    default: return 0;
    }
}

}  // namespace

int qt_key_code(const input::Accelerator& accelerator) {
    using input::Modifier;
    int code = main_key(accelerator.key);
    // Control+Alt+T starts as 0x54 and ends as 0x0C000054.
    if (accelerator.modifiers.has(Modifier::Shift))
        code |= SHIFT;
    if (accelerator.modifiers.has(Modifier::Control))
        code |= CONTROL;
    if (accelerator.modifiers.has(Modifier::Alt))
        code |= ALT;
    if (accelerator.modifiers.has(Modifier::Super))
        code |= META;
    return code;
}

}  // namespace quillet::platform::linux_desktop::kde
