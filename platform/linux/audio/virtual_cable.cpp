/*
 * Loads and unloads a null sink on the sound server, telling its own sink from others by a
 * property set when it is loaded. Both public functions open a connection of their own, take the
 * loop's lock and look the sink up by name before they change anything. The module index needed
 * for unloading comes from that lookup, so nothing has to be remembered between calls or runs.
 */
#include "virtual_cable.hpp"

#include "pulse.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace parlox {

namespace {

// Set on the sink this program loads, so that removal never touches anyone else's device.
constexpr const char* marker = "parlox.virtual_cable";

// A sink is unloaded through the module that owns it, so the lookup keeps that index beside the
// mark.
struct FoundSink {
    bool ours = false;
    std::uint32_t module = PA_INVALID_INDEX;
};

// The sink of that name, if there is one.
Result<std::optional<FoundSink>> find_sink(pulse::Loop& loop, const std::string& name) {
    std::optional<FoundSink> found;
    pulse::Visit<pa_sink_info> visit{
        loop, [&](const pa_sink_info& info) {
            // Null when the sink lacks the property, hence the test before the comparison.
            const char* mark = pa_proplist_gets(info.proplist, marker);
            // `info` is valid only during the callback, so plain values are taken out of it.
            found = FoundSink{mark && std::string_view(mark) == "1", info.owner_module};
        }};
    if (!loop.complete(pa_context_get_sink_info_by_name(
            loop.context(), name.c_str(), &pulse::Visit<pa_sink_info>::callback, &visit)))
        return fail(loop.error());
    // The server answers an unknown name with an error rather than an empty listing.
    if (!visit.ok && pa_context_errno(loop.context()) != PA_ERR_NOENTITY)
        return fail(loop.error());
    return found;
}

// Whether the module at `index` is a null sink.
bool is_null_sink_module(pulse::Loop& loop, std::uint32_t index) {
    // Stays false when the query fails, so a module that cannot be identified is treated as not
    // ours to unload.
    bool null_sink = false;
    pulse::Visit<pa_module_info> visit{loop, [&](const pa_module_info& info) {
                                           null_sink = info.name && std::string_view(info.name) ==
                                                                        "module-null-sink";
                                       }};
    return loop.complete(pa_context_get_module_info(
               loop.context(), index, &pulse::Visit<pa_module_info>::callback, &visit)) &&
           visit.ok && null_sink;
}

// Carries the new module's index from the server's callback to the waiting caller. The index is
// stored before the signal, so the caller finds it in place when it wakes.
struct Loaded {
    pulse::Loop& loop;
    std::uint32_t index = PA_INVALID_INDEX;

    static void callback(pa_context*, std::uint32_t index, void* self) {
        auto& loaded = *static_cast<Loaded*>(self);
        loaded.index = index;
        loaded.loop.signal();
    }
};

AudioDevice cable_device(std::string_view name) {
    return AudioDevice{std::string(name), std::string(virtual_cable_description),
                       AudioDeviceKind::Render,
                       looks_like_virtual_cable(virtual_cable_description)};
}

} // namespace

Result<AudioDevice> create_null_sink_cable(std::string_view name) {
    auto loop = pulse::Loop::connect();
    if (!loop)
        return fail("创建虚拟声卡失败：" + loop.error());
    // Declared after `loop`, so the lock is released before the connection is destroyed.
    pulse::Loop::Lock lock(**loop);
    auto existing = find_sink(**loop, std::string(name));
    if (!existing)
        return fail("创建虚拟声卡失败：" + existing.error());
    // Creating twice is harmless: a marked sink of this name is returned as it is, and no second
    // module is loaded.
    if (*existing) {
        if (!(*existing)->ours)
            return fail(fmt::format("创建虚拟声卡失败：已有名为 {} 的其他设备", name));
        return cable_device(name);
    }
    // The description is quoted inside the quoted property list, the way the server's
    // argument parser reads nested values.
    auto arguments = fmt::format("sink_name={} sink_properties='device.description=\"{}\" {}=1'",
                                 name, virtual_cable_description, marker);
    Loaded loaded{**loop};
    // The exchange can complete although the server refused the module; the callback then receives
    // the invalid index, so both are tested.
    if (!(*loop)->complete(pa_context_load_module((*loop)->context(), "module-null-sink",
                                                  arguments.c_str(), &Loaded::callback, &loaded)) ||
        loaded.index == PA_INVALID_INDEX)
        return fail("创建虚拟声卡失败：" + (*loop)->error());
    return cable_device(name);
}

Status remove_null_sink_cable(std::string_view id) {
    auto loop = pulse::Loop::connect();
    if (!loop)
        return fail("移除虚拟声卡失败：" + loop.error());
    pulse::Loop::Lock lock(**loop);
    auto sink = find_sink(**loop, std::string(id));
    if (!sink)
        return fail("移除虚拟声卡失败：" + sink.error());
    if (!*sink)
        return fail(fmt::format("移除虚拟声卡失败：没有设备 {}", id));
    // The mark is only a property of the sink, so the owning module's type is checked too before
    // it is unloaded.
    if (!(*sink)->ours || !is_null_sink_module(**loop, (*sink)->module))
        return fail("只能移除由 Parlox 创建的虚拟声卡");
    pulse::Success unloaded{**loop};
    // As with loading, a finished exchange does not mean success; the server's own answer is in
    // `unloaded.ok`.
    if (!(*loop)->complete(pa_context_unload_module(
            (*loop)->context(), (*sink)->module, &pulse::Success::context_callback, &unloaded)) ||
        !unloaded.ok)
        return fail("移除虚拟声卡失败：" + (*loop)->error());
    return {};
}

} // namespace parlox
