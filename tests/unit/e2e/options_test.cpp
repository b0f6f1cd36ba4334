/*
 * Checks how command line words become an options value or a refusal. Each test goes through one
 * helper, which supplies the program name and a default recording, then reads the fields or the
 * error text. Accepted command lines show defaults and conversions; refused ones fix the exact
 * message a user sees.
 */
#include "options.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlox::e2e {
namespace {

using namespace std::chrono_literals;

// Takes the list by value so that the program name can be put in front, as argv[0]. The last
// argument to parse_options is the recording used when the command line names none.
Result<Options> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "parlox-e2e");
    return parse_options(static_cast<int>(args.size()), args.data(), "bundled.wav");
}

TEST(Options, DefaultsRunTheBundledRecordingOnTheDemoEngines) {
    auto options = parse({});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->engines, EngineKind::Demo);
    EXPECT_EQ(options->wav, "bundled.wav");
    // With no --transcript, the path follows the recording's name with the extension changed:
    // bundled.wav gives bundled.json.
    EXPECT_EQ(transcript_path(*options), "bundled.json");
    EXPECT_EQ(options->target, "en");
    EXPECT_FALSE(options->mic || options->cable || options->listen_for || options->demo_voice);

    auto tone = parse({"--demo-voice", "tone"});
    ASSERT_TRUE(tone) << tone.error();
    EXPECT_EQ(tone->demo_voice, DemoVoice::Tone);
}

TEST(Options, LiveMicrophoneIntoACable) {
    auto options = parse({"--mic", "default", "--seconds", "12.5", "--cable", "auto", "--engines",
                          "fake", "--transcript", "said.json"});
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->mic, "default");
    // Fractions of a second are kept: 12.5 s becomes 12500 ms.
    EXPECT_EQ(options->listen_for, 12500ms);
    EXPECT_EQ(options->cable, "auto");
    EXPECT_EQ(options->engines, EngineKind::Fake);
    EXPECT_EQ(transcript_path(*options), "said.json");
}

TEST(Options, RefusesWhatCannotWork) {
    struct Case {
        std::vector<const char*> args;
        std::string error;
    };
    // The cases cover unknown words, a missing value, bad values and options that conflict. For
    // --seconds, trailing text as in "5s" and the word "nan" are refused along with zero and
    // negatives.
    const std::vector<Case> cases = {
        {{"--bogus"}, "未知参数：--bogus"},
        {{"extra"}, "未知参数：extra"},
        {{"--mic"}, "--mic 需要一个参数"},
        {{"--engines", "cloud"}, "未知的引擎类型：cloud（可选 demo、fake、config）"},
        {{"--demo-voice", "loud"}, "未知的演示语音：loud（可选 speech、tone）"},
        {{"--engines", "fake", "--demo-voice", "tone"}, "--demo-voice 只适用于 --engines demo"},
        {{"--mic", "default", "--seconds", "0"}, "--seconds 需要一个正数（秒）：0"},
        {{"--mic", "default", "--seconds", "-3"}, "--seconds 需要一个正数（秒）：-3"},
        {{"--mic", "default", "--seconds", "5s"}, "--seconds 需要一个正数（秒）：5s"},
        {{"--mic", "default", "--seconds", "nan"}, "--seconds 需要一个正数（秒）：nan"},
        {{"--seconds", "5"}, "--seconds 需要与 --mic 一起使用"},
        {{"--mic", "default", "--scripted"}, "--mic 与 --scripted 不能同时使用"},
        {{"--mic", "default", "--fast"}, "--fast 只适用于录音文件，不能与 --mic 同时使用"},
    };
    for (const auto& c : cases) {
        auto options = parse(c.args);
        // Stops here if the options were accepted, since there would be no error to read below.
        ASSERT_FALSE(options) << c.args.front();
        EXPECT_EQ(options.error(), c.error);
    }
}

} // namespace
} // namespace parlox::e2e
