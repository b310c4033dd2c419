#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/parked_handler.h"

namespace quillet {

namespace detail {

struct StopState {
    struct Waiter {
        std::uint64_t id;
        ParkedHandler<boost::system::error_code> handler;
    };

    std::mutex mutex;
    bool value = false;
    std::uint64_t version = 0;
    std::size_t senders = 0;
    std::size_t receivers = 0;
    std::vector<Waiter> waiters;
    std::uint64_t next_waiter_id = 0;

    [[nodiscard]] bool closed() const { return senders == 0; }
    // Called with the mutex held; the caller completes the returned waiters after unlocking.
    std::vector<Waiter> take_waiters() { return std::exchange(waiters, {}); }
};

inline void complete_all(std::vector<StopState::Waiter> waiters) {
    for (auto& waiter : waiters)
        std::move(waiter.handler).complete({});
}

}  // namespace detail

class StopSender;

// Listening half of a session's stop signal. Copies are further listeners.
class StopReceiver {
public:
    StopReceiver(const StopReceiver& other);
    StopReceiver(StopReceiver&& other) noexcept;
    StopReceiver& operator=(StopReceiver other) noexcept;
    ~StopReceiver();

    [[nodiscard]] bool value() const;
    // True once the last sender is gone.
    [[nodiscard]] bool is_closed() const;
    // True when the value was sent since this receiver last looked.
    [[nodiscard]] bool has_changed() const;
    // The current value, marked as seen.
    bool borrow_and_update();

    // Waits for the next send (true) or for the last sender to go (false). A change that
    // happened before the call and was not yet seen completes at once. When racing this
    // against timers, check `value()`/`is_closed()` at every round: a discarded completion
    // has already marked its change as seen.
    boost::asio::awaitable<bool> changed();

    // The raw wait, for composing with other operations: completes while the value
    // differs from what this receiver has seen or the signal is closed; marks nothing.
    template <typename CompletionToken = boost::asio::use_awaitable_t<>>
    auto wait_unseen(CompletionToken&& token = {}) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
            [state = m_state, seen = m_seen_version](auto handler) {
                std::unique_lock lock(state->mutex);
                if (state->version != seen || state->closed()) {
                    lock.unlock();
                    detail::ParkedHandler<boost::system::error_code>(std::move(handler)).complete({});
                    return;
                }
                const std::uint64_t id = ++state->next_waiter_id;
                detail::ParkedHandler<boost::system::error_code> parked(std::move(handler));
                parked.on_cancel([weak = std::weak_ptr(state), id] { cancel_waiter(weak, id); });
                state->waiters.push_back({id, std::move(parked)});
            },
            token);
    }

private:
    friend class StopSender;
    friend std::pair<StopSender, StopReceiver> make_stop_signal();

    explicit StopReceiver(std::shared_ptr<detail::StopState> state);
    static void cancel_waiter(const std::weak_ptr<detail::StopState>& weak, std::uint64_t id);

    std::shared_ptr<detail::StopState> m_state;
    std::uint64_t m_seen_version = 0;
};

// Sending half. Copies are further senders; when the last one goes the signal closes,
// which wakes every waiting receiver.
class StopSender {
public:
    StopSender(const StopSender& other);
    StopSender(StopSender&& other) noexcept;
    StopSender& operator=(StopSender other) noexcept;
    ~StopSender();

    // Sets the value and wakes every waiting receiver.
    void send(bool value);
    // Sends only while at least one receiver listens; tells whether it sent.
    bool send_if_listened(bool value);

    [[nodiscard]] bool value() const;
    [[nodiscard]] std::size_t receiver_count() const;
    [[nodiscard]] std::size_t sender_count() const;
    // A fresh receiver for the time of a wait; it has seen the current value.
    [[nodiscard]] StopReceiver subscribe() const;

private:
    friend std::pair<StopSender, StopReceiver> make_stop_signal();
    explicit StopSender(std::shared_ptr<detail::StopState> state);
    void release();

    std::shared_ptr<detail::StopState> m_state;
};

// A new signal holding false, with one sender and one receiver.
[[nodiscard]] std::pair<StopSender, StopReceiver> make_stop_signal();

}  // namespace quillet
