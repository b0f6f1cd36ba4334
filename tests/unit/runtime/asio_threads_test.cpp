// Boost first, before any standard header.
#include <boost/asio/detail/mutex.hpp>
#include <boost/asio/detail/thread.hpp>

#include <gtest/gtest.h>

#include <string_view>
#include <typeinfo>

namespace parlox::test {

std::string_view asio_thread_type_after_std_headers();
std::string_view asio_mutex_type_after_std_headers();

namespace {

// Asio chooses its thread and mutex types when its configuration header is first read, by
// what was included before. Files that chose differently would share one copy of Asio's
// inline code built for the other choice: a thread made as one kind is joined and closed
// as the other.
TEST(AsioThreads, EveryFileChoosesTheSameThreadsAndMutexes) {
    EXPECT_EQ(asio_thread_type_after_std_headers(),
              std::string_view(typeid(boost::asio::detail::thread).name()));
    EXPECT_EQ(asio_mutex_type_after_std_headers(),
              std::string_view(typeid(boost::asio::detail::mutex).name()));
}

} // namespace
} // namespace parlox::test
