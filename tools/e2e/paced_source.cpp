#include "paced_source.hpp"

#include "parlox/runtime/time.hpp"

namespace parlox::e2e {

PacedSource::PacedSource(std::unique_ptr<AudioSource> inner) : m_inner(std::move(inner)) {}

Task<std::optional<std::vector<std::uint8_t>>> PacedSource::next_block() {
    const auto now = std::chrono::steady_clock::now();
    if (!m_started) {
        m_started = now;
    }
    // A block is due once the audio before it has been played out.
    const auto due =
        *m_started + std::chrono::microseconds(m_frames_out * 1'000'000 / sample_rate());
    if (due > now) {
        co_await sleep_for(due - now);
    }
    auto block = co_await m_inner->next_block();
    if (block) {
        m_frames_out += block->size() / (2U * std::max<std::uint16_t>(channels(), 1));
    }
    co_return block;
}

} // namespace parlox::e2e
