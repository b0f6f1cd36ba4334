// Windows has no audio backend yet: every device operation says so, and the programs run on
// files, fakes and simulators alone.

#include "parlox/audio/audio_system.hpp"

namespace parlox {

namespace {

constexpr std::string_view unavailable = "Windows 上的音频设备尚不可用";

class UnavailableAudioSystem final : public AudioSystem {
public:
    Result<std::vector<AudioDevice>> list_endpoints(AudioDeviceKind) override {
        return fail(std::string(unavailable));
    }
    Result<std::unique_ptr<AudioSource>> open_microphone(std::optional<std::string>,
                                                         StopFlag) override {
        return fail(std::string(unavailable));
    }
    Result<std::unique_ptr<AudioSink>> open_speaker(std::optional<std::string>) override {
        return fail(std::string(unavailable));
    }
    Result<std::vector<App>> list_apps() override { return fail(std::string(unavailable)); }
    Result<AppCapture> open_app(std::string_view) override {
        return fail(std::string(unavailable));
    }
};

} // namespace

std::unique_ptr<AudioSystem> make_audio_system() {
    return std::make_unique<UnavailableAudioSystem>();
}

} // namespace parlox
