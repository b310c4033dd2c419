#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillet::platform::linux_desktop {

// Which characters the spare keys (keycodes without symbols) carry while a job types. Each
// spare key carries two keysyms, the second typed with Shift. Every keymap change costs
// each X client tens of milliseconds of CPU, so symbols stay on their keys from run to run,
// and one change also places the symbols of the text that follows, displacing the symbols
// used longest ago.
class SpareKeyTable {
  public:
    using Symbol = unsigned long;
    static constexpr Symbol NONE = 0;
    static constexpr unsigned LEVELS = 2;

    struct Position {
        std::size_t key;
        unsigned level;
        friend bool operator==(const Position&, const Position&) = default;
    };

    explicit SpareKeyTable(std::size_t key_count) : m_slots(key_count * LEVELS) {}

    [[nodiscard]] std::size_t capacity() const { return m_slots.size(); }
    [[nodiscard]] std::optional<Position> find(Symbol symbol) const;
    [[nodiscard]] Symbol at(std::size_t key, unsigned level) const {
        return m_slots[key * LEVELS + level].symbol;
    }

    // Places every symbol of `now` (at most capacity() distinct ones) without displacing any
    // of them, then as many of `later` as still fit, displacing neither. Returns the keys
    // whose symbols changed, in ascending order; empty when everything was in place.
    std::vector<std::size_t> place(std::span<const Symbol> now, std::span<const Symbol> later);

    // Marks a symbol as just typed.
    void use(Symbol symbol);

    // Keys that carry a symbol, in ascending order.
    [[nodiscard]] std::vector<std::size_t> occupied_keys() const;

    // Empties every key (the caller then gives them back their original, empty state).
    void clear() { m_slots.assign(m_slots.size(), Slot{}); }

  private:
    struct Slot {
        Symbol symbol = NONE;
        std::uint64_t last_use = 0;
    };
    std::vector<Slot> m_slots;  // key × LEVELS + level
    std::uint64_t m_clock = 0;
};

}  // namespace quillet::platform::linux_desktop
