/*
 * Opens the live microphone and the virtual cable by id, keeps a WAV copy of what is heard, and
 * turns signals or a time limit into a stop flag. RecordedSource::next_block() pulls a block from
 * the inner source, has MicRecording write it and then passes it on. A write error stays in the
 * recording until finish() returns it, so it does not cut off the audio. The signal handler and
 * stop_after() both end the listening by setting a StopFlag.
 */
#include "live_audio.hpp"

#include "parlox/audio/samples.hpp"
#include "parlox/runtime/time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <csignal>

namespace parlox::e2e {

Result<std::shared_ptr<MicRecording>> MicRecording::create(const std::filesystem::path& path,
                                                           std::uint32_t sample_rate) {
    auto file = WavFileSink::create(path, sample_rate);
    if (!file) {
        return fail(file.error());
    }
    return std::shared_ptr<MicRecording>(new MicRecording(std::move(*file)));
}

Task<void> MicRecording::add(std::span<const std::uint8_t> block) {
    if (!m_status) {
        co_return;
    }
    auto samples = bytes_to_pcm(block);
    m_status = co_await m_file.write(samples);
}

Task<Status> MicRecording::finish() {
    auto closed = co_await m_file.close();
    // The file is closed even after a failed write, and the earlier write error takes precedence
    // over the result of closing.
    co_return m_status ? closed : m_status;
}

Task<std::optional<std::vector<std::uint8_t>>> RecordedSource::next_block() {
    auto block = co_await m_inner->next_block();
    if (block) {
        co_await m_recording->add(*block);
    }
    co_return block;
}

namespace {

// The flag's atomic is lock-free, so storing into it is safe in a signal handler.
static_assert(std::atomic<bool>::is_always_lock_free);
std::atomic<bool>* interrupt_target = nullptr;

// The first signal only sets the flag; the handler is reset, so a second one ends the
// program as usual.
extern "C" void on_interrupt(int signal) {
    std::signal(signal, SIG_DFL);
    if (interrupt_target != nullptr) {
        interrupt_target->store(true);
    }
}

} // namespace

StopOnInterrupt::StopOnInterrupt(StopFlag flag) : m_flag(std::move(flag)) {
    // The target is set before the handlers are installed, so the first signal they catch finds
    // it. m_flag keeps the atomic alive behind this raw pointer.
    interrupt_target = m_flag.get();
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
}

StopOnInterrupt::~StopOnInterrupt() {
    // The default handlers come back and the pointer is cleared before m_flag is destroyed, which
    // may free the atomic.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    interrupt_target = nullptr;
}

Task<void> stop_after(std::chrono::milliseconds after, StopFlag flag) {
    co_await sleep_for(after);
    flag->store(true);
}

Result<std::unique_ptr<AudioSource>> open_mic(AudioSystem& system, const std::string& id,
                                              StopFlag stop) {
    auto chosen = id == "default" ? std::nullopt : std::optional<std::string>(id);
    return system.open_microphone(std::move(chosen), std::move(stop));
}

Result<Cable> open_cable(AudioSystem& system, const std::string& id) {
    auto chosen = id;
    if (id == "auto") {
        auto cables = find_virtual_cables(system);
        if (!cables) {
            return fail(cables.error());
        }
        // A cable can be listed with an input side too; speech is played into an output, so the
        // first Render entry is taken.
        auto output = std::ranges::find(*cables, AudioDeviceKind::Render, &AudioDevice::kind);
        if (output == cables->end()) {
            return fail("没有找到虚拟声卡。请安装虚拟声卡，或用 --list-devices 查看设备后用 "
                        "--cable 指定。");
        }
        chosen = output->id;
    }
    auto sink = open_virtual_mic(system, chosen);
    if (!sink) {
        return fail(sink.error());
    }
    // The id handed back is the resolved one, so "auto" is reported as the device it stood for.
    return Cable{std::move(*sink), std::move(chosen)};
}

Result<std::string> describe_devices(AudioSystem& system) {
    auto devices = list_devices(system);
    if (!devices) {
        return fail(devices.error());
    }
    std::string text;
    for (const auto& device : *devices) {
        text += fmt::format("{:<6}  {}  {}{}\n",
                            device.kind == AudioDeviceKind::Render ? "output" : "input", device.id,
                            device.name, device.is_virtual_cable ? "  [virtual cable]" : "");
    }
    return text;
}

} // namespace parlox::e2e
