/*
 * Turns the configuration and the stored keys into what a MiniMax connection needs: a key, a
 * checked host, an HTTP base address for the voice account, or a ready-made speech session. Both
 * the account address and the session go through provider_host(), so a host outside the official
 * list stops either one before any connection is made.
 */
#include "parlox/voice/minimax.hpp"

#include "parlox/tts/registry.hpp"
#include "parlox/voices/voice_manager.hpp"

#include <algorithm>
#include <array>

namespace parlox::voice {

namespace {

constexpr std::string_view speech_entry = "minimax-speech";
constexpr std::string_view clone_entry = "minimax-clone";
constexpr std::string_view host_extra = "host";

// Sources are listed in order of preference. The two tables are the reverse of each other, so a
// single saved key can serve both purposes.
constexpr std::array<KeySource, 2> speech_sources{{
    {speech_entry, accounts::minimax},
    {clone_entry, accounts::minimax_clone},
}};

constexpr std::array<KeySource, 2> clone_sources{{
    {clone_entry, accounts::minimax_clone},
    {speech_entry, accounts::minimax},
}};

} // namespace

Result<ApiKey> credential(const AppConfig& config, KeyProvider& keys, Purpose purpose) {
    auto found =
        find_api_key(config, purpose == Purpose::Clone ? clone_sources : speech_sources, keys);
    // There are two layers here: an outer error is a failed lookup, while an empty inner value
    // means that no source had a key.
    if (!found)
        return fail(std::move(found.error()));
    if (*found)
        return std::move(**found);
    return fail(purpose == Purpose::Clone ? "请先保存 MiniMax 按量付费 API Key"
                                          : "请先保存 MiniMax 合成 API Key");
}

Result<std::string> provider_host(const AppConfig& config) {
    auto host = config.extra(speech_entry, host_extra);
    if (!host)
        return std::string(voices::main_mainland_host);
    if (std::ranges::find(voices::official_hosts(), *host) == voices::official_hosts().end())
        return fail("MiniMax host 必须是官方 API 域名");
    return *host;
}

Result<std::string> account_base_url(const AppConfig& config) {
    auto host = provider_host(config);
    if (!host)
        return host;
    // The host has already been checked at this point, so a bad "host" extra fails even when an
    // endpoint would replace it.
    auto endpoint = endpoint_override(config, speech_entry);
    if (!endpoint)
        return "https://" + *host;
    // The account's HTTP service sits beside the speech socket.
    if (endpoint->starts_with("ws://"))
        return "http://" + endpoint->substr(5);
    if (endpoint->starts_with("wss://"))
        return "https://" + endpoint->substr(6);
    return *endpoint;
}

Result<std::unique_ptr<tts::TtsSession>> speech_session(const AppConfig& config, KeyProvider& keys,
                                                        std::string_view voice,
                                                        std::string language) {
    auto provider_voice = provider_id(voice);
    if (!provider_voice)
        return fail(std::move(provider_voice.error()));
    auto host = provider_host(config);
    if (!host)
        return fail(std::move(host.error()));
    // The configuration's GroupId and endpoint apply as for any MiniMax session; the host
    // is the checked one.
    auto options = tts::tts_options(config, tts::minimax_engine_id, std::move(*provider_voice),
                                    std::move(language));
    // Set after tts_options() so that the session uses the checked host.
    options.host = std::move(*host);
    auto key = credential(config, keys, Purpose::Speech);
    if (!key)
        return fail(std::move(key.error()));
    options.key_origin = key->origin;
    return tts::build(tts::minimax_engine_id, key->value, options);
}

} // namespace parlox::voice
