/*
 * Pins how preferences are validated, read from JSON, serialised, turned into run settings and
 * kept on disk. The first tests work in memory: tables of cases go through validated and
 * read_preferences and compare exact error texts, so a reworded message fails here. The fixture
 * tests then call load_preferences and save_preferences in a folder of their own, where a refused
 * save must leave the old file untouched. They take serialize as the reference for what a save
 * writes, so its exact-text test underpins them.
 */
#include "parlox/studio/preferences.hpp"

#include "support/result.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace parlox::studio {
namespace {

namespace fs = std::filesystem;
using parlox::test::error_of;

// The index makes sources and targets distinct ("term 0", "Begriff 0", and so on), so a long list
// can break the limit on entries without tripping the uniqueness rule first.
Glossary numbered_glossary(std::size_t count) {
    Glossary glossary;
    for (std::size_t i = 0; i < count; ++i)
        glossary.push_back({"term " + std::to_string(i), "Begriff " + std::to_string(i)});
    return glossary;
}

// The count is in pieces, not bytes: 120 times "术" is 120 characters but 360 bytes in UTF-8.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

struct Rule {
    std::string name;
    Preferences preferences;
    std::string error; // empty: accepted
};

// Starts from the defaults, which are valid themselves, so a refusal can only come from what the
// change touches.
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
    // The expected texts are compared whole, so a row proves which rule refused the input and not
    // merely that one did.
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
             // At 360 bytes this is still accepted, which shows that the limit counts characters;
             // a check on the byte length would refuse it.
             p.glossary = {{repeated("术", 120), "term"}};
         }),
         ""},
        {"121 characters", with([](auto& p) {
             p.glossary = {{"term", repeated("a", 121)}};
         }),
         length},
        {"all-space term", with([](auto& p) {
             // Three spaces would pass a plain length check; the entry is refused because trimming
             // comes first and leaves nothing.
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
             // Folding only A to Z would leave É and é different and let this pair through.
             p.glossary = {{"ÉCRAN", "a"}, {"écran", "b"}};
         }),
         unique},
        {"sources equal after trimming", with([](auto& p) {
             p.glossary = {{"OBS", "a"}, {" OBS ", "b"}};
         }),
         unique},
        {"same target", with([](auto& p) {
             // Targets must be unique too, ignoring case, because the peer's direction swaps the
             // pairs and turns targets into the terms to look up.
             p.glossary = {{"起订量", "MOQ"}, {"最小量", "moq"}};
         }),
         unique},
        {"languages checked before the glossary", with([](auto& p) {
             // Breaks two rules at once, equal languages and 101 entries; the expected text fixes
             // which one is reported.
             p.target_language = "zh";
             p.glossary = numbered_glossary(101);
         }),
         languages},
    };
    for (const auto& rule : rules) {
        auto result = validated(rule.preferences);
        // The failure message is evaluated only when the expectation fails, so error() is not
        // called on a result that holds a value.
        if (rule.error.empty())
            EXPECT_TRUE(result.has_value()) << rule.name << ": " << result.error();
        else
            EXPECT_EQ(error_of(result), rule.error) << rule.name;
    }
}

TEST(Preferences, ValidationTrimsEveryEntry) {
    auto result = validated(with([](auto& p) {
        // The tab and the ideographic space U+3000 must go as well as ordinary spaces, while the
        // spaces inside the phrase stay.
        p.glossary = {{"  起订量 ", "\tminimum order quantity\u3000"}};
    }));
    // Stops the test here on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->glossary, (Glossary{{"起订量", "minimum order quantity"}}));
}

TEST(Preferences, ReadsRecordsAsThePageSendsThem) {
    struct Case {
        std::string record;
        std::string error; // empty: read
    };
    // Absent and unknown members are accepted, but a member that is present must have the right
    // type: null does not count as absent. Errors inside the glossary name the entry by its
    // zero-based index, so a bad second entry is "glossary[1]".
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
    // The fallback differs from the defaults on purpose: if reading the empty object failed,
    // value_or would give voice "x" and the comparison would fail instead of hiding the error.
    EXPECT_EQ(defaults.value_or(Preferences{.voice_id = "x"}), Preferences{});
}

TEST(Preferences, SerialisesCompactlyInMemberOrder) {
    // Members are filled by position: source language, target language, glossary, voice, talk
    // mode. Reordering the struct's string members would still compile but change what these
    // values mean.
    Preferences preferences{"zh", "vi", {{"直播", "livestream"}}, "minimax:abc", TalkMode::Hold};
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
    // An empty voice_id becomes no voice at all rather than an empty name.
    EXPECT_FALSE(mine.voice.has_value());
    EXPECT_FALSE(mine.separate_mt);

    auto peer = settings(preferences, Direction::Reversed);
    EXPECT_EQ(peer.source_lang, "en");
    EXPECT_EQ(peer.target_lang, "zh");
    EXPECT_EQ(peer.glossary, (Glossary{{"minimum order quantity", "起订量"}}));

    // Only the part after the "minimax:" prefix reaches the run settings.
    preferences.voice_id = "minimax:presenter_male";
    EXPECT_EQ(settings(preferences, Direction::Mine).voice, "presenter_male");
}

// Gives each test a fresh folder, removed afterwards. The process id and test name in its path
// keep tests that run in parallel processes apart.
class PreferencesFile : public testing::Test {
protected:
    void SetUp() override { fs::create_directories(m_dir); }
    // remove_all deletes symbolic links without following them, so the link to /dev/zero made
    // below costs only the link.
    void TearDown() override { fs::remove_all(m_dir); }

    // The temporary stream closes at the end of the statement, so the text is on file before the
    // next call reads it. Opening it truncates earlier content.
    void write(std::string_view text) const { std::ofstream(m_path) << text; }
    std::string contents() const {
        std::ifstream in(m_path);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    fs::path m_dir =
        fs::temp_directory_path() / ("parlox-preferences-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Must stay declared after m_dir, since members are initialised in declaration order and this
    // one is built from it.
    fs::path m_path = m_dir / "preferences.json";
};

TEST_F(PreferencesFile, MissingFileOrFolderGivesTheDefaults) {
    EXPECT_EQ(load_preferences(m_path).value(), Preferences{});
    EXPECT_EQ(load_preferences(m_dir / "absent" / "preferences.json").value(), Preferences{});
}

TEST_F(PreferencesFile, LoadsValidatesAndRefuses) {
    struct Case {
        std::string text;
        std::string error; // empty: loads
    };
    // Column 20 is where the repeated key opens: the brace, the first key, the colon, "hold" and
    // the comma take columns 1 to 19. The last row is well-formed JSON that only validation
    // refuses.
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
    // Only the refusal is checked here; the wording for broken syntax is left open.
    write("{not json");
    EXPECT_FALSE(load_preferences(m_path).has_value());
}

TEST_F(PreferencesFile, SavesThroughATemporaryFileAndReadsBack) {
    Preferences preferences{"ja", "en", {{"配信", "stream"}}, "", TalkMode::Hold};
    // The folder "new" does not exist yet, so the save has to create it.
    ASSERT_TRUE(save_preferences(preferences, m_dir / "new" / "preferences.json").has_value());
    EXPECT_EQ(load_preferences(m_dir / "new" / "preferences.json").value(), preferences);

    write("old");
    ASSERT_TRUE(save_preferences(preferences, m_path).has_value());
    EXPECT_EQ(contents(), serialize(preferences));
    // The temporary file sits beside the target with the extension replaced, and must be gone
    // after a successful save.
    EXPECT_FALSE(fs::exists(m_dir / "preferences.tmp"));
}

TEST_F(PreferencesFile, AFailedSaveLeavesTheOldFile) {
    write(R"({"talkMode":"hold"})");
    // The temporary file's place is taken by a folder, so it cannot be written.
    fs::create_directories(m_dir / "preferences.tmp" / "busy");
    EXPECT_EQ(error_of(save_preferences(Preferences{}, m_path)),
              "保存偏好设置失败：写临时文件失败：Is a directory");
    EXPECT_EQ(contents(), R"({"talkMode":"hold"})");

    // A FIFO there answers at once instead of waiting for a reader.
    fs::remove_all(m_dir / "preferences.tmp");
    // Opening a FIFO for writing normally blocks until a reader appears, which would hang the
    // save.
    ASSERT_EQ(::mkfifo((m_dir / "preferences.tmp").c_str(), 0600), 0);
    EXPECT_EQ(error_of(save_preferences(Preferences{}, m_path)),
              "保存偏好设置失败：写临时文件失败：不是普通文件");
    EXPECT_EQ(contents(), R"({"talkMode":"hold"})");

    // A bare file name has no parent folder, and the save refuses it instead of writing to the
    // current directory.
    EXPECT_EQ(error_of(save_preferences(Preferences{}, "preferences.json")), "缺少设置目录。");
}

// Neither a device nor a FIFO holds the start: both are refused at once, and so is a file
// far larger than any preferences.
TEST_F(PreferencesFile, OnlyARegularFileWithinItsLimitIsRead) {
    // The check applies to the link's target: /dev/zero never reaches an end, so it has to be
    // refused before any reading to the end.
    fs::create_symlink("/dev/zero", m_dir / "zero.json");
    ASSERT_EQ(::mkfifo((m_dir / "fifo.json").c_str(), 0600), 0);
    // Trailing spaces keep this valid JSON, so size is the only ground for refusal: 2 + 1,048,576
    // bytes is two over 1 MiB.
    std::ofstream(m_dir / "large.json") << "{}" << std::string(1 << 20, ' ');
    std::ofstream(m_dir / "real.json") << R"({"talkMode":"hold"})";
    fs::create_symlink(m_dir / "real.json", m_dir / "linked.json");

    EXPECT_EQ(error_of(load_preferences(m_dir / "fifo.json")), "不是普通文件");
    EXPECT_EQ(error_of(load_preferences(m_dir / "zero.json")), "不是普通文件");
    EXPECT_EQ(error_of(load_preferences(m_dir / "large.json")), "文件超过 1 MiB");
    EXPECT_EQ(load_preferences(m_dir / "linked.json").value().talk_mode, TalkMode::Hold);
}

TEST_F(PreferencesFile, ASaveWritesThroughALinkAndKeepsIt) {
    fs::create_directories(m_dir / "dotfiles");
    std::ofstream(m_dir / "dotfiles" / "parlox.json") << R"({"talkMode":"hold"})";
    fs::create_symlink(m_dir / "dotfiles" / "parlox.json", m_path);
    Preferences preferences{"ja", "en", {}, "", TalkMode::Hold};
    ASSERT_TRUE(save_preferences(preferences, m_path).has_value());
    // This is the check that matters: if the save had replaced the link with a plain file, the
    // contents below would still match.
    EXPECT_TRUE(fs::is_symlink(m_path));
    EXPECT_EQ(contents(), serialize(preferences));
}

// What the user wrote survives a save over a file that does not load, byte for byte.
TEST_F(PreferencesFile, AFileThatDoesNotLoadIsKeptBesideItBeforeASave) {
    Glossary too_long;
    for (int i = 0; i < 200; ++i)
        too_long.push_back({"term " + std::to_string(i), "Begriff " + std::to_string(i)});
    // Three different failures: an unknown variant, broken syntax, and a record that parses but
    // holds 200 entries where 100 are allowed.
    const std::string unloadable[] = {
        R"({"talkMode":"push"})",
        "{not json",
        nlohmann::json{{"glossary", too_long}}.dump(),
    };
    // The suffix is added to the full name, unlike the temporary file's, which replaces the
    // extension.
    const auto kept = m_dir / "preferences.json.invalid";
    EXPECT_EQ(kept_copy_path(m_path), kept);
    for (const auto& text : unloadable) {
        write(text);
        ASSERT_TRUE(save_preferences(Preferences{}, m_path).has_value()) << text;
        EXPECT_EQ(contents(), serialize(Preferences{})) << text;
        std::ifstream in(kept);
        // The copy from the round before is still there, so this also shows that a newer
        // unloadable file replaces an older copy.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
    // A file that loads is simply replaced.
    fs::remove(kept);
    // The loop left serialised defaults at m_path, which load, so no copy is due.
    ASSERT_TRUE(save_preferences(Preferences{"ja", "en", {}, "", TalkMode::Hold}, m_path));
    EXPECT_FALSE(fs::exists(kept));

    write(R"({"talkMode":"push"})");
    // The call itself keeps the copy, as the check below shows; the reason passed in is quoted
    // unchanged.
    EXPECT_EQ(load_failure_notice(m_path, "unknown variant"),
              "读取偏好设置失败：unknown variant；原文件已另存为 " + kept.string());
    EXPECT_TRUE(fs::exists(kept));
    fs::remove(m_path);
    // With no file at the path there is nothing to keep, so the notice ends after the reason.
    EXPECT_EQ(load_failure_notice(m_path, "Permission denied"),
              "读取偏好设置失败：Permission denied");
}

// A file that cannot be read cannot be kept, so it is not replaced either.
TEST_F(PreferencesFile, AFileThatCannotBeReadIsNotReplaced) {
    const std::string large = "{}" + std::string(1 << 20, ' ');
    write(large);
    EXPECT_EQ(error_of(save_preferences(Preferences{}, m_path)),
              "保存偏好设置失败：无法读取原文件，未覆盖：文件超过 1 MiB");
    // Refusing must come before any writing: the original stays complete, and no partial copy
    // appears beside it.
    EXPECT_EQ(contents(), large);
    EXPECT_FALSE(fs::exists(m_dir / "preferences.json.invalid"));
}

} // namespace
} // namespace parlox::studio
