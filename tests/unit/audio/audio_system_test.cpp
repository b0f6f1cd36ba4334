// Application ids and the device operations over any AudioSystem.

#include "parlox/audio/audio_system.hpp"
#include "parlox/audio/null_sink.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

namespace parlox {
namespace {

TEST(AppId, ChosenIdsAreCheckedBeforeAnythingIsOpened) {
    constexpr std::uint32_t own = 4242;
    // The part before the dash becomes the process id, so "1234-98765" gives 1234, and a leading
    // plus is accepted. No dash, nothing numeric before it, or 99999999999, which exceeds 32 bits,
    // gives one error. Zero and the caller's own id, here 4242, are well formed but get the other
    // error.
    const std::map<std::string, Result<std::uint32_t>> cases{
        {"1234-98765", 1234},
        {"+77-1", 77},
        {"abc", fail("请选择收听应用")},
        {"1234", fail("请选择收听应用")},
        {"-5", fail("请选择收听应用")},
        {"x1-5", fail("请选择收听应用")},
        {"99999999999-5", fail("请选择收听应用")},
        {"0-5", fail("请选择其他应用")},
        {"4242-1", fail("请选择其他应用")},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(parse_app_pid(id, own), expected) << id;
    // The second number needs 64 bits: 123456789012 would be cut short in a 32-bit parameter.
    EXPECT_EQ(format_app_id(31, 123456789012ULL), "31-123456789012");
}

TEST(AppId, ListIsSortedByLowerCaseNameThenProcessId) {
    // The three spellings of chrome tie once lowered, so their process ids decide, compared as
    // numbers: 5, 20, 100, where text order would put 100 first. Lowering must also cover accented
    // letters, or "Émile" would sort before "éclair"; both follow "zoom" because é has a higher
    // code than z.
    std::vector<App> apps{{"900-1", "firefox"}, {"20-1", "chrome"},   {"5-1", "Chrome"},
                          {"100-1", "chrome"},  {"7-1", "Audacious"}, {"3-1", "Émile"},
                          {"2-1", "zoom"},      {"1-1", "éclair"}};
    sort_apps(apps);
    std::vector<std::string> ids;
    for (const auto& app : apps)
        ids.push_back(app.id);
    EXPECT_THAT(ids,
                testing::ElementsAre("7-1", "5-1", "20-1", "100-1", "900-1", "2-1", "1-1", "3-1"));
    EXPECT_EQ(nlohmann::ordered_json(apps.front()).dump(), R"({"id":"7-1","name":"Audacious"})");
}

// A system with fixed endpoints whose speakers record what they are asked to open.
class FakeAudioSystem final : public AudioSystem {
public:
    // Both lists are public results, so a test can replace either with a failure. The last field
    // of a device is the virtual cable flag.
    Result<std::vector<AudioDevice>> render = std::vector<AudioDevice>{
        {"speakers", "Speakers (Realtek(R) Audio)", AudioDeviceKind::Render, false},
        {"cable", "CABLE Input (VB-Audio Virtual Cable)", AudioDeviceKind::Render, true}};
    Result<std::vector<AudioDevice>> capture = std::vector<AudioDevice>{
        {"mic", "Microphone", AudioDeviceKind::Capture, false},
        {"cable-out", "CABLE Output (VB-Audio Virtual Cable)", AudioDeviceKind::Capture, true}};
    // When set, open_speaker returns this error, but only after recording the requested id.
    std::optional<std::string> speaker_error;
    std::vector<std::string> opened;

    Result<std::vector<AudioDevice>> list_endpoints(AudioDeviceKind kind) override {
        return kind == AudioDeviceKind::Render ? render : capture;
    }
    Result<std::unique_ptr<AudioSource>> open_microphone(std::optional<std::string>,
                                                         StopFlag) override {
        return fail("unused");
    }
    Result<std::unique_ptr<AudioSink>> open_speaker(std::optional<std::string> id) override {
        opened.push_back(id.value_or("<default>"));
        if (speaker_error)
            return fail(*speaker_error);
        return std::unique_ptr<AudioSink>(std::make_unique<NullSink>());
    }
    Result<std::vector<App>> list_apps() override { return fail("unused"); }
    Result<AppCapture> open_app(std::string_view) override { return fail("unused"); }
};

std::vector<std::string> ids_of(const std::vector<AudioDevice>& devices) {
    std::vector<std::string> ids;
    for (const auto& device : devices)
        ids.push_back(device.id);
    return ids;
}

TEST(DeviceListing, RenderBeforeCaptureAndAnyFailureAborts) {
    FakeAudioSystem system;
    EXPECT_THAT(ids_of(list_devices(system).value()),
                testing::ElementsAre("speakers", "cable", "mic", "cable-out"));
    EXPECT_THAT(ids_of(find_virtual_cables(system).value()),
                testing::ElementsAre("cable", "cable-out"));
    // The render list still succeeds here, yet both functions must return the capture error and
    // not a partial list.
    system.capture = fail("枚举设备失败：Connection refused");
    EXPECT_EQ(list_devices(system), system.capture);
    EXPECT_EQ(find_virtual_cables(system), system.capture);
}

TEST(VirtualMic, OnlyAListedVirtualCableOutputIsOpened) {
    // The first three ids count as no choice at all: absent, ASCII blanks, and the Unicode
    // ideographic and no-break spaces. The other three are choices that match nothing usable:
    // "speakers" is listed but is no virtual cable, "cable " shows that an id is not trimmed
    // before matching, and "cable-out" is the capture end.
    const std::vector<std::pair<std::optional<std::string>, std::string>> refused{
        {std::nullopt, "请选择虚拟声卡的播放端。在目标应用中选用同一条虚拟声卡的录音端。"},
        {" \t", "请选择虚拟声卡的播放端。在目标应用中选用同一条虚拟声卡的录音端。"},
        {"\u3000\u00a0", "请选择虚拟声卡的播放端。在目标应用中选用同一条虚拟声卡的录音端。"},
        {"speakers", "所选虚拟声卡播放端不可用。请重新连接设备、刷新列表后重新选择。"},
        {"cable ", "所选虚拟声卡播放端不可用。请重新连接设备、刷新列表后重新选择。"},
        {"cable-out", "所选虚拟声卡播放端不可用。请重新连接设备、刷新列表后重新选择。"},
    };
    FakeAudioSystem system;
    for (const auto& [id, text] : refused) {
        auto sink = open_virtual_mic(system, id);
        ASSERT_FALSE(sink) << id.value_or("<none>");
        EXPECT_EQ(sink.error(), text) << id.value_or("<none>");
    }
    // A refused id must never reach open_speaker, not even as a fallback to the default device.
    EXPECT_TRUE(system.opened.empty());
    auto sink = open_virtual_mic(system, "cable");
    ASSERT_TRUE(sink);
    EXPECT_THAT(system.opened, testing::ElementsAre("cable"));
}

TEST(VirtualMic, ListingAndOpeningFailuresAreWrapped) {
    FakeAudioSystem system;
    // Listing still works at this point, so the error arises in open_speaker and gets the prefix
    // for opening.
    system.speaker_error = "找不到播放设备：No such entity";
    EXPECT_EQ(open_virtual_mic(system, "cable").error(),
              "打开虚拟声卡播放端失败：找不到播放设备：No such entity");
    system.render = fail("枚举设备失败：Connection refused");
    // No id is given, yet the listing error is expected and not the request to choose a device, so
    // listing has to come before the check of the id.
    EXPECT_EQ(open_virtual_mic(system, std::nullopt).error(),
              "无法枚举虚拟声卡播放端：枚举设备失败：Connection refused");
}

} // namespace
} // namespace parlox
