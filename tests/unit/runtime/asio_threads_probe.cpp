// Standard headers first, Boost after: the order that once made Asio pick POSIX threads here
// and Win32 threads elsewhere in the same program.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/detail/mutex.hpp>
#include <boost/asio/detail/thread.hpp>

#include <string_view>
#include <typeinfo>

namespace parlox::test {

std::string_view asio_thread_type_after_std_headers() {
    return typeid(boost::asio::detail::thread).name();
}

std::string_view asio_mutex_type_after_std_headers() {
    return typeid(boost::asio::detail::mutex).name();
}

} // namespace parlox::test
