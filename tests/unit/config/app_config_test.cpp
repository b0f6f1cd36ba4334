/*
 * Tests how the JSON configuration is read from text and from a file, and how keys, extras and
 * endpoints are then looked up in it. The text tests cover defaults, ignored members and the exact
 * error for each refused shape; the file tests add what can go wrong before parsing. Lookups start
 * from a parsed configuration and check trimming, blank values and the one fallback between
 * engines. Several tests make sure that text which might be a pasted key does not reach an error
 * message.
 */
#include "parlox/config/app_config.hpp"
#include "parlox/config/settings.hpp"
#include "support/test_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace parlox {
namespace {

// Broken JSON and well-formed JSON of the wrong shape share this prefix. Failures to read the file
// use another one.
constexpr std::string_view parse_failure = "config.json 解析失败：";

// For text that must be accepted. It uses EXPECT because a fatal ASSERT can't be used in a
// function that returns a value; after a failure the caller goes on with the defaults.
AppConfig parsed(std::string_view text) {
    auto config = AppConfig::from_json(text);
    EXPECT_TRUE(config.has_value()) << text << " -> " << config.error();
    return config.value_or(AppConfig{});
}

TEST(AppConfig, DefaultsAreThoseOfAMissingFile) {
    AppConfig config;
    EXPECT_EQ(config.version, 1);
    EXPECT_EQ(config.readme, "ZMV 配置：模型选择 + 厂商凭证。把各 apiKey 填上（MiniMax 还要填 "
                             "GroupId），保存后重启客户端生效。字段说明见 "
                             "docs/notes/config-file.md。");
    EXPECT_EQ(config.stt.provider, "fun-asr");
    EXPECT_EQ(config.mt.engine, "qwen-mt-plus");
    EXPECT_EQ(config.tts.engine, "minimax-speech");
    EXPECT_TRUE(config.credentials.empty());

    // An object without members must equal a default-constructed configuration, so leaving out a
    // section is not an error.
    EXPECT_EQ(parsed("{}"), AppConfig{});
    EXPECT_EQ(parsed(" \n{ }\n"), AppConfig{});
}

TEST(AppConfig, ReadsEveryKeyAndIgnoresUnknownOnes) {
    auto config = parsed(R"({
        "version": 2,
        "_readme": "mine",
        "stt": {"provider": "soniox", "model": "ignored"},
        "mt": {"engine": "deepl"},
        "tts": {"engine": "cartesia-sonic"},
        "credentials": {
            "minimax-speech": {"apiKey": "k1", "GroupId": "123", "host": "api.minimax.io"},
            "deepl": {}
        },
        "theme": {"dark": true},
        "list": [1, {"a": 1}]
    })");
    EXPECT_EQ(config.version, 2);
    EXPECT_EQ(config.readme, "mine");
    EXPECT_EQ(config.stt.provider, "soniox");
    EXPECT_EQ(config.mt.engine, "deepl");
    EXPECT_EQ(config.tts.engine, "cartesia-sonic");
    ASSERT_EQ(config.credentials.size(), 2u);
    // Only "apiKey" has a field of its own. Every other member of a credential lands in the extras
    // under its exact name.
    const auto& minimax = config.credentials.at("minimax-speech");
    EXPECT_EQ(minimax.api_key, "k1");
    EXPECT_EQ(minimax.extra,
              (decltype(minimax.extra){{"GroupId", "123"}, {"host", "api.minimax.io"}}));
    // An empty entry is kept as a credential without a key, so looking up its key still finds
    // nothing.
    EXPECT_EQ(config.credentials.at("deepl"), EngineCredential{});
    EXPECT_EQ(config.api_key("deepl"), std::nullopt);
}

TEST(AppConfig, KeysMatchExactly) {
    // A name in the wrong case counts as unknown. "Version" and "STT" are ignored and the defaults
    // stay, while "apikey" inside a credential is kept as an extra and does not serve as the key.
    auto config = parsed(R"({"Version": 7, "STT": {"provider": "soniox"},
                             "credentials": {"deepl": {"apikey": "k"}}})");
    EXPECT_EQ(config.version, 1);
    EXPECT_EQ(config.stt.provider, "fun-asr");
    EXPECT_EQ(config.api_key("deepl"), std::nullopt);
    EXPECT_EQ(config.extra("deepl", "apikey"), "k");
}

// One refused text. The name becomes part of the test's name, so within a suite it must be unique
// and hold only letters, digits and underscores.
struct Invalid {
    const char* name;
    const char* text;
    const char* reason; // what follows the common prefix of the message
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Invalid. Failures then show the JSON text and not the bytes of three pointers.
void PrintTo(const Invalid& invalid, std::ostream* out) {
    *out << invalid.text;
}

std::string case_name(const testing::TestParamInfo<Invalid>& info) {
    return info.param.name;
}

class InvalidFile : public testing::TestWithParam<Invalid> {};

TEST_P(InvalidFile, IsRejectedWithTheReason) {
    // The whole message is compared, position included, so a change in wording or in how columns
    // are counted fails here.
    auto config = AppConfig::from_json(GetParam().text);
    ASSERT_FALSE(config.has_value()) << GetParam().text;
    EXPECT_EQ(config.error(), std::string(parse_failure) + GetParam().reason);
}

// A member's name is never quoted: it may be a key pasted where a name belongs.
INSTANTIATE_TEST_SUITE_P(
    DuplicateMembers, InvalidFile,
    testing::Values(Invalid{"Version", R"({"version": 1, "version": 1})",
                            "line 1, column 16: duplicate member"},
                    Invalid{"Selection",
                            "{\"mt\": {\"engine\": \"deepl\"},\n \"mt\": {\"engine\": \"deepl\"}}",
                            "line 2, column 2: duplicate member"},
                    Invalid{"Engine", R"({"credentials": {"deepl": {}, "deepl": {"apiKey": "k"}}})",
                            "line 1, column 31: duplicate member"},
                    Invalid{"KeyPastedAsAName",
                            R"({"credentials": {"deepl": {"sk-secret-1": "", "sk-secret-1": ""}}})",
                            "line 1, column 47: duplicate member"},
                    // Ignored members still have to be well-formed.
                    Invalid{"IgnoredObject", R"({"extra": {"a": 1, "a": 2}})",
                            "line 1, column 20: duplicate member"},
                    Invalid{"ObjectInArray", R"({"list": [{"a": 1, "a": 1}]})",
                            "line 1, column 20: duplicate member"}),
    case_name);

// Lines and columns count from 1 and point at the opening quote of a member's name. In {"mt":
// {"engine": 3}} that is column 9. A missing member has no place of its own, so the error points
// at the section that lacks it. Under "credentials" the placeholders <engine> and <extra> stand in
// for the names found in the text. The version cases sit one step outside the 32-bit range, and
// 1.0 is refused although its value is whole.
INSTANTIATE_TEST_SUITE_P(
    WrongShapes, InvalidFile,
    testing::Values(
        Invalid{"SttProvider", R"({"stt": {}})", R"(line 1, column 2: "stt.provider" is missing)"},
        Invalid{"MtEngine", R"({"mt": {"model": "x"}})",
                R"(line 1, column 2: "mt.engine" is missing)"},
        Invalid{"TtsEngine", "{\n  \"tts\": {}}", R"(line 2, column 3: "tts.engine" is missing)"},
        Invalid{"SelectionNotObject", R"({"stt": "soniox"})",
                R"(line 1, column 2: "stt" must be an object)"},
        Invalid{"SelectionNotString", R"({"mt": {"engine": 3}})",
                R"(line 1, column 9: "mt.engine" must be a string)"},
        Invalid{"VersionString", R"({"version": "1"})",
                R"(line 1, column 2: "version" must be a 32-bit integer)"},
        Invalid{"VersionFloat", R"({"version": 1.0})",
                R"(line 1, column 2: "version" must be a 32-bit integer)"},
        Invalid{"VersionTooLarge", R"({"version": 2147483648})",
                R"(line 1, column 2: "version" must be a 32-bit integer)"},
        Invalid{"VersionTooSmall", R"({"version": -2147483649})",
                R"(line 1, column 2: "version" must be a 32-bit integer)"},
        Invalid{"ReadmeNull", R"({"_readme": null})",
                R"(line 1, column 2: "_readme" must be a string)"},
        Invalid{"CredentialsArray", R"({"credentials": []})",
                R"(line 1, column 2: "credentials" must be an object)"},
        Invalid{"CredentialNotObject", R"({"credentials": {"deepl": "k"}})",
                R"(line 1, column 18: "credentials.<engine>" must be an object)"},
        Invalid{"KeyPastedAsAnEngine", "{\"credentials\": {\n    \"sk-secret-1\": true}}",
                R"(line 2, column 5: "credentials.<engine>" must be an object)"},
        Invalid{"ApiKeyNumber", R"({"credentials": {"deepl": {"apiKey": 5}}})",
                R"(line 1, column 28: "credentials.<engine>.apiKey" must be a string)"},
        Invalid{"KeyPastedAsAnExtra", R"({"credentials": {"deepl": {"sk-secret-1": 5}}})",
                R"(line 1, column 28: "credentials.<engine>.<extra>" must be a string)"},
        Invalid{"ExtraNumber",
                R"({"credentials": {"minimax-speech": {"GroupId": 1782658868262748467}}})",
                R"(line 1, column 37: "credentials.<engine>.<extra>" must be a string)"},
        Invalid{"TopLevelArray", "[]", "the top level must be an object"},
        Invalid{"TopLevelString", "\"config\"", "the top level must be an object"}),
    case_name);

// Names must be unique only within one object, so the duplicate check has to start afresh for each
// object, including those in ignored arrays.
TEST(AppConfig, SameNamesInDifferentObjectsAreFine) {
    auto config = parsed(R"({"stt": {"provider": "soniox"},
                             "credentials": {"stt": {"provider": "x"}, "soniox": {"provider": "y"}},
                             "list": [{"a": 1}, {"a": 2}]})");
    EXPECT_EQ(config.extra("stt", "provider"), "x");
    EXPECT_EQ(config.extra("soniox", "provider"), "y");
}

TEST(AppConfig, MalformedTextIsAnErrorWithTheReadersMessage) {
    // Besides broken syntax, the list holds empty input, a second value after the first, a
    // comment, a byte that is not valid UTF-8 and a truncated literal.
    for (std::string_view text : {"", "{", R"({"version": })", R"({"version": 1,})", "{} {}",
                                  "// note\n{}", "{\"a\": \"\xff\"}", "nul"}) {
        auto config = AppConfig::from_json(text);
        ASSERT_FALSE(config.has_value()) << text;
        EXPECT_TRUE(config.error().starts_with(parse_failure)) << config.error();
        EXPECT_NE(config.error().find("parse error at line"), std::string::npos) << config.error();
    }
    auto config = AppConfig::from_json(R"({"version": })");
    // Position and expectation are kept from the reader's message, but the text it had read before
    // the fault is left out.
    EXPECT_EQ(config.error(), "config.json 解析失败：parse error at line 1, column 13: syntax "
                              "error while parsing value - unexpected '}'; expected '[', '{', "
                              "or a literal");
}

TEST(AppConfig, ParseErrorsNeverQuoteTheText) {
    // The reader echoes the token it choked on; here that token is an API key.
    for (std::string_view text :
         {R"({"credentials": {"deepl": {"apiKey": "sk-secret-42)",
          R"({"credentials": {"deepl": {"apiKey": "sk-secret-42\q"}}})",
          "{\"credentials\": {\"deepl\": {\"apiKey\": \"sk-secret-42\t\"}}}",
          R"({"credentials": {"deepl": {"apiKey": sk-secret-42}}})"}) {
        auto config = AppConfig::from_json(text);
        ASSERT_FALSE(config.has_value()) << text;
        // Searching for a fragment of the key also catches a message that quotes only part of it.
        // The position must survive, as it is what leads the user to the fault.
        EXPECT_EQ(config.error().find("secret"), std::string::npos) << config.error();
        EXPECT_NE(config.error().find("line 1"), std::string::npos) << config.error();
    }
}

class ConfigFile : public testing::Test {
protected:
    std::filesystem::path write(std::string_view name, std::string_view text) {
        auto path = m_dir / name;
        // The temporary stream is flushed and closed at the end of this statement, so a caller can
        // load the file at once. Binary mode writes the bytes unchanged.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Must be declared before m_dir, which refers into it: members are initialised in order of
    // declaration.
    test::TestFolder m_folder;
    const std::filesystem::path& m_dir = m_folder.path();
};

// A file that does not exist is no error, unlike one that exists but can't be read.
TEST_F(ConfigFile, MissingFileGivesTheDefaults) {
    EXPECT_EQ(AppConfig::load(m_dir / "config.json"), AppConfig{});
}

TEST_F(ConfigFile, LoadsAFile) {
    // The first three bytes are a UTF-8 byte order mark, which some editors put in front of a
    // file. It must not count as malformed text.
    auto path = write("config.json", "\xEF\xBB\xBF{\"mt\": {\"engine\": \"deepl\"}}");
    auto config = AppConfig::load(path);
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->mt.engine, "deepl");
}

TEST_F(ConfigFile, UnreadableFileNamesPathAndReason) {
    // Loading the folder itself gives a path that exists but can't be read as a file, so the
    // system's reason ends up in the message.
    auto config = AppConfig::load(m_dir);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), "读取 " + m_dir.string() + " 失败：Is a directory");
}

// Neither waits nor reads without end.
TEST_F(ConfigFile, RefusesWhatIsNotARegularFileOfBoundedSize) {
    // One byte over the limit. The content is only spaces, which would be a parse error if it
    // reached the parser, so the size message shows that the limit is applied first.
    auto large = write("large.json", std::string(AppConfig::max_file_bytes + 1, ' '));
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {"/dev/zero", "读取 /dev/zero 失败：不是普通文件"},
        {large, "读取 " + large.string() + " 失败：文件超过 1 MiB"},
    };
    for (const auto& [path, error] : cases) {
        auto config = AppConfig::load(path);
        ASSERT_FALSE(config.has_value()) << path;
        EXPECT_EQ(config.error(), error);
    }
}

TEST_F(ConfigFile, MalformedFileIsAParseError) {
    auto config = AppConfig::load(write("config.json", R"({"stt": {}})"));
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(),
              R"(config.json 解析失败：line 1, column 2: "stt.provider" is missing)");
}

TEST(ApiKey, FunAsrFallsBackToQwenAndNothingElseDoes) {
    struct Case {
        const char* credentials;
        const char* engine;
        std::optional<std::string> key;
    };
    // A key is trimmed before it is judged, so a blank "fun-asr" key falls through to the one
    // under "qwen-mt-plus". The fallback runs in that direction only, and no other engine borrows
    // a key, not even "qwen-mt-turbo". Trimming covers the ideographic space U+3000 and the
    // no-break space U+00A0 as well as ASCII blanks. The engine's name is matched as given:
    // neither its case nor a trailing space is forgiven.
    const Case cases[] = {
        {R"({"qwen-mt-plus": {"apiKey": "q"}})", "fun-asr", "q"},
        {R"({"qwen-mt-plus": {"apiKey": "q"}})", "soniox", std::nullopt},
        {R"({"qwen-mt-plus": {"apiKey": "q"}})", "qwen-mt-turbo", std::nullopt},
        {R"({"qwen-mt-plus": {"apiKey": "q"}, "fun-asr": {"apiKey": "f"}})", "fun-asr", "f"},
        {R"({"qwen-mt-plus": {"apiKey": "q"}, "fun-asr": {"apiKey": "  "}})", "fun-asr", "q"},
        {R"({"qwen-mt-plus": {"apiKey": " "}, "fun-asr": {}})", "fun-asr", std::nullopt},
        {R"({"fun-asr": {"apiKey": "f"}})", "qwen-mt-plus", std::nullopt},
        {R"({"deepl": {"apiKey": "   "}})", "deepl", std::nullopt},
        {R"({"deepl": {"apiKey": " \t k \n"}})", "deepl", "k"},
        {R"({"deepl": {"apiKey": "\u3000k\u00a0"}})", "deepl", "k"},
        {R"({"deepl": {"apiKey": "k"}})", "DeepL", std::nullopt},
        {R"({"deepl": {"apiKey": "k"}})", "deepl ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto config = parsed(std::string(R"({"credentials": )") + c.credentials + "}");
        EXPECT_EQ(config.api_key(c.engine), c.key) << c.credentials << " / " << c.engine;
    }
}

TEST(Extra, IsTrimmedAndBlankCountsAsMissing) {
    auto config = parsed(R"({"credentials": {"minimax-speech":
        {"apiKey": "k", "GroupId": " 42 ", "host": "  ", "endpoint": "http://127.0.0.1:9000/ "}}})");
    EXPECT_EQ(config.extra("minimax-speech", "GroupId"), "42");
    EXPECT_EQ(config.extra("minimax-speech", "host"), std::nullopt);
    EXPECT_EQ(config.extra("minimax-speech", "groupid"), std::nullopt);
    // The key can't be reached as an extra, even though it stands among the same members in the
    // file.
    EXPECT_EQ(config.extra("minimax-speech", "apiKey"), std::nullopt);
    EXPECT_EQ(config.extra("cartesia-sonic", "GroupId"), std::nullopt);
    // The stored value ends in a slash and a space. The space has to go first, or the slash would
    // not be at the end when trailing slashes are removed.
    EXPECT_EQ(endpoint_override(config, "minimax-speech"), "http://127.0.0.1:9000");
}

TEST(EndpointOverride, ComesFromTheEnginesOwnEntry) {
    auto config = parsed(R"({"credentials": {
        "deepl": {"endpoint": "https://mt.example.test/base//"},
        "soniox": {"endpoint": " / "},
        "cartesia-sonic": {"apiKey": "k"}}})");
    // All trailing slashes go, not just one, so a path can be appended with a single slash.
    EXPECT_EQ(endpoint_override(config, "deepl"), "https://mt.example.test/base");
    // " / " is trimmed to "/" and then loses its slash. The empty rest counts as no override, not
    // as an empty address.
    EXPECT_EQ(endpoint_override(config, "soniox"), std::nullopt);
    EXPECT_EQ(endpoint_override(config, "cartesia-sonic"), std::nullopt);
    EXPECT_EQ(endpoint_override(config, "fun-asr"), std::nullopt);
}

TEST(Settings, Defaults) {
    Settings settings;
    EXPECT_EQ(settings.source_lang, "zh");
    EXPECT_EQ(settings.target_lang, "vi");
    EXPECT_TRUE(settings.glossary.empty());
    // Unset is distinct from an empty string: no voice has been chosen.
    EXPECT_EQ(settings.voice, std::nullopt);
    EXPECT_TRUE(settings.separate_mt);
}

} // namespace
} // namespace parlox
