/*
 * Lists the accounts that need a key for the configured recogniser, translator and voice engine,
 * in that order, with the MiniMax voice engine always among them. An unknown configured engine
 * fails the whole call, so no partial list comes back.
 */
#include "parlox/studio/key_slots.hpp"

#include "parlox/mt/registry.hpp"
#include "parlox/stt/registry.hpp"
#include "parlox/tts/registry.hpp"

#include <algorithm>

namespace parlox::studio {

Result<std::vector<KeySlot>> key_slots(const AppConfig& config) {
    std::vector<KeySlot> slots;
    auto add = [&slots](std::string_view engine_id, std::string_view account) {
        slots.push_back({std::string(engine_id), std::string(account)});
    };

    auto recogniser = stt::SttEngineSpec::find(config.stt.provider);
    if (!recogniser)
        return fail("识别引擎未知");
    // A recogniser with a known companion translator is keyed through that companion and its own
    // account is not listed; without one, its own is.
    auto companion =
        recogniser->companion_mt ? mt::MtEngineSpec::find(*recogniser->companion_mt) : std::nullopt;
    if (companion) {
        if (companion->credential_key)
            add(companion->id, *companion->credential_key);
    } else {
        add(recogniser->id, recogniser->credential_key);
    }

    auto translator = mt::MtEngineSpec::find(config.mt.engine);
    if (!translator)
        return fail("翻译引擎未知");
    // The configured translator may be the companion listed above; its id is then in the list
    // already and is not added twice.
    if (translator->credential_key &&
        std::ranges::find(slots, translator->id, &KeySlot::engine_id) == slots.end())
        add(translator->id, *translator->credential_key);

    auto voice = tts::TtsEngineSpec::find(config.tts.engine);
    if (!voice)
        return fail("合成引擎未知");
    add(voice->id, voice->credential_key);
    if (voice->id != tts::minimax_engine_id) {
        auto minimax = tts::TtsEngineSpec::find(tts::minimax_engine_id);
        if (!minimax)
            return fail("MiniMax 合成引擎未知");
        add(minimax->id, minimax->credential_key);
    }
    return slots;
}

} // namespace parlox::studio
