/*
 * Carries a boolean from senders to receivers through one shared, mutex-guarded state that also
 * counts both sides. Each send bumps a version, and a receiver compares it with the version it
 * last saw, so a change is noticed even if nobody was waiting at the time. Senders take the parked
 * waiters out under the lock and complete them after unlocking, because a woken receiver locks the
 * same mutex. A moved-from half holds no state and may only be destroyed or assigned to.
 */
#include "core/stop_signal.h"

namespace quillet {

// Starts at the current version, so earlier sends count as seen: created at version 3, it waits
// for version 4.
StopReceiver::StopReceiver(std::shared_ptr<detail::StopState> state) : m_state(std::move(state)) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->receivers;
    m_seen_version = m_state->version;
}

// The copy inherits the seen version, so a send the original has not looked at is unseen for both.
StopReceiver::StopReceiver(const StopReceiver& other)
    : m_state(other.m_state), m_seen_version(other.m_seen_version) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->receivers;
}

// The count stays as it is: the registration moves along, and the source's null state makes its
// destructor skip the decrement.
StopReceiver::StopReceiver(StopReceiver&& other) noexcept
    : m_state(std::move(other.m_state)), m_seen_version(other.m_seen_version) {}

StopReceiver& StopReceiver::operator=(StopReceiver other) noexcept {
    std::swap(m_state, other.m_state);
    std::swap(m_seen_version, other.m_seen_version);
    return *this;
}

StopReceiver::~StopReceiver() {
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    --m_state->receivers;
}

bool StopReceiver::value() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->value;
}

bool StopReceiver::is_closed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->closed();
}

bool StopReceiver::has_changed() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->version != m_seen_version;
}

bool StopReceiver::borrow_and_update() {
    std::lock_guard lock(m_state->mutex);
    m_seen_version = m_state->version;
    return m_state->value;
}

// Several sends before the call collapse into one true, since only the latest version is compared.
// If the last sender goes after an unseen send, this returns true first and false on the next
// call.
boost::asio::awaitable<bool> StopReceiver::changed() {
    co_await wait_unseen();
    std::lock_guard lock(m_state->mutex);
    const bool changed = m_state->version != m_seen_version;
    m_seen_version = m_state->version;
    co_return changed;
}

// Finding no entry is normal: a send or the closing may already have taken the waiter and
// completes it itself. Removal under the lock decides which side gets the handler.
void StopReceiver::cancel_waiter(const std::weak_ptr<detail::StopState>& weak, std::uint64_t id) {
    auto state = weak.lock();
    if (!state)
        return;
    std::optional<detail::ParkedHandler<boost::system::error_code>> cancelled;
    {
        std::lock_guard lock(state->mutex);
        for (auto it = state->waiters.begin(); it != state->waiters.end(); ++it) {
            if (it->id == id) {
                cancelled.emplace(std::move(it->handler));
                state->waiters.erase(it);
                break;
            }
        }
    }
    if (cancelled)
        std::move(*cancelled).complete(boost::asio::error::operation_aborted);
}

StopSender::StopSender(std::shared_ptr<detail::StopState> state) : m_state(std::move(state)) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->senders;
}

StopSender::StopSender(const StopSender& other) : StopSender(other.m_state) {}

StopSender::StopSender(StopSender&& other) noexcept : m_state(std::move(other.m_state)) {}

StopSender& StopSender::operator=(StopSender other) noexcept {
    std::swap(m_state, other.m_state);
    return *this;
}

StopSender::~StopSender() {
    release();
}

void StopSender::release() {
    if (!m_state)
        return;
    std::vector<detail::StopState::Waiter> woken;
    {
        std::lock_guard lock(m_state->mutex);
        if (--m_state->senders == 0)
            woken = m_state->take_waiters();
    }
    detail::complete_all(std::move(woken));
    m_state.reset();
}

void StopSender::send(bool value) {
    std::vector<detail::StopState::Waiter> woken;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->value = value;
        // Grows even when the value is unchanged, so a repeated send still wakes receivers.
        ++m_state->version;
        woken = m_state->take_waiters();
    }
    detail::complete_all(std::move(woken));
}

bool StopSender::send_if_listened(bool value) {
    std::vector<detail::StopState::Waiter> woken;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->receivers == 0)
            return false;
        m_state->value = value;
        ++m_state->version;
        woken = m_state->take_waiters();
    }
    detail::complete_all(std::move(woken));
    return true;
}

bool StopSender::value() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->value;
}

std::size_t StopSender::receiver_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->receivers;
}

std::size_t StopSender::sender_count() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->senders;
}

StopReceiver StopSender::subscribe() const {
    return StopReceiver(m_state);
}

std::pair<StopSender, StopReceiver> make_stop_signal() {
    auto state = std::make_shared<detail::StopState>();
    return {StopSender(state), StopReceiver(state)};
}

}  // namespace quillet
