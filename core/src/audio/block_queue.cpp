#include "parlox/audio/block_queue.hpp"

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace parlox {

// A channel of capacity one holds at most one pending ring. Completions are posted to the
// waiting task's own executor, never run on the ringing thread.
struct Doorbell::Channel {
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code)> bell{
        boost::asio::system_executor{}, 1};
};

Doorbell::Doorbell() : m_channel(std::make_unique<Channel>()) {}

Doorbell::~Doorbell() = default;

void Doorbell::ring() {
    // A full channel already holds a ring; nothing more to do.
    (void)m_channel->bell.try_send(boost::system::error_code{});
}

Task<void> Doorbell::wait() {
    co_await m_channel->bell.async_receive(boost::asio::use_awaitable);
}

} // namespace parlox
