/*
 * Checks the studio's preferences on their way from a JSON record to disk and into the settings of
 * a run. Reading checks member types, validation checks values and trims the glossary, and loading
 * a file applies both. Saving goes through a temporary file, so a failed save keeps the previous
 * contents. The tests compare exact messages for most refusals, because the wording is part of
 * what is promised.
 */
#include "parlox/studio/preferences.hpp"

#include "support/result.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace parlox::studio {
namespace {

namespace fs = std::filesystem;
using parlox::test::error_of;

// The number in each pair keeps terms and translations unique, so that the count is the only rule
// a long list can break.
Glossary numbered_glossary(std::size_t count) {
    Glossary glossary;
    for (std::size_t i = 0; i < count; ++i)
        glossary.push_back({"term " + std::to_string(i), "Begriff " + std::to_string(i)});
    return glossary;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One row of the validation table; the name identifies the row when it fails.
struct Rule {
    std::string name;
    Preferences preferences;
    std::string error; // empty: accepted
};

// Starts from the defaults, which are valid, and applies one change, so a row states only what
// differs.
Preferences with(auto change) {
    Preferences preferences;
    change(preferences);
    return preferences;
}

TEST(Preferences, ValidationRules) {
    const std::string languages = "请选择两种不同的受支持语言。";
    const std::string voice = "请选择有效的 MiniMax 音色或默认音色。";
    const std::string too_many = "术语表最多可保存 100 项。";
    const std::string length = "每个术语或译法需包含 1 至 120 个字符。";
    const std::string unique = "术语和对应译法都必须唯一。";
    const std::vector<Rule> rules{
        {"defaults", Preferences{}, ""},
        {"same languages", with([](auto& p) { p.target_language = "zh"; }), languages},
        {"en to en", with([](auto& p) { p.source_language = p.target_language = "en"; }),
         languages},
        {"unknown source", with([](auto& p) { p.source_language = "xx"; }), languages},
        {"language code in other case", with([](auto& p) { p.target_language = "EN"; }), languages},
        {"chosen voice", with([](auto& p) { p.voice_id = "minimax:male-qn-qingse"; }), ""},
        {"prefix alone", with([](auto& p) { p.voice_id = "minimax:"; }), voice},
        {"prefix and spaces", with([](auto& p) { p.voice_id = "minimax:   "; }), voice},
        {"system voice", with([](auto& p) { p.voice_id = "system:Ting-Ting"; }), voice},
        {"100 entries", with([](auto& p) { p.glossary = numbered_glossary(100); }), ""},
        {"101 entries", with([](auto& p) { p.glossary = numbered_glossary(101); }), too_many},
        {"120 characters", with([](auto& p) {
             // The limit counts characters, not bytes: this term takes 360 bytes in UTF-8 and is
             // still accepted.
             p.glossary = {{repeated("术", 120), "term"}};
         }),
         ""},
        {"121 characters", with([](auto& p) {
             p.glossary = {{"term", repeated("a", 121)}};
         }),
         length},
        {"all-space term", with([](auto& p) {
             // Length is measured after trimming, so three spaces count as an empty term.
             p.glossary = {{"   ", "term"}};
         }),
         length},
        {"empty translation", with([](auto& p) {
             p.glossary = {{"term", ""}};
         }),
         length},
        {"sources equal ignoring case", with([](auto& p) {
             p.glossary = {{"OBS", "a"}, {"obs", "b"}};
         }),
         unique},
        {"sources equal ignoring case beyond ASCII", with([](auto& p) {
             // Upper and lower case are matched for accented letters too, which an ASCII-only
             // comparison would miss.
             p.glossary = {{"ÉCRAN", "a"}, {"écran", "b"}};
         }),
         unique},
        {"sources equal after trimming", with([](auto& p) {
             // Uniqueness is judged on the trimmed text, or these two would pass as different
             // terms.
             p.glossary = {{"OBS", "a"}, {" OBS ", "b"}};
         }),
         unique},
        {"same target", with([](auto& p) {
             // Translations must be unique as well, because a peer run swaps the pairs and uses
             // them as its source terms.
             p.glossary = {{"起订量", "MOQ"}, {"最小量", "moq"}};
         }),
         unique},
        {"languages checked before the glossary", with([](auto& p) {
             // Two rules are broken at once; the language message has to win over the one about
             // the number of entries.
             p.target_language = "zh";
             p.glossary = numbered_glossary(101);
         }),
         languages},
    };
    // The streamed text is evaluated only when an expectation fails, so error() is not called on a
    // result that holds a value.
    for (const auto& rule : rules) {
        auto result = validated(rule.preferences);
        if (rule.error.empty())
            EXPECT_TRUE(result.has_value()) << rule.name << ": " << result.error();
        else
            EXPECT_EQ(error_of(result), rule.error) << rule.name;
    }
}

TEST(Preferences, ValidationTrimsEveryEntry) {
    auto result = validated(with([](auto& p) {
        // Trimming covers the tab and the ideographic space U+3000 as well as the plain space, and
        // leaves the spaces between words alone.
        p.glossary = {{"  起订量 ", "\tminimum order quantity\u3000"}};
    }));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->glossary, (Glossary{{"起订量", "minimum order quantity"}}));
}

TEST(Preferences, ReadsRecordsAsThePageSendsThem) {
    struct Case {
        std::string record;
        std::string error; // empty: read
    };
    // Absent members take their defaults and unknown ones are ignored, but a known member of the
    // wrong type is refused, null included. Messages give the path down to the list index, as in
    // "glossary[0].target".
    const std::vector<Case> cases{
        {R"({})", ""},
        {R"({"talkMode":"hold","unknown":[1,2]})", ""},
        {R"({"talkMode":"push"})",
         R"(unknown variant "push" of "talkMode", expected "continuous" or "hold")"},
        {R"({"talkMode":null})", R"("talkMode" must be a string)"},
        {R"({"sourceLanguage":5})", R"("sourceLanguage" must be a string)"},
        {R"({"glossary":{}})", R"("glossary" must be a list)"},
        {R"({"glossary":[{"source":"a"}]})", R"("glossary[0].target" is missing)"},
        {R"({"glossary":[{"source":"a","target":"b"},3]})", R"("glossary[1]" must be an object)"},
        {R"([])", "the preferences must be an object"},
    };
    for (const auto& c : cases) {
        auto read = read_preferences(nlohmann::json::parse(c.record));
        if (c.error.empty())
            EXPECT_TRUE(read.has_value()) << c.record << ": " << read.error();
        else
            EXPECT_EQ(error_of(read), c.error) << c.record;
    }
    auto defaults = read_preferences(nlohmann::json::object());
    // The fallback differs from the defaults in its voice, so a failed read cannot pass for a
    // successful one.
    EXPECT_EQ(defaults.value_or(Preferences{.voice_id = "x"}), Preferences{});
}

TEST(Preferences, SerialisesCompactlyInMemberOrder) {
    Preferences preferences{"zh", "vi", {{"直播", "livestream"}}, "minimax:abc", TalkMode::Hold};
    // The text is compared as a string, not as parsed JSON, because member order and the lack of
    // spaces are part of the check.
    EXPECT_EQ(serialize(preferences),
              R"({"sourceLanguage":"zh","targetLanguage":"vi","glossary":[{"source":"直播",)"
              R"("target":"livestream"}],"voiceId":"minimax:abc","talkMode":"hold"})");
    EXPECT_EQ(read_preferences(nlohmann::json::parse(serialize(preferences))).value(), preferences);
}

TEST(Preferences, PeerSettingsReverseTheLanguagesAndTheGlossary) {
    Preferences preferences{"zh", "en", {{"起订量", "minimum order quantity"}}, "", {}};
    auto mine = settings(preferences, Direction::Mine);
    EXPECT_EQ(mine.source_lang, "zh");
    EXPECT_EQ(mine.target_lang, "en");
    EXPECT_EQ(mine.glossary, preferences.glossary);
    // An empty voice ID means no chosen voice, so the setting stays unset instead of holding an
    // empty string.
    EXPECT_FALSE(mine.voice.has_value());
    EXPECT_FALSE(mine.separate_mt);

    auto peer = settings(preferences, Direction::Reversed);
    EXPECT_EQ(peer.source_lang, "en");
    EXPECT_EQ(peer.target_lang, "zh");
    // The pairs are swapped along with the languages; otherwise the peer's English would be looked
    // up among Chinese terms.
    EXPECT_EQ(peer.glossary, (Glossary{{"minimum order quantity", "起订量"}}));

    preferences.voice_id = "minimax:presenter_male";
    // The "minimax:" prefix belongs to the stored ID only and is removed for the run.
    EXPECT_EQ(settings(preferences, Direction::Mine).voice, "presenter_male");
}

class PreferencesFile : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(m_dir); }
    void TearDown() override { fs::remove_all(m_dir); }

    // Replaces the whole file, and the stream closes at the end of the statement, so the text can
    // be read back at once.
    void write(std::string_view text) const { std::ofstream(m_path) << text; }
    std::string contents() const {
        std::ifstream in(m_path);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    // The process ID and the test's name give each test a folder of its own. It is declared before
    // m_path, which is built from it.
    fs::path m_dir =
        fs::temp_directory_path() / ("parlox-preferences-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path m_path = m_dir / "preferences.json";
};

TEST_F(PreferencesFile, MissingFileOrFolderGivesTheDefaults) {
    // A missing file is the normal state before the first save, so it yields the defaults and no
    // error.
    EXPECT_EQ(load_preferences(m_path).value(), Preferences{});
    EXPECT_EQ(load_preferences(m_dir / "absent" / "preferences.json").value(), Preferences{});
}

TEST_F(PreferencesFile, LoadsValidatesAndRefuses) {
    struct Case {
        std::string text;
        std::string error; // empty: loads
    };
    // The column counts from 1: the brace is column 1, the first name starts at 2, its value at
    // 13, the comma is 19, and the repeated name starts at 20. Repeats are refused instead of
    // letting the last one win.
    const std::vector<Case> cases{
        {"{}", ""},
        {R"({"sourceLanguage":"en","targetLanguage":"zh","extra":true})", ""},
        {R"({"talkMode":"push"})",
         R"(unknown variant "push" of "talkMode", expected "continuous" or "hold")"},
        {R"({"talkMode":"hold","talkMode":"continuous"})", "line 1, column 20: duplicate member"},
        {R"({"sourceLanguage":"en","targetLanguage":"en"})", "请选择两种不同的受支持语言。"},
    };
    for (const auto& c : cases) {
        write(c.text);
        auto loaded = load_preferences(m_path);
        if (c.error.empty())
            EXPECT_TRUE(loaded.has_value()) << c.text << ": " << loaded.error();
        else
            EXPECT_EQ(error_of(loaded), c.error) << c.text;
    }
    write("{not json");
    // Only the failure is checked here, not the parser's wording.
    EXPECT_FALSE(load_preferences(m_path).has_value());
}

TEST_F(PreferencesFile, SavesThroughATemporaryFileAndReadsBack) {
    Preferences preferences{"ja", "en", {{"配信", "stream"}}, "", TalkMode::Hold};
    // The folder "new" does not exist yet, so saving has to create it.
    ASSERT_TRUE(save_preferences(preferences, m_dir / "new" / "preferences.json").has_value());
    EXPECT_EQ(load_preferences(m_dir / "new" / "preferences.json").value(), preferences);

    write("old");
    ASSERT_TRUE(save_preferences(preferences, m_path).has_value());
    EXPECT_EQ(contents(), serialize(preferences));
    // After a successful save the temporary file, named after the target with the extension
    // replaced, must be gone.
    EXPECT_FALSE(fs::exists(m_dir / "preferences.tmp"));
}

TEST_F(PreferencesFile, AFailedSaveLeavesTheOldFile) {
    write(R"({"talkMode":"hold"})");
    // The temporary file's place is taken by a folder, so it cannot be written.
    fs::create_directories(m_dir / "preferences.tmp" / "busy");
    // The folder inside keeps the obstacle from being empty, so a simple remove could not clear it
    // away.
    auto saved = save_preferences(Preferences{}, m_path);
    ASSERT_FALSE(saved.has_value());
    EXPECT_FALSE(saved.error().empty());
    EXPECT_EQ(contents(), R"({"talkMode":"hold"})");

    // A bare file name has no parent folder and is refused, so nothing is written to the working
    // directory.
    EXPECT_EQ(error_of(save_preferences(Preferences{}, "preferences.json")), "缺少设置目录。");
}

} // namespace
} // namespace parlox::studio
