/*
 * Turns an AudioSystem's endpoint lists into the choices a user makes: which devices exist, which
 * are virtual cables, and which cable to play into. Nothing is cached, so each call lists the
 * endpoints again. App ids have the form "pid-start time"; format_app_id writes them, while
 * parse_app_pid and sort_apps read the pid back through leading_pid.
 */
#include "parlox/audio/audio_system.hpp"

#include "parlox/terms/unicode.hpp"
#include "parlox/util/text.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <tuple>

namespace parlox {

namespace {

constexpr std::string_view no_virtual_cable = "此系统上不能一键创建虚拟声卡";

// The leading decimal process id of an application id ("+" allowed), if there is one.
std::optional<std::uint32_t> leading_pid(std::string_view app_id) {
    auto dash = app_id.find('-');
    if (dash == std::string_view::npos)
        return std::nullopt;
    auto digits = app_id.substr(0, dash);
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    // from_chars stops at the first non-digit, so the end must be compared too, or "12x-5" would
    // pass as 12.
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return pid;
}

} // namespace

template <typename Json> void to_json(Json& out, const App& app) {
    out = Json::object();
    out["id"] = app.id;
    out["name"] = app.name;
}
// The template body lives in this source file, so other sources can link only against the JSON
// types instantiated here.
template void to_json(nlohmann::ordered_json&, const App&);
template void to_json(nlohmann::json&, const App&);

// Render endpoints come first, then capture; if either listing fails, the whole call fails.
Result<std::vector<AudioDevice>> list_devices(AudioSystem& system) {
    auto devices = system.list_endpoints(AudioDeviceKind::Render);
    if (!devices)
        return devices;
    auto capture = system.list_endpoints(AudioDeviceKind::Capture);
    if (!capture)
        return capture;
    devices->insert(devices->end(), capture->begin(), capture->end());
    return devices;
}

Result<std::vector<AudioDevice>> list_render_devices(AudioSystem& system) {
    return system.list_endpoints(AudioDeviceKind::Render);
}

Result<std::vector<AudioDevice>> list_capture_devices(AudioSystem& system) {
    return system.list_endpoints(AudioDeviceKind::Capture);
}

Result<std::vector<AudioDevice>> find_virtual_cables(AudioSystem& system) {
    auto devices = list_devices(system);
    if (devices)
        std::erase_if(*devices, [](const AudioDevice& device) { return !device.is_virtual_cable; });
    return devices;
}

Result<std::unique_ptr<AudioSink>> open_virtual_mic(AudioSystem& system,
                                                    const std::optional<std::string>& id) {
    auto render = list_render_devices(system);
    if (!render)
        return fail("无法枚举虚拟声卡播放端：" + render.error());
    if (!id || is_blank(*id))
        return fail("请选择虚拟声卡的播放端。在目标应用中选用同一条虚拟声卡的录音端。");
    // The id is matched against a fresh list, so one that has vanished or belongs to an ordinary
    // speaker never reaches open_speaker.
    auto chosen = std::find_if(render->begin(), render->end(), [&](const AudioDevice& device) {
        return device.id == *id && device.kind == AudioDeviceKind::Render &&
               device.is_virtual_cable;
    });
    if (chosen == render->end())
        return fail(std::string(virtual_mic_unavailable));
    auto sink = system.open_speaker(chosen->id);
    if (!sink)
        return fail("打开虚拟声卡播放端失败：" + sink.error());
    return sink;
}

std::string format_app_id(std::uint32_t pid, std::uint64_t start_time) {
    return std::to_string(pid) + "-" + std::to_string(start_time);
}

Result<std::uint32_t> parse_app_pid(std::string_view app_id, std::uint32_t own_pid) {
    auto pid = leading_pid(app_id);
    if (!pid)
        return fail("请选择收听应用");
    // Refuses pid 0 and the caller's own process.
    if (*pid == 0 || *pid == own_pid)
        return fail("请选择其他应用");
    return *pid;
}

// Orders by lower-cased name, then by pid as a number, so 9 precedes 10. Ids without a pid count
// as 0, and full ties keep their order.
void sort_apps(std::vector<App>& apps) {
    auto key = [](const App& app) {
        return std::make_tuple(terms::to_lower(app.name), leading_pid(app.id).value_or(0));
    };
    std::stable_sort(apps.begin(), apps.end(),
                     [&](const App& a, const App& b) { return key(a) < key(b); });
}

Result<AudioDevice> AudioSystem::create_virtual_cable() {
    return fail(std::string(no_virtual_cable));
}

Status AudioSystem::remove_virtual_cable(std::string_view) {
    return fail(std::string(no_virtual_cable));
}

} // namespace parlox
