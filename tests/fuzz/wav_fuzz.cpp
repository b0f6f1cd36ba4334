// WAV files given with --wav: whatever the header claims, decoding must stay inside the
// bytes, and an accepted file must describe a stream that can be played.
#include "parlox/audio/wav.hpp"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto source = parlox::WavFileSource::decode(std::span(data, size));
    if (source && (source->sample_rate() == 0 || source->channels() == 0))
        std::abort();
    return 0;
}
