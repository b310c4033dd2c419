#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/parked_handler.h"

namespace quillet {

namespace detail {

// Emptied list nodes kept for reuse, so that a steady stream of sends allocates no
// nodes at all (the audio callback may allocate only its chunk).
inline constexpr std::size_t SPARE_NODES = 64;

template <typename T>
struct ChannelState {
    std::mutex mutex;
    std::list<T> items;
    std::list<T> spare;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::optional<ParkedHandler<boost::system::error_code>> waiter;
    std::uint64_t waiter_id = 0;
};

}  // namespace detail

template <typename T>
class UnboundedReceiver;

// Sending half of an unbounded multi-producer, single-consumer channel. Copies are
// further senders; the channel closes when the last one is gone. Sending never blocks;
// it reuses a node the receiver has emptied, or allocates one outside the lock.
template <typename T>
class UnboundedSender {
public:
    UnboundedSender(const UnboundedSender& other) : m_state(other.m_state) { add_sender(); }
    UnboundedSender(UnboundedSender&& other) noexcept = default;
    UnboundedSender& operator=(const UnboundedSender& other) {
        if (this != &other) {
            release();
            m_state = other.m_state;
            add_sender();
        }
        return *this;
    }
    UnboundedSender& operator=(UnboundedSender&& other) noexcept {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~UnboundedSender() { release(); }

    // False (and the item dropped) when the receiver is gone.
    bool send(T item) {
        if (!m_state)
            return false;
        std::list<T> node;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->spare.empty())
                node.splice(node.end(), m_state->spare, m_state->spare.begin());
        }
        if (node.empty())
            node.push_back(std::move(item));
        else
            node.front() = std::move(item);
        std::optional<detail::ParkedHandler<boost::system::error_code>> waiter;
        {
            std::lock_guard lock(m_state->mutex);
            if (!m_state->receiver_alive)
                return false;
            m_state->items.splice(m_state->items.end(), node);
            waiter.swap(m_state->waiter);
        }
        if (waiter)
            std::move(*waiter).complete({});
        return true;
    }

    // Drops this sender now (as its destruction would).
    void close() { release(); }

private:
    friend class UnboundedReceiver<T>;
    template <typename U>
    friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> make_unbounded_channel();

    explicit UnboundedSender(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    void add_sender() {
        if (m_state) {
            std::lock_guard lock(m_state->mutex);
            ++m_state->senders;
        }
    }

    void release() {
        if (!m_state)
            return;
        std::optional<detail::ParkedHandler<boost::system::error_code>> waiter;
        {
            std::lock_guard lock(m_state->mutex);
            if (--m_state->senders == 0)
                waiter.swap(m_state->waiter);
        }
        if (waiter)
            std::move(*waiter).complete({});
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

// Receiving half. Waiting is level-triggered: `wait_ready` completes while an item is
// queued or every sender is gone, and takes nothing, so it can be raced against timers
// (a cancelled or discarded wait loses no item); `try_receive` then takes the item.
template <typename T>
class UnboundedReceiver {
public:
    UnboundedReceiver(UnboundedReceiver&&) noexcept = default;
    UnboundedReceiver& operator=(UnboundedReceiver&& other) noexcept {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    UnboundedReceiver(const UnboundedReceiver&) = delete;
    UnboundedReceiver& operator=(const UnboundedReceiver&) = delete;
    ~UnboundedReceiver() { release(); }

    // The next item, or nothing when the queue is empty right now.
    std::optional<T> try_receive() {
        std::list<T> node;
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->items.empty())
                return std::nullopt;
            node.splice(node.end(), m_state->items, m_state->items.begin());
        }
        std::optional<T> item(std::move(node.front()));
        if constexpr (std::is_default_constructible_v<T>) {
            // Reset so the kept node holds no memory of the item (an emptied vector).
            node.front() = T{};
            std::lock_guard lock(m_state->mutex);
            if (m_state->spare.size() < detail::SPARE_NODES)
                m_state->spare.splice(m_state->spare.end(), node);
        }
        return item;
    }

    // True once every sender is gone and nothing is left to take.
    [[nodiscard]] bool is_finished() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->senders == 0 && m_state->items.empty();
    }

    template <typename CompletionToken = boost::asio::use_awaitable_t<>>
    auto wait_ready(CompletionToken&& token = {}) {
        return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code)>(
            [state = m_state](auto handler) {
                std::unique_lock lock(state->mutex);
                if (!state->items.empty() || state->senders == 0) {
                    lock.unlock();
                    detail::ParkedHandler<boost::system::error_code>(std::move(handler)).complete({});
                    return;
                }
                const std::uint64_t id = ++state->waiter_id;
                detail::ParkedHandler<boost::system::error_code> parked(std::move(handler));
                parked.on_cancel([weak = std::weak_ptr(state), id] {
                    auto locked = weak.lock();
                    if (!locked)
                        return;
                    std::optional<detail::ParkedHandler<boost::system::error_code>> waiter;
                    {
                        std::lock_guard inner(locked->mutex);
                        if (locked->waiter && locked->waiter_id == id)
                            waiter.swap(locked->waiter);
                    }
                    if (waiter)
                        std::move(*waiter).complete(boost::asio::error::operation_aborted);
                });
                state->waiter.emplace(std::move(parked));
            },
            token);
    }

    // The next item; nothing once every sender is gone and the queue is drained.
    boost::asio::awaitable<std::optional<T>> receive() {
        for (;;) {
            if (auto item = try_receive())
                co_return item;
            if (is_finished())
                co_return std::nullopt;
            co_await wait_ready();
        }
    }

private:
    template <typename U>
    friend std::pair<UnboundedSender<U>, UnboundedReceiver<U>> make_unbounded_channel();

    explicit UnboundedReceiver(std::shared_ptr<detail::ChannelState<T>> state) : m_state(std::move(state)) {}

    void release() {
        if (!m_state)
            return;
        std::list<T> dropped;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_alive = false;
            dropped.swap(m_state->items);
        }
        m_state.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> m_state;
};

template <typename T>
std::pair<UnboundedSender<T>, UnboundedReceiver<T>> make_unbounded_channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    return {UnboundedSender<T>(state), UnboundedReceiver<T>(state)};
}

}  // namespace quillet
