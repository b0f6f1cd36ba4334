// The audio pipe's frame header: a reader must take any header without reading past them,
// and a frame the program encodes must read back as what was encoded.
#include "parlox/audio/obs_pipe.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parlox;
    auto header = decode_obs_frame_header(std::span(data, size));
    if (header.has_value() != (size >= obs_frame_header_size))
        std::abort();

    std::vector<std::int16_t> samples(size / 2);
    if (!samples.empty())
        std::memcpy(samples.data(), data, samples.size() * 2);
    auto rate =
        size >= 4 ? std::uint32_t{data[0]} << 16 | std::uint32_t{data[1]} << 8 | data[2] : 16000;
    auto frame = encode_obs_frame(rate, ObsFrameKind::Audio, samples);
    auto decoded = decode_obs_frame_header(frame);
    if (!decoded || decoded->sample_rate != rate ||
        decoded->payload_length != frame.size() - obs_frame_header_size ||
        decoded->payload_length != samples.size() * 2)
        std::abort();
    return 0;
}
