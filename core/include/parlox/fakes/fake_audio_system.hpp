#pragma once

#include "parlox/audio/audio_system.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlox {

// The audio service in memory, for tests of what drives devices. Endpoints and applications
// are scripted. A microphone or an application delivers silence at 16000 Hz mono in real
// time (20 ms blocks) until it is stopped, closed or ended; a speaker keeps what it is
// given. Devices share the system's state, so they may outlive it.
//
// Threading: every member may be called from any thread; the devices follow the
// AudioSource and AudioSink contracts.
class FakeAudioSystem final : public AudioSystem {
public:
    FakeAudioSystem(std::vector<AudioDevice> devices, std::vector<App> apps);

    void set_devices(std::vector<AudioDevice> devices);
    // Listing fails with this text while it is set.
    void fail_listing(std::optional<std::string> text);
    // Every open microphone stops delivering, as an unplugged device would.
    void end_microphones();
    // Ends the capture of an application as the system would, with this outcome.
    void end_app(std::string_view app_id, Status outcome);

    // One opened speaker: its endpoint, the samples written, and the calls made on it in
    // order ("write", "finish_playback", "close").
    struct Playback {
        std::string id;
        std::vector<std::int16_t> samples;
        std::vector<std::string> calls;
    };
    std::vector<Playback> playbacks() const;
    // Microphones and application captures opened so far, and those not yet closed.
    std::size_t sources_opened() const;
    std::size_t sources_open() const;

    Result<std::vector<AudioDevice>> list_endpoints(AudioDeviceKind kind) override;
    Result<std::unique_ptr<AudioSource>> open_microphone(std::optional<std::string> id,
                                                         StopFlag stop) override;
    Result<std::unique_ptr<AudioSink>> open_speaker(std::optional<std::string> id) override;
    Result<std::vector<App>> list_apps() override;
    Result<AppCapture> open_app(std::string_view app_id) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parlox
