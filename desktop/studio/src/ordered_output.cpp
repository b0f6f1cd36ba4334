/*
 * The first write waits for all predecessors before it reaches the sink; later writes find the
 * list empty and pass straight through.
 */
#include "parlox/studio/ordered_output.hpp"

namespace parlox::studio {

Task<Status> OrderedOutput::write(std::span<const std::int16_t> samples) {
    auto predecessors = std::move(m_predecessors);
    m_predecessors.clear();
    for (const auto& predecessor : predecessors)
        co_await predecessor.wait();
    co_return co_await m_sink->write(samples);
}

} // namespace parlox::studio
