/*
 * Merges the catalogue file, the built-in voices and the local clone records, and runs the
 * commands that refresh the file, store keys and clone a recording. A clone passes the in-process
 * gate, the dialog, the checks of the recording and the cross-process lock before anything is
 * uploaded. Its record is stored as pending before the upload and as active or failed afterwards,
 * so a later attempt with the same bytes finds its id. m_step only reports progress; the gate and
 * the lock do the excluding.
 */
#include "parlox/voice/workflow.hpp"

#include "parlox/config/app_config.hpp"
#include "parlox/net/crypto.hpp"
#include "parlox/tts/registry.hpp"
#include "parlox/util/file.hpp"
#include "parlox/util/file_lock.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/path.hpp"
#include "parlox/util/text.hpp"
#include "parlox/voice/minimax.hpp"
#include "parlox/voice/sample.hpp"
#include "parlox/voices/clone_store.hpp"
#include "parlox/voices/voice_manager.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <system_error>

namespace parlox::voice {

namespace {

using Json = nlohmann::json;

constexpr std::size_t max_key_bytes = 4096;
constexpr std::string_view default_clone_name = "我的声音";
// Thousands of voices in a few hundred kilobytes; anything much larger is no catalogue.
constexpr std::size_t max_catalog_bytes = std::size_t{4} << 20;

std::int64_t now_ms() {
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A clock set before 1970 would give a negative time; it is stored as 0.
    return std::max<std::int64_t>(ms, 0);
}

// "parlox-" and 128 random bits in hexadecimal.
Result<std::string> new_voice_id() {
    // 16 bytes become 32 hexadecimal digits, so the id has 39 characters, all of them allowed by
    // provider_id().
    auto random = random_bytes(16);
    if (!random)
        return fail(std::move(random.error()));
    return "parlox-" + to_hex(*random);
}

// The recording's file name without its extension, when that is text.
std::string clone_name(const std::filesystem::path& sample) {
    auto stem = path_to_utf8(sample.stem());
    // A name that is not text comes back altered.
    if (stem.empty() || path_from_utf8(stem) != sample.stem())
        return std::string(default_clone_name);
    return stem;
}

// Accepts visible ASCII only, from "!" (33) to "~" (126), so a space, a line break or a non-ASCII
// character inside the key is refused.
bool is_valid_key(std::string_view key) {
    return !key.empty() && key.size() <= max_key_bytes &&
           std::ranges::all_of(key, [](char c) { return c >= 33 && c <= 126; });
}

// Takes the result of config_path() as it is, so an unset path comes back as this function's own
// error.
Result<AppConfig> load_config(const Result<std::filesystem::path>& path) {
    if (!path)
        return fail(path.error());
    return AppConfig::load(*path);
}

Result<std::vector<Voice>> read_catalog_file(const std::filesystem::path& path) {
    auto text = read_file(path, max_catalog_bytes);
    if (!text) {
        // A missing file is an empty catalogue, as before the first refresh; any other read error
        // is reported.
        if (text.error().kind == ReadError::Kind::Missing)
            return std::vector<Voice>{};
        return fail(std::move(text.error().reason));
    }
    return voices_from_json(*text);
}

} // namespace

std::string_view to_string(CloneStep step) {
    switch (step) {
    case CloneStep::Idle:
        return "idle";
    case CloneStep::Choosing:
        return "choosing";
    case CloneStep::Checking:
        return "checking";
    case CloneStep::Uploading:
        return "uploading";
    case CloneStep::Cloning:
        return "cloning";
    }
    // Reached only for a value outside the enumerators.
    return "idle";
}

// An unreadable catalogue file or clone store fails the whole call rather than giving a partial
// list.
Result<std::vector<Voice>> local_catalog(const std::filesystem::path& folder) {
    auto listed = read_catalog_file(folder / catalog_file_name);
    if (!listed)
        return fail(std::move(listed.error()));
    auto records = voices::CloneStore(folder).try_load();
    if (!records)
        return fail(std::move(records.error()));

    // Keyed by id, so a later source wins and the answer comes out in byte order.
    std::map<std::string, Voice> by_id;
    auto insert = [&by_id](Voice voice) {
        // The id is copied first, because the voice that holds it is moved in the same call.
        auto id = voice.id;
        by_id.insert_or_assign(std::move(id), std::move(voice));
    };
    for (auto& voice : *listed)
        insert(std::move(voice));
    // These replace voices from the file: if the account lists "minimax:male-qn-qingse" under
    // another name, the built-in name is shown.
    for (const auto& builtin : builtin_voices()) {
        if (auto voice = Voice::make(builtin.id, builtin.name))
            insert(std::move(*voice));
    }
    for (const auto& record : *records) {
        // Pending and failed clones stay out of the catalogue, since their ids may not be usable
        // yet.
        if (record.status != voices::CloneStatus::Active)
            continue;
        if (auto voice = Voice::make(record.voice_id, record.name))
            insert(std::move(*voice));
    }
    std::vector<Voice> catalog;
    for (auto& [id, voice] : by_id)
        catalog.push_back(std::move(voice));
    return catalog;
}

// Holds the clone gate for one clone command and puts the progress back to idle before
// the gate is released, however the command ends.
class VoiceWorkflow::CloneTurn {
public:
    CloneTurn(AsyncMutex::Guard gate, std::atomic<CloneStep>& step)
        : m_gate(std::move(gate)), m_step(step) {
        m_step = CloneStep::Choosing;
    }
    // The body of a destructor runs before its members are destroyed, so Idle is written while the
    // gate is still held and cannot overwrite the Choosing of the next clone.
    ~CloneTurn() { m_step = CloneStep::Idle; }

    CloneTurn(const CloneTurn&) = delete;
    CloneTurn& operator=(const CloneTurn&) = delete;

private:
    AsyncMutex::Guard m_gate;
    std::atomic<CloneStep>& m_step;
};

VoiceWorkflow::VoiceWorkflow(std::filesystem::path data_folder, KeyProvider& keys,
                             FilePicker& picker, VoiceWorkflowOptions options)
    : m_folder(std::move(data_folder)), m_keys(keys), m_picker(picker),
      m_options(std::move(options)) {}

void VoiceWorkflow::set_config_path(std::filesystem::path path) {
    std::lock_guard lock(m_config_mutex);
    if (!m_config_path)
        m_config_path = std::move(path);
}

Result<std::filesystem::path> VoiceWorkflow::config_path() const {
    std::lock_guard lock(m_config_mutex);
    if (!m_config_path)
        return fail("音色设置尚未初始化");
    // Returns a copy made under the lock, so the caller can use it after the lock is gone.
    return *m_config_path;
}

// The configuration and the key are read again on each call, so a changed file or a newly saved
// key takes effect with the next command.
Result<voices::VoiceManager> VoiceWorkflow::cloud_manager(Purpose purpose) const {
    auto config = load_config(config_path());
    if (!config)
        return fail(std::move(config.error()));
    auto key = credential(*config, m_keys, purpose);
    if (!key)
        return fail(std::move(key.error()));
    auto base_url = account_base_url(*config);
    if (!base_url)
        return fail(std::move(base_url.error()));
    return voices::VoiceManager(std::move(key->value), {std::move(*base_url)}, m_options.ca_file);
}

Result<Json> VoiceWorkflow::voice_catalog() const {
    auto catalog = local_catalog(m_folder);
    if (!catalog)
        return fail(std::move(catalog.error()));
    return to_json(*catalog);
}

Task<Result<Json>> VoiceWorkflow::voice_refresh() {
    auto manager = cloud_manager(Purpose::Speech);
    if (!manager)
        co_return fail(std::move(manager.error()));
    auto listed = co_await with_timeout(m_options.refresh_limit, manager->list_voices());
    // An empty outer value is the timeout; the inner result is the account's own answer or error.
    if (!listed)
        co_return fail("刷新 MiniMax 音色超时");
    if (!*listed)
        co_return fail(std::move(listed->error()));

    std::vector<Voice> fetched;
    for (const auto& info : **listed) {
        // An entry whose id does not pass provider_id() is left out, and the rest of the refresh
        // goes on.
        if (auto voice = Voice::make(info.voice_id, info.name))
            fetched.push_back(std::move(*voice));
    }
    auto text = compact_json(to_json(fetched));
    // The file is written only once the whole list has arrived, so a timeout or an account error
    // leaves the earlier catalogue in place.
    auto written = write_file_atomically(m_folder / catalog_file_name, text);
    if (!written)
        co_return fail(std::move(written.error().reason));
    // Reads everything back through the merge, so the answer also holds the built-in voices and
    // active clones.
    co_return voice_catalog();
}

Json VoiceWorkflow::voice_consent() {
    auto statement = voices::ConsentStatement::current();
    return Json{{"version", statement.version}, {"text", statement.chinese}};
}

Result<Json> VoiceWorkflow::voice_save_key(std::string key, Purpose purpose) {
    auto trimmed = trim(key);
    if (!is_valid_key(trimmed))
        return fail("请输入有效的 MiniMax API Key");
    // A speech key goes to the account named by the engine's registry entry. The entry is used
    // without a test, so the MiniMax engine must be registered.
    auto account = purpose == Purpose::Clone
                       ? accounts::minimax_clone
                       : tts::TtsEngineSpec::find(tts::minimax_engine_id)->credential_key;
    if (auto stored = m_keys.set_key(account, trimmed); !stored)
        return fail(stored.error().message());
    return Json(nullptr);
}

Task<Result<Json>> VoiceWorkflow::voice_clone(std::string consent_version) {
    // Checked before the gate and the dialog, so the user is not asked for a recording when the
    // consent version is refused.
    if (auto consent = voices::check_consent(consent_version); !consent)
        co_return fail(std::move(consent.error()));
    // Does not wait: a second clone command fails at once instead of opening another dialog later.
    auto gate = m_clone_gate.try_lock();
    if (!gate)
        co_return fail("正在选择或克隆录音");
    // Lives in the coroutine's frame, so each return below, and also the destruction of a
    // suspended task, resets the step and frees the gate.
    CloneTurn turn(std::move(*gate), m_step);

    auto picked = co_await m_picker.pick_wav();
    if (!picked)
        co_return fail(std::move(picked.error()));
    // Cancelling the dialog is a normal outcome and answers null, not an error.
    if (!*picked)
        co_return Json(nullptr);
    m_step = CloneStep::Checking;
    auto voice = co_await clone_sample(std::move(**picked), std::move(consent_version));
    if (!voice)
        co_return fail(std::move(voice.error()));
    co_return to_json(*voice);
}

Json VoiceWorkflow::voice_clone_progress() const {
    return Json{{"step", to_string(m_step.load())}};
}

// Does all local work first and contacts the account last, so a bad recording or a busy lock costs
// no upload.
Task<Result<Voice>> VoiceWorkflow::clone_sample(std::filesystem::path sample,
                                                std::string consent_version) {
    if (auto consent = voices::check_consent(consent_version); !consent)
        co_return fail(std::move(consent.error()));
    auto bytes = read_sample(sample);
    if (!bytes)
        co_return fail(std::move(bytes.error()));
    if (auto checked = check_wav_sample(*bytes); !checked)
        co_return fail(std::move(checked.error()));

    // The lock file and the clone store are in this folder, which may not exist yet. An existing
    // folder is no error, so only the error code is tested.
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    if (error)
        co_return fail(error.message());
    // Held until this coroutine ends. It covers the time from loading the records to the last
    // upsert, so another process cannot start the same clone in between.
    auto lock = FileLock::try_take(m_folder / clone_lock_file_name);
    if (!lock) {
        if (lock.error().kind == LockError::Kind::Busy)
            co_return fail("另一个窗口正在克隆录音，请稍后重试");
        co_return fail(std::move(lock.error().reason));
    }

    // The same recording keeps its voice: an active clone answers at once, an unfinished
    // one is taken up again under its id.
    auto fingerprint = voices::fingerprint_bytes(*bytes);
    voices::CloneStore store(m_folder);
    auto records = store.try_load();
    if (!records)
        co_return fail(std::move(records.error()));
    // The match is on content: a renamed copy of a recording finds the same record, while one
    // changed byte makes it a new one.
    auto earlier = std::ranges::find(*records, fingerprint, &voices::CloneRecord::sample_sha256);
    std::string voice_id;
    if (earlier != records->end()) {
        if (earlier->status == voices::CloneStatus::Active) {
            // Answers with the name stored at the time of the clone, even if the file is called
            // something else now.
            auto voice = Voice::make(earlier->voice_id, earlier->name);
            if (!voice)
                co_return fail("本地音色 ID 无效");
            co_return std::move(*voice);
        }
        // Taken for pending and failed records alike, so a retry does not leave a second id for
        // the same recording.
        voice_id = earlier->voice_id;
    } else {
        auto fresh = new_voice_id();
        if (!fresh)
            co_return fail(std::move(fresh.error()));
        voice_id = std::move(*fresh);
    }

    auto voice = Voice::make(voice_id, clone_name(sample));
    if (!voice)
        co_return fail("音色 ID 无效");
    auto record = voices::CloneRecord::pending(voice_id, consent_version, now_ms(), fingerprint,
                                               voices::CloneMode::Stability);
    record.name = voice->name;
    // Built before the record is stored, so a missing key or a bad address leaves no pending entry
    // behind.
    auto manager = cloud_manager(Purpose::Clone);
    if (!manager)
        co_return fail(std::move(manager.error()));
    // Must reach the disk before the upload: if the program stops midway, the next attempt finds
    // the pending record and goes on with its id.
    if (auto stored = store.upsert(record); !stored)
        co_return fail(std::move(stored.error()));

    m_step = CloneStep::Uploading;
    // One limit spans the upload and the clone call: with the default 120 seconds, an upload of
    // 100 leaves 20 for cloning. The sample is moved away here, which is why its fingerprint was
    // taken earlier.
    auto cloned = co_await with_timeout(
        m_options.clone_limit, upload_and_clone(std::move(*manager), std::move(*bytes), voice_id));
    // The first test rules out a timeout, the second a failure reported by the account.
    if (cloned && *cloned) {
        record.status = voices::CloneStatus::Active;
        if (auto stored = store.upsert(record); !stored)
            co_return fail(std::move(stored.error()));
        co_return std::move(*voice);
    }
    // After a timeout the provider may still have finished the clone, so the text asks the user to
    // refresh the voices and check.
    std::string message =
        cloned ? std::move(cloned->error()) : "MiniMax 克隆响应超时，请刷新音色库确认结果";
    // A failed record keeps its voice id, which the next attempt with this recording uses again.
    record.status = voices::CloneStatus::Failed;
    record.failure_reason = message;
    if (auto stored = store.upsert(record); !stored)
        co_return fail(std::move(stored.error()));
    co_return fail(std::move(message));
}

// The parameters are taken by value so that they live in the coroutine's frame across both waits.
Task<Status> VoiceWorkflow::upload_and_clone(voices::VoiceManager manager,
                                             std::vector<std::uint8_t> sample,
                                             std::string voice_id) {
    auto file_id = co_await manager.upload_sample(std::move(sample));
    if (!file_id)
        co_return fail(std::move(file_id.error()));
    // Moved on only after the upload has succeeded, so a failed upload never shows as cloning.
    m_step = CloneStep::Cloning;
    auto cloned = co_await manager.clone_voice(voices::CloneRequest::make(voice_id, *file_id));
    if (!cloned)
        co_return fail(std::move(cloned.error()));
    co_return Status{};
}

} // namespace parlox::voice
