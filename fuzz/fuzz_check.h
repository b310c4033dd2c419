#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// What every fuzz target shares: the input as text, and invariants that count as findings
// (an abort, which libFuzzer and the replay both report with the input that broke it).
namespace quillet::fuzz {

[[noreturn]] inline void invariant_broken(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

[[nodiscard]] inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quillet::fuzz

#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : ::quillet::fuzz::invariant_broken(#condition, __FILE__, __LINE__))
