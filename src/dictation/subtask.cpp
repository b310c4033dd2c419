#include "dictation/subtask.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/strand.h"

namespace quillet::dictation {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// Owned by the Subtask and by the task's completion handler, whichever lasts longer.
struct Subtask::Shared {
    explicit Shared(const asio::any_io_executor& executor) : strand(net::strand_for(executor)) {}

    net::Strand strand;
    // co_spawn keeps the task's own cancellation state inside this signal's slot.
    asio::cancellation_signal cancel;
};

Subtask::Subtask(const asio::any_io_executor& executor, asio::awaitable<void> task)
    : m_shared(std::make_shared<Shared>(executor)), m_done(make_stop_signal()) {
    asio::co_spawn(
        m_shared->strand, std::move(task),
        asio::bind_cancellation_slot(
            m_shared->cancel.slot(),
            [shared = m_shared, finished = std::move(m_done.first)](std::exception_ptr) mutable {
                // A cancelled task ends by an exception; either way it is over.
                finished.send(true);
                // This runs inside the task's last step on the strand, which still touches
                // the slot; the signal goes only after that step.
                const net::Strand strand = shared->strand;
                asio::post(strand, [shared = std::move(shared)] {});
            }));
}

asio::awaitable<bool> Subtask::finish_within(std::chrono::milliseconds limit) {
    auto& done = m_done.second;
    if (!done.value() && !done.is_closed()) {
        asio::steady_timer timer(co_await asio::this_coro::executor, limit);
        co_await (done.wait_unseen() || timer.async_wait(asio::use_awaitable));
    }
    if (done.value() || done.is_closed())
        co_return true;
    // On the task's strand: a signal is not safe to emit beside the task it cancels.
    asio::dispatch(m_shared->strand,
                   [shared = m_shared] { shared->cancel.emit(asio::cancellation_type::terminal); });
    co_return false;
}

}  // namespace quillet::dictation
