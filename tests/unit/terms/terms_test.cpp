/*
 * Exercises the path that carries technical terms through a translation. detect_terms picks the
 * terms and gives each a layer, sentinelize swaps their standalone matches for numbered
 * placeholders, and restore puts the kept spellings back into the translated text. Whatever
 * restore cannot place is listed as missing, and append_missing notes it at the end. The map from
 * number to spelling links the two middle steps, so restore needs the replacements made for the
 * same sentence. Many rows feed in ill-formed UTF-8, which must come out as U+FFFD.
 */
#include "parlox/terms/terms.hpp"
#include "parlox/util/text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace parlox::terms {

// Failure messages show the layer's name.
void PrintTo(Layer layer, std::ostream* out) {
    *out << layer_name(layer);
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An ill-formed byte, and U+FFFD, which is how such bytes are read.
const std::string bad = "\xFF";
const std::string fffd = "\uFFFD";

// ---- normalize ----

struct NormalizeCase {
    std::string input;
    std::string expected;
};

TEST(Normalize, FoldsCompatibilityFormsCaseAndWhiteSpace) {
    // Any run of white space becomes one space, and the ends are trimmed, so a text of spaces
    // alone becomes empty. Final sigma depends on its neighbours, which rules out lowering
    // character by character. Bad bytes are not all counted alike: the truncated E4 BD is the
    // start of a valid sequence and gives one U+FFFD, while in ED A0 80 the second byte cannot
    // follow the first, so each byte gives its own.
    const std::vector<NormalizeCase> cases = {
        {"  ＡＰＩ\u3000Key ", "api key"}, // full-width letters, ideographic space
        {"PULL  Request", "pull request"},
        {"a\u00A0\t\nb", "a b"},
        {"ﬁle", "file"},
        {"Caf\u00E9", "cafe\u0301"}, // decomposed, not recomposed
        {"\u0130", "i\u0307"},
        {"ΟΔΟΣ", "οδος"}, // final sigma
        {"ΣΑ", "σα"},
        {"ПРИ", "при"},
        {"\u3000\u3000", ""},
        {"", ""},
        {bad + "API", fffd + "api"},
        {"x\xE4\xBD", "x" + fffd},            // truncated 中
        {"\xED\xA0\x80", fffd + fffd + fffd}, // an encoded surrogate
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize(c.input), c.expected) << c.input;
}

// ---- small predicates ----

TEST(IsDigitAlpha, NeedsAsciiLettersAndDigitsOnly) {
    // At least one letter and one digit are needed, and nothing else may appear: "8" and "abc"
    // each lack one kind, and "k-8" has a hyphen. A full-width digit does not count as a digit
    // here.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"3D", true}, {"K8s", true},  {"mp3", true},  {"5G", true},   {"", false},
        {"8", false}, {"abc", false}, {"k-8", false}, {"３D", false}, {"K8" + bad, false},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(is_digit_alpha(text), expected) << text;
}

struct BoundaryCase {
    std::string text;
    // Offsets count bytes, and end is exclusive. In "学GitHub好" the first character takes three
    // bytes, so the name covers 3 to 9.
    std::size_t start;
    std::size_t end;
    bool expected;
};

TEST(BoundaryOk, OnlyAsciiWordCharactersBind) {
    // A range fails when an ASCII letter, digit or underscore touches it from outside, as the "b"
    // at offset 6 of "githubber" does. Chinese characters and stray bytes do not bind. Reversed or
    // overlong ranges such as 2 to 1, or 0 to 4 in "abc", give false. Since the digit in a
    // sentinel passes, this check alone cannot keep a term "0" from matching inside one;
    // sentinelize has to skip placed sentinels itself.
    const std::vector<BoundaryCase> cases = {
        {"学GitHub好", 3, 9, true}, {"githubber", 0, 6, false},
        {"x_github", 2, 8, false},  {"github2", 0, 6, false},
        {"(github)", 1, 7, true},   {"⟦0⟧", 3, 4, true}, // the digit inside a sentinel
        {"", 0, 0, true},           {"abc", 2, 1, false},
        {"abc", 0, 4, false},       {bad + "ab\xFE", 1, 3, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(boundary_ok(c.text, c.start, c.end), c.expected)
            << c.text << " [" << c.start << ", " << c.end << ")";
}

struct WordCase {
    std::string text;
    std::string word;
    bool expected;
};

TEST(ContainsWordCi, FindsWholeWordsIgnoringCase) {
    // The rows with "a.b", "(" and "\\E" would go wrong if the word were read as a regular
    // expression; "\\E" ends a quoted stretch in some dialects, so quoting that way would not be
    // enough. An empty word is never contained, unlike with std::string::find, which finds it
    // anywhere.
    const std::vector<WordCase> cases = {
        {"use github now", "GitHub", true},
        {"学GitHub好", "GitHub", true},
        {"githubber", "GitHub", false},
        {"githubber then github", "GitHub", true}, // a later match may pass
        {"Windows_", "Windows", false},
        {"I like c++.", "C++", true},
        {"axb", "a.b", false}, // the word is literal, not a pattern
        {"f ( x )", "(", true},
        {"a\\Eb", "\\E", false},
        {"x \\E y", "\\E", true},
        {"ПРИВЕТ Docker", "привет", true},
        {"ใช้Dockerดี", "docker", true},
        {"anything", "", false},
        {"", "", false},
        {bad + "GitHub", "GitHub", true},
        {"x " + bad + " y", bad, true}, // both read as U+FFFD
    };
    for (const auto& c : cases)
        EXPECT_EQ(contains_word_ci(c.text, c.word), c.expected) << c.text << " / " << c.word;
}

TEST(MissingTerms, KeepsOrderOfTermsNotFound) {
    // "GITHUB" covers "GitHub" because case is ignored. The empty term is reported as missing,
    // since an empty word is never found.
    const std::vector<std::string> terms = {"Kafka", "GitHub", "Redis", ""};
    EXPECT_THAT(missing_terms("use GITHUB now", terms), ElementsAre("Kafka", "Redis", ""));
}

// ---- classification ----

struct LayerCase {
    std::string term;
    // nullopt means that no rule claimed the term.
    std::optional<Layer> expected;
};

TEST(DictLayer, ShapeBeatsListsThenProperThenDictionary) {
    // Shape is tested first, so "GitHub" is Morph for its inner capital and never reaches the name
    // list. Dictionary lookup works on the normalized term: full-width "ｃａｃｈｅ" and "PULL  Request"
    // with two spaces both match. The name list trims but keeps case, so "Python" matches and
    // "python" does not. One capital alone is no shape, and "C++" must be the whole term, as
    // "C++x" shows.
    const std::vector<LayerCase> cases = {
        {"GitHub", Layer::Morph}, // inner capital, although a listed name
        {"GITHUB", Layer::Morph},
        {"K8s", Layer::Morph},
        {"config.yaml", Layer::Morph},
        {"snake_case", Layer::Morph},
        {"C++", Layer::Morph},
        {"C#", Layer::Morph},
        {".NET", Layer::Morph},
        {"Python", Layer::Proper},
        {"  Python\u3000", Layer::Proper},
        {"Cache", Layer::Dict},
        {"PULL  Request", Layer::Dict},
        {"ｃａｃｈｅ", Layer::Dict},
        {"python", std::nullopt}, // the name list is case-sensitive
        {"A", std::nullopt},
        {"C++x", std::nullopt},
        {"小红书", std::nullopt},
        {"", std::nullopt},
        {bad, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dict_layer(c.term), c.expected) << c.term;
}

TEST(TermLayer, UnknownTermsAreMorph) {
    // Differs from dict_layer in the fallback: "小红书" has no layer there and becomes Morph here.
    // detect_terms gives the same word Proper when the user supplies it.
    EXPECT_EQ(term_layer("小红书"), Layer::Morph);
    EXPECT_EQ(term_layer(" Cache "), Layer::Dict);
    EXPECT_EQ(term_layer("Linux"), Layer::Proper);
}

// ---- detection ----

struct DetectCase {
    std::string name;
    std::string sentence;
    std::vector<std::string> user_terms;
    // Compared as a vector, so the order of the terms is checked along with their spelling and
    // layer.
    std::vector<DetectedTerm> expected;
};

TEST(DetectTerms, Table) {
    // Several scans feed one list, which is then sorted ignoring case; "." sorts before digits and
    // digits before letters, giving .NET, 5G, C++. Terms may overlap: "code", "review" and "code
    // review" are all kept. Duplicates are judged by exact spelling, so "REDIS" and "Redis" both
    // stay. Listed names take the list's spelling ("zoom" gives "Zoom"), phrases keep the
    // sentence's, and single dictionary words are lowered. A user term need not occur in the
    // sentence, but stop words are dropped even with spaces or capitals.
    const std::vector<DetectCase> cases = {
        {"stop words are not terms", "Hello the API", {}, {{"API", Layer::Morph}}},
        {"stop-word user terms are dropped", "", {"please", " Thanks "}, {}},
        {"names glued to Chinese are found by the name list",
         "学GitHub好",
         {},
         {{"GitHub", Layer::Morph}}},
        {"phrases keep the sentence's spelling",
         "please open a Pull Request",
         {},
         {{"Pull Request", Layer::Dict}}},
        {"user terms are kept even when absent", "hi", {"小红书"}, {{"小红书", Layer::Proper}}},
        {"dot-names stand alone; dotted words come from the separator scan",
         "edit .env and config.yaml",
         {},
         {{".env", Layer::Morph}, {"config.yaml", Layer::Morph}}},
        {"a user term lifts a shape-only term to its own layer",
         "edit .env now",
         {".env"},
         {{".env", Layer::Proper}}},
        {"listed names use the list's spelling; sorted ignoring case",
         "zoom with apple about the API",
         {},
         {{"API", Layer::Morph}, {"Apple", Layer::Proper}, {"Zoom", Layer::Proper}}},
        {"language names and digit-letter words",
         "ship C++ and .NET on 5G with K8s",
         {},
         {{".NET", Layer::Morph},
          {"5G", Layer::Morph},
          {"C++", Layer::Morph},
          {"K8s", Layer::Morph},
          {"NET", Layer::Morph}}}, // the capitals scan sees "NET" on its own
        {"mixed scripts",
         "我们用 github 和 K8s и Redis, ใช้Docker",
         {},
         {{"Docker", Layer::Proper},
          {"GitHub", Layer::Morph},
          {"K8s", Layer::Morph},
          {"Redis", Layer::Proper}}},
        {"dictionary words in lower case, phrases first",
         "Fix the Bug before the code review",
         {},
         {{"bug", Layer::Dict},
          {"code", Layer::Dict},
          {"code review", Layer::Dict},
          {"review", Layer::Dict}}},
        {"same text once, different spellings kept; equal keys keep their order",
         "REDIS or Redis",
         {"Redis"},
         {{"REDIS", Layer::Morph}, {"Redis", Layer::Proper}}},
        {"ill-formed bytes read as U+FFFD",
         bad + "API\xC3",
         {"\xFE"},
         {{"API", Layer::Morph}, {fffd, Layer::Proper}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detect_terms(c.sentence, c.user_terms), c.expected);
    }
}

TEST(DetectTerms, SafeFromManyThreadsOnFirstUse) {
    // Must be declared before the futures, because the tasks hold a reference to it. Locals are
    // destroyed in reverse order, and a future from std::async waits for its task when destroyed,
    // so the string outlives the threads even if the test ends early.
    const std::string sentence = "deploy GitHub Actions to K8s via config.yaml";
    std::vector<std::future<std::vector<DetectedTerm>>> runs;
    // std::launch::async forces a thread for each call. Under the default policy the calls could
    // be put off until get() and run one after another, and the test would no longer exercise
    // concurrent use.
    for (int i = 0; i < 4; ++i)
        runs.push_back(std::async(std::launch::async, [&] { return detect_terms(sentence, {}); }));
    std::vector<std::vector<DetectedTerm>> results;
    // get() rethrows anything the task threw and may be called once per future, so the results are
    // gathered before they are compared.
    for (auto& run : runs)
        results.push_back(run.get());
    for (const auto& result : results)
        EXPECT_EQ(result, results.front());
    // Equal results could also be equally empty, so one expected term is checked as well.
    EXPECT_THAT(results.front(), ::testing::Contains(DetectedTerm{"K8s", Layer::Morph}));
}

// ---- sentinel insertion ----

struct SentinelizeCase {
    std::string name;
    std::string sentence;
    std::vector<std::string> terms;
    std::string text;
    // Holds the spelling from the term list, not the one found in the sentence, so "github" is
    // later restored as "GitHub".
    std::map<SentinelNumber, std::string> replacements;
};

TEST(Sentinelize, Table) {
    // Numbers follow the terms sorted by length, longest first, and equal lengths keep the given
    // order. Length is in characters: "直播" has 2 and "Redis" 5, so "Redis" gets 0, though by bytes
    // (6 against 5) it would be the other way round. A term that does not occur still uses up its
    // number but gets no entry, hence "Redis" as 1 after the absent "Kubernetes". In "直播间 0 1" the
    // term "0" must not match the digit of the ⟦0⟧ just placed, or the sentinels would nest and
    // could not be restored.
    const std::vector<SentinelizeCase> cases = {
        {"canonical spelling is kept for restoring",
         "我们用 github 和 K8s",
         {"GitHub", "K8s"},
         "我们用 ⟦0⟧ 和 ⟦1⟧",
         {{0, "GitHub"}, {1, "K8s"}}},
        {"Chinese neighbours are boundaries", "学GitHub好", {"GitHub"}, "学⟦0⟧好", {{0, "GitHub"}}},
        {"longer terms first",
         "GitHub and Git",
         {"Git", "GitHub"},
         "⟦0⟧ and ⟦1⟧",
         {{0, "GitHub"}, {1, "Git"}}},
        {"absent terms use up their number",
         "use redis",
         {"Kubernetes", "Redis"},
         "use ⟦1⟧",
         {{1, "Redis"}}},
        {"equal lengths keep the given order",
         "Git Vue",
         {"Vue", "Git"},
         "⟦1⟧ ⟦0⟧",
         {{0, "Vue"}, {1, "Git"}}},
        {"length counts characters, not bytes",
         "直播 Redis", // 2 characters, 6 bytes
         {"直播", "Redis"},
         "⟦1⟧ ⟦0⟧",
         {{0, "Redis"}, {1, "直播"}}},
        {"matches inside words stay",
         "githubber and GITHUB",
         {"GitHub"},
         "githubber and ⟦0⟧",
         {{0, "GitHub"}}},
        {"every standalone match is replaced", "Go, go; GO", {"Go"}, "⟦0⟧, ⟦0⟧; ⟦0⟧", {{0, "Go"}}},
        {"pattern characters are literal",
         "I like c++ and C",
         {"C++"},
         "I like ⟦0⟧ and C",
         {{0, "C++"}}},
        {"absent Chinese term gets no entry", "hi", {"小红书"}, "hi", {}},
        {"placed sentinels are not searched again",
         "直播间 0 1",
         {"直播间", "0", "1"},
         "⟦0⟧ ⟦1⟧ ⟦2⟧",
         {{0, "直播间"}, {1, "0"}, {2, "1"}}},
        {"Cyrillic and Thai around terms",
         "Запуск Docker. ใช้Redisดี",
         {"Docker", "Redis"},
         "Запуск ⟦0⟧. ใช้⟦1⟧ดี",
         {{0, "Docker"}, {1, "Redis"}}},
        {"an empty term matches nothing", "你 好", {""}, "你 好", {}},
        {"ill-formed bytes become U+FFFD",
         bad + "GitHub\xC3",
         {"GitHub"},
         fffd + "⟦0⟧" + fffd,
         {{0, "GitHub"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<DetectedTerm> terms;
        // The rows list spellings alone, so each term gets the same layer; the expected text and
        // numbers do not vary by layer here.
        for (const auto& text : c.terms)
            terms.push_back({text, Layer::Proper});
        auto result = sentinelize(c.sentence, terms);
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.replacements, c.replacements);
        EXPECT_TRUE(is_valid_utf8(result.text));
    }
}

// ---- restoration ----

struct RestoreCase {
    std::string name;
    std::string translation;
    std::map<SentinelNumber, std::string> replacements;
    std::string text;
    // Holds the replacement texts that found no place, not their numbers.
    std::vector<std::string> missing;
};

TEST(Restore, Table) {
    // Exact sentinels come first, and each occurrence is replaced. A number with no exact match
    // may then claim one damaged form, the first: other brackets, mismatched ones, inner spaces or
    // a lost closing bracket. Ordinary text such as "[0]" is thus left alone once ⟦0⟧ was found,
    // and "[1] [1]" gives "X [1]". A damaged form has one or two ASCII digits, so "⟦123 ok" is not
    // recognised, and "07" is not taken for 7. Missing texts follow the numbers, so "A" for 0
    // comes before "B" for 2.
    const std::vector<RestoreCase> cases = {
        {"every exact occurrence", "⟦0⟧ y ⟦0⟧", {{0, "X"}}, "X y X", {}},
        {"re-bracketed and padded", "【 0 】 ok", {{0, "X"}}, "X ok", {}},
        {"double angle brackets", "use ⟪3⟫ now", {{3, "X"}}, "use X now", {}},
        {"mismatched angle brackets", "use ⟪3⟩ now", {{3, "X"}}, "use X now", {}},
        {"square brackets", "use [3] now", {{3, "X"}}, "use X now", {}},
        {"lenticular brackets", "use 【3】 now", {{3, "X"}}, "use X now", {}},
        {"spaces inside", "use ⟦ 3 ⟧ now", {{3, "X"}}, "use X now", {}},
        {"closing bracket lost", "use ⟦3", {{3, "X"}}, "use X", {}},
        {"two digits", "use [12].", {{12, "X"}}, "use X.", {}},
        {"three digits are not recognised", "⟦123 ok", {{123, "X"}}, "⟦123 ok", {"X"}},
        {"a leading zero is another number", "[07] and [7]", {{7, "X"}}, "[07] and X", {}},
        {"only the first damaged one", "[1] [1]", {{1, "X"}}, "X [1]", {}},
        {"exact wins over damaged", "[0] ⟦0⟧", {{0, "X"}}, "[0] X", {}},
        {"exact and damaged together",
         "⟦0⟧ and [1",
         {{0, "GitHub"}, {1, "Git"}},
         "GitHub and Git",
         {}},
        {"full-width digits are not numbers", "⟦０⟧", {{0, "X"}}, "⟦０⟧", {"X"}},
        {"missing in ascending order", "nothing", {{2, "B"}, {0, "A"}}, "nothing", {"A", "B"}},
        {"glossary translations in mixed scripts",
         "Добро пожаловать в ⟦0⟧ и ⟦1⟧",
         {{0, "livestream"}, {1, "ราคา"}},
         "Добро пожаловать в livestream и ราคา",
         {}},
        {"ill-formed translation and replacement",
         bad + "⟦0⟧ ⟦1⟧",
         {{0, "X"}, {1, "\xFE"}},
         fffd + "X " + fffd,
         {}},
        {"ill-formed missing replacement", "none", {{0, "a\xC3"}}, "none", {"a" + fffd}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text beside the replacements is left empty: the results must follow from the
        // translation and the map alone.
        auto result = restore(c.translation, {"", c.replacements});
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(result.missing, c.missing);
        EXPECT_TRUE(is_valid_utf8(result.text));
    }
}

TEST(Restore, RoundTripsDetectedTermsInCanonicalSpelling) {
    const std::string sentence = "我们用 github 和 K8s 部署";
    // Uses the detected list directly, which holds "GitHub" although the sentence has "github".
    auto protected_text = sentinelize(sentence, detect_terms(sentence, {}));
    // Shows that the word really was taken out; otherwise the final comparison would not prove
    // that the spelling came from the replacements.
    EXPECT_EQ(protected_text.text.find("github"), std::string::npos);
    // The protected text stands in for a translation that left the sentinels untouched. The result
    // is not the original sentence, because the canonical spelling comes back.
    auto restored = restore(protected_text.text, protected_text);
    EXPECT_EQ(restored.text, "我们用 GitHub 和 K8s 部署");
    EXPECT_THAT(restored.missing, IsEmpty());
}

// ---- missing-term note and instructions ----

struct AppendCase {
    std::string translation;
    std::vector<std::string> missing;
    std::string expected;
};

TEST(AppendMissing, NotesUncoveredTerms) {
    // White space at the end of the translation, U+3000 included, is trimmed before the note is
    // added. A term contained in a longer missing one is left out, ignoring case, so "Git"
    // disappears behind "GitHub". That rule removes both "GitHub" and "github" and leaves no note
    // at all. Two identical entries do not cover each other, so "Redis" is written twice.
    const std::vector<AppendCase> cases = {
        {"Hola  ", {"Git", "GitHub"}, "Hola ‹GitHub›"},
        {"Hola", {"GitHub", "github"}, "Hola"}, // each covers the other
        {"Hola", {}, "Hola"},
        {"Hola", {"Redis", "Redis"}, "Hola ‹Redis Redis›"},
        {"Hola\u3000\n", {"直播间", "K8s"}, "Hola ‹直播间 K8s›"},
        {bad, {"a\xFE"}, fffd + " ‹a" + fffd + "›"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(append_missing(c.translation, c.missing), c.expected) << c.translation;
}

TEST(SentinelInstructions, NamesTheTermsOrIsEmpty) {
    // No terms must give an empty string rather than an instruction with an empty list.
    EXPECT_EQ(sentinel_instructions({}), "");
    const std::vector<DetectedTerm> terms = {{"GitHub", Layer::Morph}, {"K8s", Layer::Morph}};
    // The terms are joined in the given order by their spelling, without their numbers. The
    // leading line break is part of the result.
    EXPECT_EQ(sentinel_instructions(terms),
              "\n注意：句中的 ⟦N⟧ 是术语占位符（例如 ⟦0⟧）。"
              "你必须把它们**原样保留**在译文里，不要翻译、不要改写、不要删除。"
              "这些术语是：GitHub, K8s。");
}

TEST(Sentinel, FormatAndLayerNames) {
    // Numbers are plain decimal without padding, which is why restore reads "[07]" as something
    // other than 7.
    EXPECT_EQ(sentinel(0), "⟦0⟧");
    EXPECT_EQ(sentinel(12), "⟦12⟧");
    EXPECT_EQ(layer_name(Layer::Morph), "morph");
    EXPECT_EQ(layer_name(Layer::Proper), "proper");
    EXPECT_EQ(layer_name(Layer::Dict), "dict");
}

} // namespace
} // namespace parlox::terms
