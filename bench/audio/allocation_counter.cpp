#include "allocation_counter.h"

#include <cstdlib>
#include <new>

// Replaces the global allocation functions of the benchmark program to count calls.
namespace {
thread_local std::uint64_t g_allocations = 0;
}

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

namespace quillet::bench {

std::uint64_t allocations_on_this_thread() {
    return g_allocations;
}

}  // namespace quillet::bench
