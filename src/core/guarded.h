#pragma once

#include <mutex>
#include <utility>

namespace quillet {

// A value shared between threads behind its own mutex, which is held only to copy,
// replace or take the value, never across a wait.
template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    [[nodiscard]] T get() const {
        std::lock_guard lock(m_mutex);
        return m_value;
    }
    void set(T value) {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    // Replaces the value and returns the previous one.
    T exchange(T value) {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_value, std::move(value));
    }
    // Runs a short function on the value under the lock.
    template <typename Function>
    auto with(Function&& function) {
        std::lock_guard lock(m_mutex);
        return std::forward<Function>(function)(m_value);
    }

private:
    mutable std::mutex m_mutex;
    T m_value{};
};

}  // namespace quillet
