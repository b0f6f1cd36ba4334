/*
 * Plays the part of the audio system in memory: sources deliver silence in real time and sinks
 * record what is written to them. The system, its sources and its sinks share one State, which
 * lives until the last of them is gone and whose mutex guards the lists and counts. Ending a
 * microphone or an application sets a flag that the source polls around each block, so the end
 * shows up at its next check and not at once.
 */
#include "parlox/fakes/fake_audio_system.hpp"

#include "parlox/audio/samples.hpp"
#include "parlox/runtime/time.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace parlox {

namespace {

constexpr std::uint32_t source_rate = 16000;
constexpr auto block_length = std::chrono::milliseconds(20);

} // namespace

// Constructing a source or sink takes no lock, which lets the open methods build one while they
// hold this non-recursive mutex.
struct FakeAudioSystem::State {
    mutable std::mutex mutex;
    std::vector<AudioDevice> devices;
    std::vector<App> apps;
    std::optional<std::string> listing_failure;
    // Entries are only appended, never removed, because each sink finds its own by index.
    std::vector<Playback> playbacks;
    std::vector<StopFlag> microphone_ends;
    // One entry per open_app call, kept after the source closes. The flag ends the stream, and the
    // report tells the holder of the AppCapture how it ended.
    struct Capture {
        std::string app_id;
        StopFlag end;
        OneShot<Status> report;
    };
    std::vector<Capture> app_captures;
    // Counts openings and never falls, while sources_open drops again when a source is released.
    std::size_t sources_opened = 0;
    std::size_t sources_open = 0;
};

namespace {

// Silence in real time until either stop flag is set or the source is closed. An
// application's capture reports a good end once its reader closes it.
class SilentSource final : public AudioSource {
public:
    SilentSource(std::shared_ptr<FakeAudioSystem::State> state, StopFlag stop, StopFlag ended,
                 std::optional<OneShot<Status>> report = std::nullopt)
        : m_state(std::move(state)), m_stop(std::move(stop)), m_end(std::move(ended)),
          m_report(std::move(report)) {}
    ~SilentSource() override { release(); }

    std::uint32_t sample_rate() const override { return source_rate; }
    std::uint16_t channels() const override { return 1; }

    Task<std::optional<std::vector<std::uint8_t>>> next_block() override {
        if (m_closed || stopped())
            co_return std::nullopt;
        co_await sleep_for(block_length);
        // Checked again because a flag may have been set during the sleep; without this one more
        // block would follow the end.
        if (stopped())
            co_return std::nullopt;
        // 16000 samples a second for 20 ms makes 320 samples, which the vector sets to zero.
        std::vector<std::int16_t> silence(source_rate * block_length.count() / 1000);
        co_return pcm_to_bytes(silence);
    }

    Task<void> close() override {
        release();
        co_return;
    }

private:
    bool stopped() const { return m_stop->load() || m_end->load(); }

    // Runs from both close and the destructor, so m_closed lets only the first call through. A
    // second pass would lower sources_open twice and could wrap the unsigned count.
    void release() {
        if (m_closed)
            return;
        m_closed = true;
        if (m_report)
            m_report->set(Status{});
        std::lock_guard lock(m_state->mutex);
        --m_state->sources_open;
    }

    std::shared_ptr<FakeAudioSystem::State> m_state;
    StopFlag m_stop;
    StopFlag m_end;
    std::optional<OneShot<Status>> m_report;
    bool m_closed = false;
};

// Holds an index and not a reference, since opening another speaker may reallocate the playbacks
// vector.
class RecordingSink final : public AudioSink {
public:
    RecordingSink(std::shared_ptr<FakeAudioSystem::State> state, std::size_t index)
        : m_state(std::move(state)), m_index(index) {}

    std::uint32_t sample_rate() const override { return 48000; }

    // Appends to the samples of earlier writes, so block boundaries are lost, but the call list
    // still shows one entry per write and its order against finish_playback and close. Nothing is
    // awaited while the lock is held.
    Task<Status> write(std::span<const std::int16_t> samples) override {
        std::lock_guard lock(m_state->mutex);
        auto& playback = m_state->playbacks[m_index];
        playback.samples.insert(playback.samples.end(), samples.begin(), samples.end());
        playback.calls.emplace_back("write");
        co_return Status{};
    }

    Task<Status> finish_playback() override {
        record("finish_playback");
        co_return Status{};
    }

    Task<Status> close() override {
        record("close");
        co_return Status{};
    }

private:
    void record(std::string call) {
        std::lock_guard lock(m_state->mutex);
        m_state->playbacks[m_index].calls.push_back(std::move(call));
    }

    std::shared_ptr<FakeAudioSystem::State> m_state;
    std::size_t m_index;
};

} // namespace

FakeAudioSystem::FakeAudioSystem(std::vector<AudioDevice> devices, std::vector<App> apps)
    : m_state(std::make_shared<State>()) {
    m_state->devices = std::move(devices);
    m_state->apps = std::move(apps);
}

void FakeAudioSystem::set_devices(std::vector<AudioDevice> devices) {
    std::lock_guard lock(m_state->mutex);
    m_state->devices = std::move(devices);
}

// Makes both device and application listings fail with this text until nullopt is passed. Opening
// a source or speaker is not affected.
void FakeAudioSystem::fail_listing(std::optional<std::string> text) {
    std::lock_guard lock(m_state->mutex);
    m_state->listing_failure = std::move(text);
}

// Reaches the microphones opened so far; one opened later gets a new flag and runs on.
void FakeAudioSystem::end_microphones() {
    std::lock_guard lock(m_state->mutex);
    for (auto& ended : m_state->microphone_ends)
        ended->store(true);
}

// Ends each capture opened for this id, so the outcome is copied and not moved. An id without
// captures changes nothing.
void FakeAudioSystem::end_app(std::string_view app_id, Status outcome) {
    std::lock_guard lock(m_state->mutex);
    for (auto& capture : m_state->app_captures) {
        if (capture.app_id == app_id) {
            // The outcome goes in before the flag, so that a reader who sees the stream end and
            // closes the source finds the report already made. The other way round, release could
            // report a good end first.
            capture.report.set(outcome);
            capture.end->store(true);
        }
    }
}

// Returns a copy made under the lock, so a caller can inspect it while sinks go on writing.
std::vector<FakeAudioSystem::Playback> FakeAudioSystem::playbacks() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->playbacks;
}

std::size_t FakeAudioSystem::sources_opened() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->sources_opened;
}

std::size_t FakeAudioSystem::sources_open() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->sources_open;
}

Result<std::vector<AudioDevice>> FakeAudioSystem::list_endpoints(AudioDeviceKind kind) {
    std::lock_guard lock(m_state->mutex);
    if (m_state->listing_failure)
        return fail(*m_state->listing_failure);
    std::vector<AudioDevice> listed;
    std::ranges::copy_if(m_state->devices, std::back_inserter(listed),
                         [kind](const AudioDevice& device) { return device.kind == kind; });
    return listed;
}

// The device id is ignored and opening succeeds even when no microphone is listed. The end flag is
// kept in the state as well as in the source, which is how end_microphones reaches it.
Result<std::unique_ptr<AudioSource>> FakeAudioSystem::open_microphone(std::optional<std::string>,
                                                                      StopFlag stop) {
    std::lock_guard lock(m_state->mutex);
    ++m_state->sources_opened;
    ++m_state->sources_open;
    auto ended = m_state->microphone_ends.emplace_back(make_stop_flag());
    return std::make_unique<SilentSource>(m_state, std::move(stop), std::move(ended));
}

Result<std::unique_ptr<AudioSink>> FakeAudioSystem::open_speaker(std::optional<std::string> id) {
    std::lock_guard lock(m_state->mutex);
    // A speaker opened without an id is recorded under an empty one.
    m_state->playbacks.push_back({id.value_or(""), {}, {}});
    return std::make_unique<RecordingSink>(m_state, m_state->playbacks.size() - 1);
}

Result<std::vector<App>> FakeAudioSystem::list_apps() {
    std::lock_guard lock(m_state->mutex);
    if (m_state->listing_failure)
        return fail(*m_state->listing_failure);
    return m_state->apps;
}

// The id must be among the applications given to the constructor. The check comes before the
// counters, so a refused opening is not counted.
Result<AppCapture> FakeAudioSystem::open_app(std::string_view app_id) {
    std::lock_guard lock(m_state->mutex);
    if (std::ranges::find(m_state->apps, app_id, &App::id) == m_state->apps.end())
        return fail("应用已退出或不可访问");
    auto& capture = m_state->app_captures.emplace_back(
        State::Capture{std::string(app_id), make_stop_flag(), {}});
    ++m_state->sources_opened;
    ++m_state->sources_open;
    // The first flag is a fresh one that nobody else holds, so this capture ends through
    // capture.end or by being closed. The reference to the entry stays valid because the mutex
    // keeps other captures from being appended meanwhile.
    return AppCapture{
        std::make_unique<SilentSource>(m_state, make_stop_flag(), capture.end, capture.report),
        capture.report};
}

} // namespace parlox
