#include "parlox/studio/run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlox::studio {
namespace {

using Caption = SessionEvent::Caption;

struct Relay {
    // The clock always answers 1700, which makes the creation time of a line predictable.
    explicit Relay(Speaker speaker)
        : observer(settings(speaker), conversation, release, speaker, [] { return 1700; }) {}

    static Settings settings(Speaker speaker) {
        Settings run;
        run.source_lang = speaker == Speaker::Me ? "zh" : "en";
        run.target_lang = speaker == Speaker::Me ? "en" : "zh";
        return run;
    }
    void send(SessionEvent::State state) { observer.on_event({state}); }
    void send(SessionEvent event) { observer.on_event(std::move(event)); }
    // Returns a copy, so a state taken earlier does not change when more events are sent.
    Conversation state() {
        return conversation->with([](Conversation& live) { return live; });
    }

    // The conversation and the flag are declared before the observer because members are
    // initialised in this order and the observer is built from both.
    std::shared_ptr<SharedConversation> conversation = std::make_shared<SharedConversation>();
    StopFlag release = make_stop_flag();
    Observer observer;
};

// Leaves is_final at its default, so the text becomes the draft and adds no line.
Caption partial(std::string text) {
    return Caption{.source_text = std::move(text)};
}

Caption final_caption(std::string source, std::string target) {
    // The ID, role and timestamp are values that must not reach the line: it gets "voice-1", the
    // run's speaker and the clock's 1700 instead.
    return Caption{.id = 9,
                   .role = "ignored",
                   .source_text = std::move(source),
                   .translated_text = std::move(target),
                   .is_final = true,
                   .timestamp_ms = 5};
}

TEST(Observer, MicrophoneRunShowsItsProgressUntilReleased) {
    Relay relay(Speaker::Me);
    // Set by hand, since asking for the microphone happens before the observer sees any event.
    // Connecting leaves it on, and Listening swaps it for the listening flag.
    relay.conversation->with([](Conversation& live) { live.requesting = true; });

    relay.send({SessionEvent::State{PipelineState::Connecting}});
    EXPECT_TRUE(relay.state().requesting);
    relay.send({SessionEvent::State{PipelineState::Listening}});
    EXPECT_TRUE(relay.state().listening);
    EXPECT_FALSE(relay.state().requesting);
    relay.send({SessionEvent::Level{0.25F}});
    relay.send({partial("大家")});
    // 0.25 has an exact binary form, so comparing floats for equality holds here.
    EXPECT_EQ(relay.state().level, 0.25F);
    EXPECT_EQ(relay.state().draft, "大家");

    relay.send({final_caption("大家好", "Hello everyone")});
    auto state = relay.state();
    EXPECT_EQ(state.draft, "");
    ASSERT_EQ(state.lines.size(), 1U);
    EXPECT_EQ(state.lines[0], (CaptionLine{"voice-1", 1700, "大家好", "Hello everyone", "zh", "en",
                                           Speaker::Me, "已出字幕", "", std::nullopt}));
    // An unset latency is left out of the JSON altogether, while an empty reason stays as an empty
    // string.
    EXPECT_EQ(nlohmann::json(state.lines[0]),
              nlohmann::json::parse(R"({"id":"voice-1","created":1700,"source":"大家好",)"
                                    R"("target":"Hello everyone","sourceLanguage":"zh",)"
                                    R"("targetLanguage":"en","speaker":"me","state":"已出字幕",)"
                                    R"("reason":""})"));

    // Released: the page's live members stay as the release left them; lines still come.
    relay.send({partial("再")});
    // The flag is raised before the members are cleared. In the other order, an event handled
    // between the two steps could fill them again.
    relay.release->store(true);
    relay.conversation->with([](Conversation& live) { live.clear_microphone(); });
    relay.send({partial("再见")});
    relay.send({SessionEvent::Level{0.5F}});
    relay.send({SessionEvent::State{PipelineState::Listening}});
    relay.send({final_caption("再见", "Bye")});
    state = relay.state();
    EXPECT_EQ(state.draft, "");
    EXPECT_EQ(state.level, 0.0F);
    EXPECT_FALSE(state.listening);
    ASSERT_EQ(state.lines.size(), 2U);
    EXPECT_EQ(state.lines[1].id, "voice-2");

    // Notices are also shown after the release; only the message text is kept for the page.
    relay.send({SessionEvent::Notice{"tts_timeout", "warning", "语音合成超时"}});
    EXPECT_EQ(relay.state().notice, "语音合成超时");
}

TEST(Observer, PeerRunCaptionsInItsOwnDirection) {
    Relay relay(Speaker::Peer);
    relay.send({SessionEvent::State{PipelineState::Listening}});
    relay.send({SessionEvent::Level{0.5F}});
    relay.send({partial("Welcome")});
    auto state = relay.state();
    // Listening becomes a status text for the peer. The microphone's flag, level and draft stay
    // untouched, so both kinds of run can share one conversation.
    EXPECT_EQ(state.peer_status, "听译中");
    EXPECT_FALSE(state.listening);
    EXPECT_EQ(state.level, 0.0F);
    EXPECT_EQ(state.peer_draft, "Welcome");
    EXPECT_EQ(state.draft, "");

    relay.send({final_caption("Welcome back", "欢迎回来")});
    state = relay.state();
    EXPECT_EQ(state.peer_draft, "");
    ASSERT_EQ(state.lines.size(), 1U);
    EXPECT_EQ(state.lines[0].speaker, Speaker::Peer);
    EXPECT_EQ(state.lines[0].source_language, "en");
    EXPECT_EQ(state.lines[0].target_language, "zh");
    EXPECT_EQ(nlohmann::json(state.lines[0])["speaker"], "peer");
}

// The history shows how long the listener waited for each sentence, not the session's own
// figures (the time since it began among them).
TEST(Observer, DelayBelongsToTheSentenceJustSpoken) {
    Relay relay(Speaker::Me);
    const SessionEvent::Delay first{300, 0, 80, 450, 530};
    const SessionEvent::Latency latency{12, 0, 80, 2400, 13680};
    relay.send({first}); // nothing spoken yet: dropped
    relay.send({final_caption("一", "one")});
    relay.send({first});
    relay.send({latency});
    // A sentence whose speech never started (empty translation, or synthesis that failed
    // before its first sample) gets none; the next one gets its own.
    relay.send({final_caption("二", "")});
    relay.send({latency});
    relay.send({first}); // late, after the sentence was over: dropped
    relay.send({final_caption("三", "three")});
    const SessionEvent::Delay third{std::nullopt, 40, 60, 400, 500};
    relay.send({third});
    relay.send({first}); // a second report for the same sentence changes nothing
    relay.send({latency});

    auto state = relay.state();
    ASSERT_EQ(state.lines.size(), 3U);
    EXPECT_EQ(state.lines[0].latency, first);
    EXPECT_EQ(state.lines[1].latency, std::nullopt);
    EXPECT_EQ(state.lines[2].latency, third);
    EXPECT_EQ(nlohmann::json(state.lines[0])["latency"],
              nlohmann::json::parse(R"({"delayMs":530,"recognitionMs":300,"queuedMs":0,)"
                                    R"("translationMs":80,"synthesisMs":450})"));
    // Without the recogniser's word on where the sentence ended, its share is left out.
    EXPECT_EQ(nlohmann::json(state.lines[2])["latency"],
              nlohmann::json::parse(
                  R"({"delayMs":500,"queuedMs":40,"translationMs":60,"synthesisMs":400})"));
}

// The dock shows the newest microphone run's delays: a new run starts afresh, and a
// released run that still speaks no longer counts once a newer one has started.
TEST(Observer, DelaysAreFiledUnderTheirMicrophoneRun) {
    auto conversation = std::make_shared<SharedConversation>();
    auto start = [&] {
        return conversation->with([](Conversation& live) { return live.start_microphone_run(); });
    };
    auto shown = [&] {
        return conversation->with([](Conversation& live) { return live.microphone_delays; });
    };
    auto observer = [&](std::uint64_t run) {
        return Observer(
            Relay::settings(Speaker::Me), conversation, make_stop_flag(), Speaker::Me,
            [] { return 1700; }, run);
    };
    auto speak = [](Observer& run, SessionEvent::Delay delay) {
        run.on_event({final_caption("句", "sentence")});
        run.on_event({delay});
        run.on_event({SessionEvent::Latency{}});
    };
    EXPECT_EQ(nlohmann::json(shown()), nlohmann::json::parse(R"({"running":false,"sentences":0})"));

    auto first = observer(start());
    EXPECT_TRUE(shown().running);
    EXPECT_EQ(nlohmann::json(shown()), nlohmann::json::parse(R"({"running":true,"sentences":0})"));
    speak(first, {300, 0, 80, 450, 530});
    speak(first, {std::nullopt, 20, 900, 1700, 2620});
    EXPECT_EQ(nlohmann::json(shown()),
              nlohmann::json::parse(R"({"running":true,"sentences":2,"medianMs":1575,)"
                                    R"("last":{"delayMs":2620,"queuedMs":20,)"
                                    R"("translationMs":900,"synthesisMs":1700}})"));

    auto second = observer(start());
    EXPECT_EQ(shown().delays.count(), 0U);
    // The first run, released, speaks its last sentence: its line has the delay, the dock
    // does not, and its end leaves the newer run live.
    speak(first, {std::nullopt, 0, 100, 300, 400});
    EXPECT_EQ(shown().delays.count(), 0U);
    conversation->with(
        [&](Conversation& live) { live.end_microphone_run(first.microphone_run()); });
    EXPECT_TRUE(shown().running);

    speak(second, {std::nullopt, 0, 200, 1000, 1200});
    conversation->with(
        [&](Conversation& live) { live.end_microphone_run(second.microphone_run()); });
    const auto ended = shown();
    EXPECT_FALSE(ended.running);
    EXPECT_EQ(ended.delays.count(), 1U);
    EXPECT_EQ(ended.delays.median_ms(), 1200U);

    auto lines = conversation->with([](Conversation& live) { return live.lines; });
    ASSERT_EQ(lines.size(), 4U);
    EXPECT_EQ(lines[2].latency->delay_ms, 400U);

    // A run without a number (the peer's) files nothing.
    auto peer = observer(0);
    speak(peer, {std::nullopt, 0, 200, 3000, 3200});
    EXPECT_EQ(shown().delays.count(), 1U);

    // Hold presses count together: a released press that still speaks after the next one
    // began adds to the same figures, which stay live until both have ended; a run in
    // continuous mode starts afresh.
    auto press = [&] {
        return observer(conversation->with(
            [](Conversation& live) { return live.start_microphone_run(RunSeries::HoldPress); }));
    };
    auto one = press();
    EXPECT_EQ(shown().delays.count(), 0U);
    speak(one, {std::nullopt, 0, 100, 500, 600});
    auto two = press();
    EXPECT_EQ(two.microphone_run(), one.microphone_run());
    speak(one, {std::nullopt, 0, 100, 700, 800});
    conversation->with([&](Conversation& live) { live.end_microphone_run(one.microphone_run()); });
    EXPECT_TRUE(shown().running);
    speak(two, {std::nullopt, 0, 100, 900, 1000});
    conversation->with([&](Conversation& live) { live.end_microphone_run(two.microphone_run()); });
    EXPECT_FALSE(shown().running);
    EXPECT_EQ(shown().delays.count(), 3U);
    EXPECT_EQ(shown().delays.median_ms(), 800U);
    EXPECT_EQ(shown().last->delay_ms, 1000U);
    observer(start());
    EXPECT_EQ(shown().delays.count(), 0U);
}

TEST(Conversation, KeepsTheNewest200LinesNumberedAcrossKinds) {
    Conversation conversation;
    EXPECT_EQ(conversation.add_line(LineKind::Typed, {}), "typed-1");
    EXPECT_EQ(conversation.add_line(LineKind::Voice, {}), "voice-2");
    EXPECT_EQ(conversation.add_line(LineKind::Typed, {}), "typed-3");
    // Three lines plus 198 make 201, one above the limit, so the oldest, "typed-1", is dropped.
    // Both kinds share one counter, and dropping a line does not lower it, hence "voice-201" at
    // the end of 200 lines.
    for (int i = 0; i < 198; ++i)
        conversation.add_line(LineKind::Voice, {});
    ASSERT_EQ(conversation.lines.size(), 200U);
    EXPECT_EQ(conversation.lines.front().id, "voice-2");
    EXPECT_EQ(conversation.lines.back().id, "voice-201");
    EXPECT_EQ(conversation.find_line("typed-1"), nullptr);
    EXPECT_NE(conversation.find_line("typed-3"), nullptr);
}

} // namespace
} // namespace parlox::studio
