/*
 * Discards audio: write and close succeed at once, doing nothing.
 */
#include "parlox/audio/null_sink.hpp"

namespace parlox {

Task<Status> NullSink::write(std::span<const std::int16_t>) {
    co_return Status{};
}

Task<Status> NullSink::close() {
    co_return Status{};
}

} // namespace parlox
