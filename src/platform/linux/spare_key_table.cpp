/*
 * Keeps symbols in a flat array of slots, LEVELS per key, and picks the slot to reuse when a new
 * symbol needs a place. place() asks find() first, so a symbol already present stays where it is.
 * It shares m_clock with use(): each placement or typing takes the next tick, so a larger last_use
 * means more recent.
 */
#include "platform/linux/spare_key_table.h"

#include <algorithm>
#include <set>

namespace quillet::platform::linux_desktop {

// Slot 5 is key 2, level 1.
std::optional<SpareKeyTable::Position> SpareKeyTable::find(Symbol symbol) const {
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        if (m_slots[i].symbol == symbol)
            return Position{i / LEVELS, static_cast<unsigned>(i % LEVELS)};
    }
    return std::nullopt;
}

std::vector<std::size_t> SpareKeyTable::place(std::span<const Symbol> now,
                                              std::span<const Symbol> later) {
    // While `now` is placed only its own symbols are safe; `later` may not displace either.
    std::set<Symbol> wanted(now.begin(), now.end());
    std::set<std::size_t> changed;
    auto place_one = [&](Symbol symbol) {
        if (symbol == NONE || find(symbol))
            return true;
        // An empty slot first, else the one used longest ago that nobody wants now.
        Slot* chosen = nullptr;
        for (Slot& slot : m_slots) {
            if (slot.symbol != NONE && wanted.contains(slot.symbol))
                continue;
            // An empty slot beats an occupied one; between equals the smaller last_use wins. With
            // slots used at 7, empty, used at 3, the second is chosen.
            if (!chosen || (slot.symbol == NONE && chosen->symbol != NONE) ||
                ((slot.symbol == NONE) == (chosen->symbol == NONE) &&
                 slot.last_use < chosen->last_use))
                chosen = &slot;
        }
        if (!chosen)
            return false;
        chosen->symbol = symbol;
        chosen->last_use = ++m_clock;
        changed.insert(static_cast<std::size_t>(chosen - m_slots.data()) / LEVELS);
        return true;
    };
    for (Symbol symbol : now)
        place_one(symbol);
    // Widened only now, so that `now` could still displace symbols that only `later` wants.
    wanted.insert(later.begin(), later.end());
    for (Symbol symbol : later) {
        if (!place_one(symbol))
            break;
    }
    return {changed.begin(), changed.end()};
}

void SpareKeyTable::use(Symbol symbol) {
    for (Slot& slot : m_slots) {
        if (slot.symbol == symbol)
            slot.last_use = ++m_clock;
    }
}

std::vector<std::size_t> SpareKeyTable::occupied_keys() const {
    std::vector<std::size_t> keys;
    for (std::size_t i = 0; i < m_slots.size(); ++i) {
        // A key's levels are neighbours, so comparing with the last entry is enough to list it
        // once.
        if (m_slots[i].symbol != NONE && (keys.empty() || keys.back() != i / LEVELS))
            keys.push_back(i / LEVELS);
    }
    return keys;
}

}  // namespace quillet::platform::linux_desktop
