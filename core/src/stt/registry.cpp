/*
 * Holds the table of speech engines and creates a session from an engine id. engines() exposes the
 * whole table, SttEngineSpec::find() looks up one row, and build() checks the id and the key
 * before calling the row's factory, which fits the common arguments to that engine's class. The
 * session comes back unconnected, so the caller still has to call connect().
 */
#include "parlox/stt/registry.hpp"

#include "parlox/config/credentials.hpp"
#include "parlox/stt/fun_asr.hpp"
#include "parlox/stt/soniox.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace parlox::stt {

namespace {

// The values are matched to the fields of SttEngineSpec by position, and the array size is written
// out, so a third engine needs a 3 there.
constexpr std::array<SttEngineSpec, 2> table{{
    {"fun-asr", "Fun-ASR Realtime（阿里云百炼）", accounts::fun_asr,
     "首字百毫秒级；30 语种含 vi；支持热词与上下文增强；只做转写，译文走独立 MT", "qwen-mt-plus",
     true,
     [](std::string api_key, SttConfig config, Glossary glossary,
        Endpoint endpoint) -> std::unique_ptr<SttSession> {
         return std::make_unique<FunAsrSession>(std::move(api_key), std::move(config),
                                                std::move(glossary),
                                                FunAsrOptions{.endpoint = std::move(endpoint)});
     }},
    {"soniox", "Soniox STT RT v6", accounts::soniox,
     "识别与翻译同一条流；60+ 语种；保留作国际版与降级链末位", std::nullopt, false,
     // The glossary reaches Soniox through the config's own list.
     [](std::string api_key, SttConfig config, Glossary,
        Endpoint endpoint) -> std::unique_ptr<SttSession> {
         return std::make_unique<SonioxSession>(std::move(api_key), SonioxConfig::from(config),
                                                SonioxOptions{.endpoint = std::move(endpoint)});
     }},
}};

} // namespace

// The span views a table with static storage, so it stays valid for the whole run.
std::span<const SttEngineSpec> engines() {
    return table;
}

// The id must match exactly, including case. The row is returned as a copy.
std::optional<SttEngineSpec> SttEngineSpec::find(std::string_view id) {
    auto found = std::ranges::find(table, id, &SttEngineSpec::id);
    if (found == table.end())
        return std::nullopt;
    return *found;
}

Result<std::unique_ptr<SttSession>> build(std::string_view engine_id, std::string_view api_key,
                                          SttConfig config, Glossary glossary, Endpoint endpoint) {
    auto spec = SttEngineSpec::find(engine_id);
    if (!spec)
        return fail(fmt::format("未注册的 STT 引擎：{}", engine_id));
    if (is_blank(api_key))
        return fail(CredentialError::missing(std::string(engine_id)).message());
    // The key goes on untrimmed: what the user stored is what the service gets.
    return spec->make(std::string(api_key), std::move(config), std::move(glossary),
                      std::move(endpoint));
}

} // namespace parlox::stt
