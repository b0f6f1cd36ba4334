#pragma once

// The live devices of the developer check: the microphone it listens to and the virtual
// cable it speaks into, through the platform's audio service.

#include "parlox/audio/audio_system.hpp"
#include "parlox/audio/wav.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace parlox::e2e {

// What the microphone heard, kept as a WAV file beside the report.
class MicRecording {
public:
    static Result<std::shared_ptr<MicRecording>> create(const std::filesystem::path& path,
                                                        std::uint32_t sample_rate);

    // Appends one block of mono 16-bit audio. After the first failure nothing more is
    // written; finish() reports it.
    Task<void> add(std::span<const std::uint8_t> block);
    // Closes the file; the first failure of the whole recording, if any.
    Task<Status> finish();

private:
    explicit MicRecording(WavFileSink file) : m_file(std::move(file)) {}

    WavFileSink m_file;
    Status m_status;
};

// Hands a mono source's blocks on unchanged and copies each into a recording.
class RecordedSource final : public AudioSource {
public:
    RecordedSource(std::unique_ptr<AudioSource> inner, std::shared_ptr<MicRecording> recording)
        : m_inner(std::move(inner)), m_recording(std::move(recording)) {}

    std::uint32_t sample_rate() const override { return m_inner->sample_rate(); }
    std::uint16_t channels() const override { return m_inner->channels(); }
    Task<std::optional<std::vector<std::uint8_t>>> next_block() override;
    Task<void> close() override { return m_inner->close(); }

private:
    std::unique_ptr<AudioSource> m_inner;
    std::shared_ptr<MicRecording> m_recording;
};

// Sets a stop flag when the user presses Ctrl-C (or the process gets SIGTERM) while it
// lives; a second Ctrl-C ends the program as usual. One at a time.
class StopOnInterrupt {
public:
    explicit StopOnInterrupt(StopFlag flag);
    ~StopOnInterrupt();

    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

private:
    StopFlag m_flag;
};

// Sets `flag` once `after` has passed.
Task<void> stop_after(std::chrono::milliseconds after, StopFlag flag);

// The microphone by id, "default" meaning the system's input; it ends when `stop` is set.
Result<std::unique_ptr<AudioSource>> open_mic(AudioSystem& system, const std::string& id,
                                              StopFlag stop);

struct Cable {
    std::unique_ptr<AudioSink> sink;
    std::string id;
};

// The playback side of a virtual cable by id, "auto" meaning the first one listed.
Result<Cable> open_cable(AudioSystem& system, const std::string& id);

// One line per output, then per input: kind, id, name, and whether it is a virtual cable.
Result<std::string> describe_devices(AudioSystem& system);

} // namespace parlox::e2e
