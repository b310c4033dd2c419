#pragma once

#include <array>
#include <cstddef>
#include <random>

namespace quillet {

// The sources `Source(0)` … `Source(Count - 1)` in turn, starting at `first % Count`.
template <typename Source, std::size_t Count>
[[nodiscard]] constexpr std::array<Source, Count> sources_from(std::size_t first) {
    std::array<Source, Count> order{};
    for (std::size_t i = 0; i < Count; ++i)
        order[i] = static_cast<Source>((first + i) % Count);
    return order;
}

// The order in which a loop looks at several sources that may or may not be ready: each
// pass visits every source once, starting at a random one, so that a source that is always
// ready cannot starve the others.
template <typename Source, std::size_t Count>
class FairOrder {
  public:
    FairOrder() : m_random(std::random_device{}()) {}

    [[nodiscard]] std::array<Source, Count> next_pass() {
        return sources_from<Source, Count>(m_random());
    }

  private:
    std::minstd_rand m_random;
};

}  // namespace quillet
