#pragma once

#include "parlox/config/credentials.hpp"
#include "parlox/runtime/async_mutex.hpp"
#include "parlox/runtime/task.hpp"
#include "parlox/runtime/time.hpp"
#include "parlox/util/result.hpp"
#include "parlox/voice/file_picker.hpp"
#include "parlox/voice/voice.hpp"
#include "parlox/voices/voice_manager.hpp"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::voice {

// Files of the application data folder.
inline constexpr std::string_view catalog_file_name = "voice-catalog.json";
inline constexpr std::string_view clone_lock_file_name = "voice-clone.lock";

// Where the clone in progress is; the page polls it while a clone command runs.
enum class CloneStep { Idle, Choosing, Checking, Uploading, Cloning };

std::string_view to_string(CloneStep step); // "idle", "choosing", ...

struct VoiceWorkflowOptions {
    // A refresh of the catalogue from the account.
    Duration refresh_limit = std::chrono::seconds(45);
    // The upload and the clone call of a clone, together.
    Duration clone_limit = std::chrono::seconds(120);
    // A PEM file of CA certificates trusted beside the system's for the voice account
    // (a local simulator over TLS).
    std::string ca_file;
};

// The voice commands of the console page: the catalogue, its refresh from the MiniMax
// account, the consent statement, storing MiniMax keys and cloning a voice from a picked
// WAV recording. Each answers the page's JSON or one failure text.
//
// The program makes one workflow and keeps it for the life of the process, so its clone
// gate is shared by every window; it must outlive every command task.
//
// Threading: every member may be called from any thread and several commands may run at
// once. Clones are serialised by the clone gate inside the process and by an exclusive
// lock on "voice-clone.lock" across processes; both are taken without waiting.
class VoiceWorkflow {
public:
    VoiceWorkflow(std::filesystem::path data_folder, KeyProvider& keys, FilePicker& picker,
                  VoiceWorkflowOptions options = {});

    // The configuration file, found once at start-up; later calls change nothing. Until it
    // is set, commands that need the configuration fail with "音色设置尚未初始化".
    void set_config_path(std::filesystem::path path);

    // voice_catalog: the file's voices, the built-in ones and the active clones, by id.
    Result<nlohmann::json> voice_catalog() const;
    // voice_refresh: replaces the catalogue file with the account's voices, then answers
    // the catalogue.
    Task<Result<nlohmann::json>> voice_refresh();
    // voice_consent: {"version": ..., "text": <the Chinese statement>}.
    static nlohmann::json voice_consent();
    // voice_save_key: stores the key, trimmed, in the vault; answers null.
    Result<nlohmann::json> voice_save_key(std::string key, Purpose purpose);
    // voice_clone: asks for a recording and clones it; answers the voice, or null when the
    // user cancels the dialog.
    Task<Result<nlohmann::json>> voice_clone(std::string consent_version);
    // voice_clone_progress: {"step": "idle" | "choosing" | "checking" | "uploading" |
    // "cloning"}.
    nlohmann::json voice_clone_progress() const;

private:
    class CloneTurn;

    Result<std::filesystem::path> config_path() const;
    // The voice account with the key for the purpose, at the configured address.
    Result<voices::VoiceManager> cloud_manager(Purpose purpose) const;
    Task<Result<Voice>> clone_sample(std::filesystem::path sample, std::string consent_version);
    Task<Status> upload_and_clone(voices::VoiceManager manager, std::vector<std::uint8_t> sample,
                                  std::string voice_id);

    const std::filesystem::path m_folder;
    KeyProvider& m_keys;
    FilePicker& m_picker;
    const VoiceWorkflowOptions m_options;

    mutable std::mutex m_config_mutex;
    std::optional<std::filesystem::path> m_config_path;

    AsyncMutex m_clone_gate;
    std::atomic<CloneStep> m_step{CloneStep::Idle};
};

// The catalogue of a data folder: "voice-catalog.json" (missing: none), then the built-in
// voices, then the active clones, a later voice replacing an earlier one with its id;
// ordered by id.
Result<std::vector<Voice>> local_catalog(const std::filesystem::path& folder);

} // namespace parlox::voice
