#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/strand.hpp>

namespace quillet::net {

using Strand = boost::asio::strand<boost::asio::any_io_executor>;

// The executor itself when it already is such a strand, else a new strand on it, so that
// nested users share one strand instead of stacking strands on strands.
[[nodiscard]] inline Strand strand_for(const boost::asio::any_io_executor& executor) {
    if (const auto* strand = executor.target<Strand>())
        return *strand;
    return boost::asio::make_strand(executor);
}

}  // namespace quillet::net
