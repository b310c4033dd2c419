#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"

// The hotkey text ("CmdOrCtrl+Shift+Space") read into modifiers and one main key, with
// no desktop in sight: backends map the result onto their own key codes.
namespace quillet::input {

enum class Modifier : std::uint8_t {
    Shift = 1 << 0,
    Control = 1 << 1,
    Alt = 1 << 2,
    Super = 1 << 3,
};

class Modifiers {
  public:
    constexpr Modifiers() = default;
    constexpr Modifiers(std::initializer_list<Modifier> modifiers) {
        for (auto modifier : modifiers)
            add(modifier);
    }

    constexpr void add(Modifier modifier) { m_bits |= static_cast<std::uint8_t>(modifier); }
    [[nodiscard]] constexpr bool has(Modifier modifier) const {
        return (m_bits & static_cast<std::uint8_t>(modifier)) != 0;
    }
    [[nodiscard]] constexpr bool empty() const { return m_bits == 0; }

    friend constexpr bool operator==(Modifiers, Modifiers) = default;

  private:
    std::uint8_t m_bits = 0;
};

// What "CmdOrCtrl" (and its other spellings) stands for. On Linux it is Control, the key
// the desktop's own shortcuts use; a macOS build would pass Super (the Command key).
enum class PrimaryModifier { Control, Super };

// The main keys, named after the standard keyboard key codes. The letters, digits and
// function keys are contiguous so they can be reached by offset.
enum class Key : std::uint16_t {
    // clang-format off
    KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
    KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
    Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    F13, F14, F15, F16, F17, F18, F19, F20, F21, F22, F23, F24,
    Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    ArrowUp, ArrowDown, ArrowLeft, ArrowRight,
    CapsLock, NumLock, ScrollLock, PrintScreen, Pause, ContextMenu,
    Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Backquote,
    Comma, Period, Slash,
    Numpad0, Numpad1, Numpad2, Numpad3, Numpad4, Numpad5, Numpad6, Numpad7, Numpad8, Numpad9,
    NumpadAdd, NumpadSubtract, NumpadMultiply, NumpadDivide, NumpadDecimal, NumpadEnter,
    NumpadEqual,
    AudioVolumeUp, AudioVolumeDown, AudioVolumeMute,
    MediaPlayPause, MediaStop, MediaTrackNext, MediaTrackPrevious,
    // clang-format on
};

// The key's standard code name, e.g. "KeyA", "Digit1", "Space".
[[nodiscard]] std::string_view key_name(Key key);

struct Accelerator {
    Modifiers modifiers;
    Key key = Key::Space;

    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Reads the notation: parts split at "+", white space around them and letter case
// ignored, modifiers first, then exactly one main key. Errors carry the texts users see
// after "failed to register global shortcut".
[[nodiscard]] ErrorOr<Accelerator> parse_accelerator(
    std::string_view text, PrimaryModifier primary = PrimaryModifier::Control);

// The keycap form shown on pages: "<kbd>⌃ Ctrl</kbd> + <kbd>⇧ Shift</kbd> + <kbd>Space</kbd>".
[[nodiscard]] std::string hotkey_display_html(std::string_view text,
                                              PrimaryModifier primary = PrimaryModifier::Control);

}  // namespace quillet::input
