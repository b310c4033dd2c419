/*
 * Lets a coroutine wait for work on the main thread. The coroutine's handler is parked while the
 * task is queued, then completed with true after the task or with false if queuing fails.
 */
#include "app/main_thread_call.h"

#include <memory>

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/parked_handler.h"

namespace quillet::app {

boost::asio::awaitable<bool> run_on_main_and_wait(platform::Shell& shell,
                                                  std::function<void()> task) {
    auto initiate = [&shell, &task](auto handler) {
        // The handler can only be moved, so shared ownership lets both the queued lambda and the
        // failure branch reach it.
        auto parked = std::make_shared<detail::ParkedHandler<bool>>(std::move(handler));
        auto handed = shell.run_on_main([task = std::move(task), parked] {
            task();
            std::move(*parked).complete(true);
        });
        if (handed.is_error())
            std::move(*parked).complete(false);
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                                   void(bool)>(std::move(initiate),
                                                               boost::asio::use_awaitable);
}

}  // namespace quillet::app
