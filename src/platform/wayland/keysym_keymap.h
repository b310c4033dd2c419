#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillet::platform::wayland {

// The keysym that types a character whatever the user's layout: its own Unicode keysym
// (named Latin-1 keysyms below U+0100), Tab and Return for tabs and line breaks; nothing for
// control characters, which no key inserts.
[[nodiscard]] std::optional<std::uint32_t> keysym_for(char32_t c);

// A keymap in XKB's text format v1 with one single-level key per keysym: keysyms[i] sits on
// XKB keycode i + 9 (evdev code i + 1). Self-contained (no includes), so every client compiles
// it quickly and identically whatever XKB data it has.
[[nodiscard]] std::string keysym_keymap(std::span<const std::uint32_t> keysyms);

// How many keysyms one keymap holds: XKB keycodes 9 to 255, the range every client accepts.
inline constexpr std::size_t KEYMAP_CAPACITY = 255 - 9 + 1;

}  // namespace quillet::platform::wayland
