#include "parlox/stt/registry.hpp"

#include <algorithm>
#include <array>

namespace parlox {

namespace {

constexpr std::array<SttEngineSpec, 2> engines{{
    {"fun-asr", "Fun-ASR Realtime（阿里云百炼）", "ZMV/stt/fun-asr/api_key",
     "首字百毫秒级；30 语种含 vi；支持热词与上下文增强；只做转写，译文走独立 MT", "qwen-mt-plus",
     true},
    {"soniox", "Soniox STT RT v6", "ZMV/soniox/api_key",
     "识别与翻译同一条流；60+ 语种；保留作国际版与降级链末位", std::nullopt, false},
}};

} // namespace

std::span<const SttEngineSpec> stt_engines() {
    return engines;
}

std::optional<SttEngineSpec> SttEngineSpec::find(std::string_view id) {
    auto found = std::ranges::find(engines, id, &SttEngineSpec::id);
    if (found == engines.end())
        return std::nullopt;
    return *found;
}

} // namespace parlox
