#pragma once

#include <cstdint>

namespace quillet::bench {

// How many times this thread has called operator new so far.
[[nodiscard]] std::uint64_t allocations_on_this_thread();

}  // namespace quillet::bench
