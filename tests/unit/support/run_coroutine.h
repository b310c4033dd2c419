#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace quillet::testing {

// Runs a coroutine on the test thread until it ends; rethrows what escapes it.
template <typename Task>
void run_to_end(Task task) {
    boost::asio::io_context io;
    bool done = false;
    boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr error) {
        if (error)
            std::rethrow_exception(error);
        done = true;
    });
    io.run();
    ASSERT_TRUE(done);
}

}  // namespace quillet::testing
