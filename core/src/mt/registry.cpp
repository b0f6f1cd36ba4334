#include "parlox/mt/registry.hpp"

#include <algorithm>
#include <array>

namespace parlox {

namespace {

constexpr std::array<MtEngineSpec, 5> engines{{
    {"qwen-mt-plus", "Qwen-MT-Plus（阿里云百炼）",
     "专用翻译模型；92 语种；官方价 $0.259/$0.775 每百万 token", "ZMV/mt/qwen-mt-plus/api_key",
     MtEngineKind::Model},
    {"qwen-mt-turbo", "Qwen-MT-Turbo（阿里云百炼）", "专用翻译模型快速档；延迟更低",
     "ZMV/mt/qwen-mt-turbo/api_key", MtEngineKind::Model},
    {"volc-translate", "豆包翻译 Doubao-Seed-Translation（火山方舟）",
     "专用翻译模型；28+ 语种；官方价 ¥1.20/¥3.60 每百万 token", "ZMV/mt/volc-translate/api_key",
     MtEngineKind::Model},
    {"deepl", "DeepL（传统 NMT，降级链中间档）",
     "越南语 2025-06-24 上线；$25–27.50/M 字符；glossary 需账号预注册，术语走哨兵机制",
     "ZMV/mt/deepl/api_key", MtEngineKind::Nmt},
    {"soniox-fused", "Soniox 融合模式（保底兜底）",
     "识别与翻译融合在一条流里；延迟最低，但质量不可测、不可选", std::nullopt, MtEngineKind::Fused},
}};

} // namespace

std::span<const MtEngineSpec> mt_engines() {
    return engines;
}

std::optional<MtEngineSpec> MtEngineSpec::find(std::string_view id) {
    auto found = std::ranges::find(engines, id, &MtEngineSpec::id);
    if (found == engines.end()) {
        return std::nullopt;
    }
    return *found;
}

} // namespace parlox
