/*
 * Pins the exact JSON that the fun_asr builders produce for the start and finish commands, and
 * what parse_event makes of the messages that come back. Whole strings are compared where layout
 * and key order matter, and parsed ordered_json where one part is of interest. Messages that yield
 * no event are expected as std::nullopt, whether they are broken or merely unknown. The last test
 * uses two FunAsrSession objects without connecting them, to fix how they answer before that step.
 */
#include "parlox/stt/fun_asr.hpp"
#include "support/run_task.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlox::stt {
namespace {

using nlohmann::ordered_json;
using Event = FunAsrEvent;

// Has the shape the session test demands of a generated id: 32 lowercase hex digits. Being
// constant, it lets the commands be compared as literal text.
constexpr std::string_view task_id = "0123456789abcdef0123456789abcdef";

TEST(FunAsrProtocol, RunTaskIsCompactInTheServiceOrder) {
    // With no language and an empty glossary, both optional parts must be absent: there is no
    // "language_hints" key, and "input" stays an empty object without "context".
    EXPECT_EQ(fun_asr::build_run_task(task_id, std::nullopt, {}),
              R"({"header":{"action":"run-task","task_id":"0123456789abcdef0123456789abcdef",)"
              R"("streaming":"duplex"},"payload":{"task_group":"audio","task":"asr",)"
              R"("function":"recognition","model":"fun-asr-realtime","parameters":{"format":"pcm",)"
              R"("sample_rate":16000,"semantic_punctuation_enabled":true},"input":{}}})");

    // ordered_json keeps keys as they were read, so dump() also checks that "language_hints" sits
    // between the sample rate and the punctuation switch. Plain nlohmann::json would sort them by
    // name and hide a changed order.
    auto with_language = ordered_json::parse(fun_asr::build_run_task(task_id, "zh", {}));
    EXPECT_EQ(with_language["payload"]["parameters"].dump(),
              R"({"format":"pcm","sample_rate":16000,"language_hints":["zh"],)"
              R"("semantic_punctuation_enabled":true})");
}

TEST(FunAsrProtocol, ContextCarriesTheFirstFiveGlossaryPairs) {
    Glossary glossary;
    // Seven pairs go past the limit of five, and the number in each text shows which pair ended up
    // where.
    for (int index = 1; index <= 7; ++index)
        glossary.push_back({"源" + std::to_string(index), "target" + std::to_string(index)});

    auto command = ordered_json::parse(fun_asr::build_run_task(task_id, std::nullopt, glossary));
    const auto& context = command["payload"]["input"]["context"];
    // A pair becomes two messages, the source as user and the target as assistant, so five pairs
    // give 10 entries and pair 5 lands at indexes 8 and 9. The assertion must stop the test here,
    // since indexing a const JSON array past its end is undefined.
    ASSERT_EQ(context.size(), 10u);
    EXPECT_EQ(context[0].dump(),
              R"({"role":"user","content":[{"type":"input_text","text":"源1"}]})");
    EXPECT_EQ(context[1].dump(),
              R"({"role":"assistant","content":[{"type":"text","text":"target1"}]})");
    EXPECT_EQ(context[8]["content"][0]["text"], "源5");
    EXPECT_EQ(context[9]["content"][0]["text"], "target5");
    EXPECT_EQ(fun_asr::build_context(glossary), context);
    // Called directly, an empty glossary gives an empty array, not null.
    EXPECT_EQ(fun_asr::build_context({}), ordered_json::array());
}

TEST(FunAsrProtocol, InvalidUtf8InTheGlossaryDoesNotBreakTheCommand) {
    // The byte 0xFF never occurs in UTF-8, and nlohmann's default dump() throws on it. The command
    // is expected to survive with that byte replaced by U+FFFD, whose encoding is EF BF BD, and
    // "bad" kept.
    auto text = fun_asr::build_run_task(task_id, std::nullopt, {{"bad\xFF", "ok"}});
    auto command = ordered_json::parse(text);
    EXPECT_EQ(command["payload"]["input"]["context"][0]["content"][0]["text"], "bad\xEF\xBF\xBD");
}

TEST(FunAsrProtocol, FinishTask) {
    EXPECT_EQ(fun_asr::build_finish_task(task_id),
              R"({"header":{"action":"finish-task","task_id":"0123456789abcdef0123456789abcdef",)"
              R"("streaming":"duplex"},"payload":{"input":{}}})");
}

TEST(FunAsrProtocol, ParsesServiceEvents) {
    // Opens the outer object and the header but closes neither, so each argument must supply both
    // closing braces. That lets a case place a payload after the header.
    auto header = [](std::string fields) {
        return R"({"header":{)" + fields;
    };
    struct Case {
        std::string text;
        std::optional<Event> expected;
    };
    // Missing or null sentence fields fall back to "" and false, while a field of the wrong type,
    // such as a text of 5, rejects the whole message. A numeric error code becomes its digits, and
    // "error" gives the same event as "task-failed".
    const Case cases[] = {
        {header(R"("event":"task-started","task_id":"x"}})"), Event{Event::TaskStarted{}}},
        {header(R"("event":"task-finished"},"payload":{}})"), Event{Event::TaskFinished{}}},
        {header(R"("event":"result-generated"},"payload":{"output":{"sentence":)"
                R"({"text":"你好","sentence_end":true,"begin_time":0}}}})"),
         Event{Event::ResultGenerated{"你好", true}}},
        {header(R"("event":"result-generated"},"payload":{"output":{"sentence":{}}}})"),
         Event{Event::ResultGenerated{"", false}}},
        {header(R"("event":"result-generated"},"payload":{"output":{"sentence":)"
                R"({"text":null,"sentence_end":null}}}})"),
         Event{Event::ResultGenerated{"", false}}},
        // A result without its sentence is not one.
        {header(R"("event":"result-generated"},"payload":{"output":{}}})"), std::nullopt},
        {header(R"("event":"result-generated"},"payload":{}})"), std::nullopt},
        {header(R"("event":"result-generated"}})"), std::nullopt},
        {header(R"("event":"result-generated"},"payload":{"output":{"sentence":{"text":5}}}})"),
         std::nullopt},
        {header(R"("event":"task-failed","error_code":"InvalidParameter",)"
                R"("error_message":"bad sample rate"}})"),
         Event{Event::TaskFailed{"InvalidParameter", "bad sample rate"}}},
        {header(R"("event":"task-failed","error_code":40000,"error_message":"x"}})"),
         Event{Event::TaskFailed{"40000", "x"}}},
        // An unexpected code is named by its kind: written out in full, one nested a few
        // hundred thousand levels deep overflowed the stack.
        {header(R"("event":"task-failed","error_code":{"a":[1,2]}}})"),
         Event{Event::TaskFailed{"{…}", ""}}},
        {header(R"("event":"error","error_code":[[1]],"error_message":"x"}})"),
         Event{Event::TaskFailed{"[…]", "x"}}},
        {header(R"("event":"error","error_code":)" + std::string(200'000, '[') +
                std::string(200'000, ']') + "}}"),
         std::nullopt},
        {header(R"("event":"error"}})"), Event{Event::TaskFailed{"", ""}}},
        {header(R"("event":"task-failed","error_message":7}})"), std::nullopt},
        {header(R"("event":"something-new"}})"), std::nullopt},
        {header(R"("event":5}})"), std::nullopt},
        {R"({"payload":{}})", std::nullopt},
        {R"([1,2])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Guards the table itself: a miscounted brace would let a std::nullopt case pass for the
        // wrong reason. Only the two deliberately unparsable texts are exempt.
        if (c.text != "not json" && !c.text.empty()) {
            ASSERT_TRUE(nlohmann::json::accept(c.text)) << c.text.substr(0, 100);
        }
        EXPECT_EQ(fun_asr::parse_event(c.text), c.expected) << c.text.substr(0, 100);
    }
    // A number beyond a double makes the message unreadable, never an exception.
    EXPECT_EQ(fun_asr::parse_event(header(R"("event":"task-started"},"n":1e999})")), std::nullopt);
}

TEST(FunAsrSession, HasItsOwnTaskIdAndRefusesWorkBeforeConnect) {
    // Both sessions get identical arguments, so differing task ids can only come from the sessions
    // themselves.
    FunAsrSession session("sk-1", SttConfig::recognition_only(std::nullopt), {});
    FunAsrSession other("sk-1", SttConfig::recognition_only(std::nullopt), {});
    EXPECT_EQ(session.id(), "fun-asr");
    EXPECT_EQ(session.task_id().size(), 32u);
    EXPECT_EQ(session.task_id().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(session.task_id(), other.task_id());

    std::vector<std::int16_t> samples(100, 1);
    auto sent = test::run_task(session.send_audio(samples));
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "尚未连接");
    auto finished = test::run_task(session.finish());
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error(), "尚未连接");
    // Reading differs from sending and finishing: it reports no error text, just the end of
    // events.
    EXPECT_EQ(test::run_task(session.next_event()), std::nullopt);
}

} // namespace
} // namespace parlox::stt
