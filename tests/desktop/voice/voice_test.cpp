/*
 * Checks the plain rules for voices: which IDs are accepted, how names are made and cut, and how
 * voices are written to and read from JSON. Making a voice normalises and validates, while reading
 * JSON only checks the structure, so a stored voice may hold an ID that Voice::make() would turn
 * down.
 */
#include "parlox/voice/voice.hpp"

#include "support/error_of.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parlox::voice {
namespace {

using parlox::test::error_of;

TEST(ProviderId, AcceptsTheProvidersCharacterSet) {
    struct Case {
        std::string id;
        std::optional<std::string> provider;
    };
    // The optional "minimax:" prefix is removed once and the rest is checked. The limit of 256
    // applies after that, so the prefixed row passes with 264 characters in all. Blanks are
    // allowed inside an ID but not at its ends.
    const Case cases[] = {
        {"minimax:abc", "abc"},
        {"abc def", "abc def"},
        {"Chinese (Mandarin)_Warm-Girl", "Chinese (Mandarin)_Warm-Girl"},
        {std::string(256, 'a'), std::string(256, 'a')},
        {"minimax:" + std::string(256, 'a'), std::string(256, 'a')},
        {std::string(257, 'a'), std::nullopt},
        {" abc", std::nullopt},
        {"abc ", std::nullopt},
        {"abc!", std::nullopt},
        {"abc\tdef", std::nullopt},
        {"minimax:", std::nullopt},
        {"", std::nullopt},
        {"MINIMAX:abc", std::nullopt}, // the prefix is case-sensitive, and ":" is not allowed
        {"minimax:minimax:abc", std::nullopt},
        {"声音", std::nullopt},
    };
    for (const auto& c : cases) {
        auto provider = provider_id(c.id);
        if (c.provider)
            EXPECT_EQ(provider.value_or("<error>"), *c.provider) << c.id;
        else
            EXPECT_EQ(error_of(provider), "MiniMax 音色 ID 无效") << c.id;
    }
}

TEST(Voice, MakesTheNameFromTheGivenOneOrTheId) {
    // A name that is blank after trimming gives way to the ID without its prefix. The stored ID
    // has the prefix whether or not the input had it.
    EXPECT_EQ(Voice::make("minimax:abc", "   "), (Voice{"minimax:abc", "abc"}));
    EXPECT_EQ(Voice::make("abc", " 我的声音 "), (Voice{"minimax:abc", "我的声音"}));
    EXPECT_EQ(Voice::make("abc def", "n"), (Voice{"minimax:abc def", "n"}));
    // Names are cut to 96 characters, not bytes.
    std::string long_name;
    for (int i = 0; i < 100; ++i)
        long_name += "声";
    auto cut = Voice::make("abc", long_name);
    ASSERT_TRUE(cut.has_value());
    // Each of these characters takes three bytes in UTF-8, so 96 of the 100 remain as 288 bytes.
    // Cutting by bytes could split a character.
    EXPECT_EQ(cut->name.size(), 96u * 3);
    for (auto bad : {" abc", "abc!", "minimax:"})
        EXPECT_EQ(Voice::make(bad, "name"), std::nullopt) << bad;
    EXPECT_EQ(Voice::make(std::string(257, 'a'), "name"), std::nullopt);
}

TEST(Voice, BuiltinVoicesAreTheFourMiniMaxDefaults) {
    ASSERT_EQ(builtin_voices().size(), 4u);
    for (const auto& voice : builtin_voices())
        EXPECT_EQ(Voice::make(voice.id, voice.name), voice);
}

TEST(Voice, JsonHasIdThenNameAndReadingNeedsBoth) {
    EXPECT_EQ(to_json(Voice{"minimax:a", "A"}).dump(), R"({"id":"minimax:a","name":"A"})");
    // Field order is free and unknown fields are ignored. The ID "x" without a prefix and the
    // empty name are taken as they are.
    auto read =
        voices_from_json(R"([{"name":"A","id":"minimax:a","extra":1},{"id":"x","name":""}])");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, (std::vector<Voice>{{"minimax:a", "A"}, {"x", ""}}));
    // In turn: a missing name, an object where an array is expected, an ID that is a number,
    // unfinished JSON and empty text.
    for (auto bad : {R"([{"id":"minimax:a"}])", R"({"id":"a","name":"b"})",
                     R"([{"id":1,"name":"b"}])", "[", ""})
        EXPECT_FALSE(voices_from_json(bad).has_value()) << bad;
    // The message counts from 1, so the second element is "voice 2".
    EXPECT_EQ(voices_from_json(R"([{"id":"a","name":"A"},{"id":"b"}])").error(),
              R"(voice 2: "name" is missing)");
}

TEST(Purpose, ReadsTheTwoNames) {
    EXPECT_EQ(purpose_from_string("speech"), Purpose::Speech);
    EXPECT_EQ(purpose_from_string("clone"), Purpose::Clone);
    // The names are matched with their letter case.
    EXPECT_EQ(purpose_from_string("Clone"), std::nullopt);
}

} // namespace
} // namespace parlox::voice
