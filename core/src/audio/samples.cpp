#include "parlox/audio/samples.hpp"

#include <cmath>

namespace parlox {

// Both run on every block of audio: sized once and filled by index, so that the loops
// compile to plain copies instead of a capacity check per byte.
std::vector<std::uint8_t> pcm_to_bytes(std::span<const std::int16_t> samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto bits = static_cast<std::uint16_t>(samples[i]);
        bytes[2 * i] = static_cast<std::uint8_t>(bits & 0xff);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(bits >> 8);
    }
    return bytes;
}

std::vector<std::int16_t> bytes_to_pcm(std::span<const std::uint8_t> bytes) {
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto bits = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        samples[i] = static_cast<std::int16_t>(bits);
    }
    return samples;
}

std::vector<std::int16_t> to_mono(std::span<const std::int16_t> samples, std::uint16_t channels) {
    if (channels < 2)
        return {samples.begin(), samples.end()};
    // An incomplete last frame is dropped: 5 samples in 2 channels give 2 frames.
    std::size_t frames = samples.size() / channels;
    std::vector<std::int16_t> mono;
    mono.reserve(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        // 32 bits are enough even for 65535 channels at -32768, which sum to -2147450880.
        std::int32_t sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel)
            sum += samples[frame * channels + channel];
        // Integer division truncates toward zero, which the down-mix relies on.
        mono.push_back(static_cast<std::int16_t>(sum / static_cast<std::int32_t>(channels)));
    }
    return mono;
}

float rms(std::span<const std::int16_t> samples) {
    if (samples.empty())
        return 0.0f;
    constexpr double scale = 1.0 / 32768.0;
    double sum = 0.0;
    for (auto sample : samples) {
        double value = sample * scale;
        sum += value * value;
    }
    return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

} // namespace parlox
