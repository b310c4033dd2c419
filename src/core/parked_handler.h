#pragma once

#include <utility>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

namespace quillet::detail {

// The handler of a suspended asynchronous wait, kept with the executor it resumes on.
// Holding it keeps that executor's run loop from running out of work, so a wait that
// another thread completes later is never abandoned.
template <typename... Args>
class ParkedHandler {
public:
    template <typename Handler>
    explicit ParkedHandler(Handler&& handler)
        : m_executor(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                         boost::asio::execution::outstanding_work.tracked)),
          m_handler(std::forward<Handler>(handler)) {}

    // Runs `cancel` when the waiter's operation is cancelled (for example when it loses
    // a race against a timer). The erased handler's own slot is used because erasing
    // the handler takes over the original slot.
    template <typename Function>
    void on_cancel(Function cancel) {
        auto slot = m_handler.get_cancellation_slot();
        if (slot.is_connected())
            slot.assign([cancel = std::move(cancel)](boost::asio::cancellation_type) mutable { cancel(); });
    }

    // Resumes the waiter on its own executor, never inline.
    void complete(Args... args) && {
        auto executor = std::move(m_executor);
        boost::asio::post(executor, [handler = std::move(m_handler), ... args = std::move(args)]() mutable {
            std::move(handler)(std::move(args)...);
        });
    }

private:
    boost::asio::any_io_executor m_executor;
    boost::asio::any_completion_handler<void(Args...)> m_handler;
};

}  // namespace quillet::detail
