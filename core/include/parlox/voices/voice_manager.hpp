#pragma once

#include "parlox/net/http.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/util/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::voices {

// MiniMax's official API hosts in the order the voice account tries them: the Beijing
// mainland host, the main mainland host, the older mainland host, the international host.
std::span<const std::string_view> official_hosts();
inline constexpr std::string_view main_mainland_host = "api.minimaxi.com";

inline constexpr std::string_view list_voices_path = "/v1/get_voice";
inline constexpr std::string_view upload_path = "/v1/files/upload";
inline constexpr std::string_view clone_path = "/v1/voice_clone";

// The provider refuses larger samples, so they are never sent.
inline constexpr std::size_t max_sample_bytes = std::size_t{20} * 1024 * 1024;

// One voice of the account.
struct VoiceInfo {
    std::optional<std::int64_t> created_at;
    std::string voice_id;   // never empty
    std::string voice_type; // "system", "voice_cloning", "voice_generation" or the provider's
    std::string name;       // empty when the provider gives none
    std::optional<std::string> preview_audio;

    // Made by the account's owner rather than offered by the provider.
    bool is_cloned() const;

    bool operator==(const VoiceInfo&) const = default;
};

// Recorded with a clone; the provider never sees it.
enum class CloneMode { Similarity, Stability };

std::string_view to_string(CloneMode mode);
std::optional<CloneMode> clone_mode_from_string(std::string_view text);

// What a clone call sends.
struct CloneRequest {
    std::string voice_id;
    std::string preview_text;
    std::string text_validation;
    std::string model;
    std::int64_t file_id = 0;
    double accuracy = 0.7;
    bool need_noise_reduction = false;
    bool need_volume_normalization = false;
    CloneMode mode = CloneMode::Stability;

    // The defaults this program clones with.
    static CloneRequest make(std::string voice_id, std::int64_t file_id);

    // The request body: keys in ascending order, the preview only with its text, the
    // validation only with its text.
    std::string body() const;
};

struct CloneResult {
    std::string voice_id;
    std::optional<std::string> demo_audio;

    bool operator==(const CloneResult&) const = default;
};

// The MiniMax voice account: list the voices, upload a sample, clone a voice. Each request
// tries the base addresses in order and moves on only when a host cannot be reached or
// answers a well-formed non-2xx reply; a MiniMax error code ends the request at once.
//
// Keeps no state between requests, so several tasks may use one manager at once. Imposes
// no time limit of its own: callers race it against theirs.
class VoiceManager {
public:
    // Hosts are reached over https; an empty list means the official hosts.
    static VoiceManager with_hosts(std::string api_key, std::vector<std::string> hosts);

    // Base addresses ("https://host", or "http://127.0.0.1:port/prefix" for a local
    // service), tried in order; request paths are appended to each. An empty list means the
    // official hosts. The CA file (PEM) is trusted beside the system's certificates.
    VoiceManager(std::string api_key, std::vector<std::string> base_urls, std::string ca_file = {});

    const std::vector<std::string>& base_urls() const { return m_base_urls; }

    Task<Result<std::vector<VoiceInfo>>> list_voices() const;
    // The provider's file id of the uploaded sample.
    Task<Result<std::int64_t>> upload_sample(std::vector<std::uint8_t> sample) const;
    Task<Result<CloneResult>> clone_voice(CloneRequest request) const;

private:
    std::string m_api_key;
    std::vector<std::string> m_base_urls;
    HttpClient m_client;
};

// Fails with the explained MiniMax error unless "base_resp"."status_code" is 0.
Status check_base_resp(const nlohmann::json& answer);

// "MiniMax 错误 {code}：{explanation}", the provider's message for codes without one.
std::string explain_error(std::int64_t code, std::string_view message);

// The voices of a get_voice answer: system, cloned, generated, then "voices", in the order
// given; elements without a voice id are skipped.
std::vector<VoiceInfo> parse_voice_list(const nlohmann::json& answer);

// By the name's last four characters: ".wav" audio/wav, ".m4a" audio/mp4, else audio/mpeg.
std::string_view guess_mime(std::string_view file_name);

} // namespace parlox::voices
