/*
 * Checks that glossary terms survive a translation engine that knows nothing of them.
 * ProtectedTranslator swaps each matched term for a numbered placeholder, sends the sentence to
 * the provider, and puts the wanted wording back into the answer. A scripted provider supplies the
 * answers and records what it was sent, so a test can see both the protected text and whether a
 * second request was made. The remaining tests cover the check for stray Han characters in a
 * translation and the table of engines.
 */
#include "parlox/mt/protected_translator.hpp"
#include "parlox/mt/registry.hpp"
#include "text_guard.hpp"

#include "support/run_task.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace parlox::mt {
namespace {

using test::run_task;

// Answers from a script, in order, and remembers every request.
class ScriptedProvider final : public TranslationProvider {
public:
    // The answers are used up from the front, one for each request, so a script needs as many as
    // the translator is expected to ask for.
    explicit ScriptedProvider(std::deque<TranslationOutcome> answers)
        : m_answers(std::move(answers)) {}

    std::string_view id() const override { return "scripted"; }
    Task<TranslationOutcome> translate(TranslationRequest request) override {
        // The text is noted before an answer is taken, so requests that end in an error are
        // recorded too.
        requests.push_back(request.text);
        auto answer = std::move(m_answers.front());
        m_answers.pop_front();
        co_return answer;
    }

    std::vector<std::string> requests;

private:
    std::deque<TranslationOutcome> m_answers;
};

// A plain success with no lost terms, used both as a provider's answer and as an expected outcome.
TranslationOutcome says(std::string text) {
    return TranslationResult{
        .text = std::move(text), .unrestored_terms = {}, .detected_source = {}};
}

// The glossary term closes the sentence, so the protected text reads 欢迎来到⟦0⟧ and the answer has to
// bring ⟦0⟧ back.
TranslationRequest livestream_request() {
    return TranslationRequest("欢迎来到直播间", "zh", "en")
        .with_glossary({{"直播间", "livestream"}});
}

// The list of sent texts fixes the number of requests as well as their wording, which is how a
// case shows that a retry did or did not happen.
struct Case {
    const char* name;
    bool conversation; // translate_conversation, else translate_protected
    std::deque<TranslationOutcome> answers;
    std::vector<std::string> sent;
    TranslationOutcome expected;
};

// The two entry points part ways when a placeholder is missing from the answer. A conversation
// asks once more with the plain sentence and takes whatever comes back, even an empty text or an
// error. The protected call asks only once, appends the lost term in ‹ › and lists it as
// unrestored.
TEST(ProtectedTranslator, GlossaryPlaceholdersAndLostTerms) {
    // A term counts as kept if its placeholder is there or if its translation is written out,
    // whatever the case: LIVESTREAM is accepted for livestream and left as the engine wrote it. A
    // blank answer to a protected request is an error and causes no retry.
    const std::vector<Case> cases{
        {"restored from the placeholder",
         true,
         {says("Welcome to ⟦0⟧")},
         {"欢迎来到⟦0⟧"},
         says("Welcome to livestream")},
        {"lost placeholder retries once with the plain sentence",
         true,
         {says("Welcome to the room"), says("")},
         {"欢迎来到⟦0⟧", "欢迎来到直播间"},
         says("")},
        {"the retry's failure is final",
         true,
         {says("Welcome to the room"), std::unexpected(TranslationError::request("HTTP 500"))},
         {"欢迎来到⟦0⟧", "欢迎来到直播间"},
         std::unexpected(TranslationError::request("HTTP 500"))},
        {"term written out in full counts as restored",
         true,
         {says("Welcome to LIVESTREAM")},
         {"欢迎来到⟦0⟧"},
         says("Welcome to LIVESTREAM")},
        {"blank answer to a protected request",
         true,
         {says("  ")},
         {"欢迎来到⟦0⟧"},
         std::unexpected(TranslationError::empty_response())},
        {"provider error passes through",
         true,
         {std::unexpected(TranslationError::unavailable("x"))},
         {"欢迎来到⟦0⟧"},
         std::unexpected(TranslationError::unavailable("x"))},
        {"protected appends the lost term",
         false,
         {says("Welcome to the room")},
         {"欢迎来到⟦0⟧"},
         TranslationResult{.text = "Welcome to the room ‹livestream›",
                           .unrestored_terms = {"livestream"},
                           .detected_source = {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new provider for each case keeps its recorded requests and remaining answers apart
        // from those of the others.
        auto provider = std::make_shared<ScriptedProvider>(c.answers);
        ProtectedTranslator translator(provider);
        auto outcome =
            run_task(c.conversation ? translator.translate_conversation(livestream_request())
                                    : translator.translate_protected(livestream_request()));
        EXPECT_EQ(provider->requests, c.sent);
        // This must stop the case on a mismatch, because the lines below read the value or the
        // error of both outcomes.
        ASSERT_EQ(outcome.has_value(), c.expected.has_value());
        if (outcome) {
            EXPECT_EQ(outcome->text, c.expected->text);
            EXPECT_EQ(outcome->unrestored_terms, c.expected->unrestored_terms);
        } else {
            EXPECT_EQ(outcome.error(), c.expected.error());
        }
    }
}

TEST(ProtectedTranslator, NoGlossaryGoesStraightToTheProvider) {
    // The same blank answer would be an error if the request had been protected. With no glossary
    // there is nothing to restore, so it is not examined.
    auto provider = std::make_shared<ScriptedProvider>(std::deque<TranslationOutcome>{says(" ")});
    ProtectedTranslator translator(provider);
    auto outcome =
        run_task(translator.translate_conversation(TranslationRequest("你好 OBS", "zh", "en")));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->text, " "); // unprotected: returned as the provider gave it
    EXPECT_EQ(provider->requests, std::vector<std::string>{"你好 OBS"});
}

TEST(ProtectedTranslator, EmptyGlossarySourceIsNeverProtected) {
    // An empty term would match at every position of the sentence. It has to be skipped, so the
    // provider sees the text unchanged through both entry points.
    auto request = TranslationRequest("你好", "zh", "en").with_glossary({{"", "x"}});
    for (bool conversation : {true, false}) {
        auto provider =
            std::make_shared<ScriptedProvider>(std::deque<TranslationOutcome>{says("hi")});
        ProtectedTranslator translator(provider);
        auto outcome = run_task(conversation ? translator.translate_conversation(request)
                                             : translator.translate_protected(request));
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(provider->requests, std::vector<std::string>{"你好"});
    }
}

TEST(ProtectedTranslator, GlossaryMatchIgnoresAsciiCaseOnly) {
    auto provider =
        std::make_shared<ScriptedProvider>(std::deque<TranslationOutcome>{says("Open ⟦0⟧ now")});
    ProtectedTranslator translator(provider);
    // The sentence says obs and the glossary OBS. The match ignores that difference, and the
    // answer gets the glossary's wording, not the spelling of the sentence.
    auto request =
        TranslationRequest("打开 obs 吧", "zh", "en").with_glossary({{"OBS", "OBS Studio"}});
    auto outcome = run_task(translator.translate_conversation(request));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->text, "Open OBS Studio now");
}

TEST(ProtectedTranslator, ExtraTermsAreProtectedByDetection) {
    auto provider =
        std::make_shared<ScriptedProvider>(std::deque<TranslationOutcome>{says("Hello ⟦0⟧")});
    // An extra term has no translation of its own, so its placeholder is replaced by the term as
    // it stood in the source.
    auto translator = ProtectedTranslator(provider).with_extra_terms({"帕洛"});
    auto outcome =
        run_task(translator.translate_protected(TranslationRequest("你好帕洛", "zh", "en")));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(provider->requests, std::vector<std::string>{"你好⟦0⟧"});
    EXPECT_EQ(outcome->text, "Hello 帕洛");
}

TEST(ScriptGuard, HanDetection) {
    struct GuardCase {
        const char* text;
        const char* target;
        bool unexpected;
    };
    // Han characters are fine when the target is Chinese or Japanese, which is read from the part
    // before a hyphen or underscore, in either case. The three-letter code zho is not taken for
    // Chinese. Kana, Hangul and CJK punctuation are not Han, while 𠀀, which lies beyond the 16-bit
    // range, is.
    const std::vector<GuardCase> cases{
        {"你好", "zh-CN", false}, {"你好", "vi", true},       {"こんにちは", "vi", false},
        {"안녕", "en", false},    {"你好", "ZH", false},      {"你好", "ja_JP", false},
        {"你好", "zho", true},    {"你好", "zh-Hant", false}, {"hello", "en-US", false},
        {"𠀀", "ko", true},       {"，。", "en", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(has_unexpected_han(c.text, c.target), c.unexpected)
            << c.text << " → " << c.target;
    }
    // The ratio counts characters: two of four here, although the two Chinese ones take six of the
    // eight bytes. An empty text gives zero instead of dividing by zero.
    EXPECT_DOUBLE_EQ(cjk_ratio("ab中文"), 0.5);
    EXPECT_DOUBLE_EQ(cjk_ratio(""), 0.0);
    EXPECT_TRUE(is_cjk_char(U'\U0002FA1F'));
    EXPECT_FALSE(is_cjk_char(U'\u3001'));
}

TEST(MtEngineSpec, FindIsExact) {
    // An id is neither trimmed nor matched without regard to case, so a misspelt setting is
    // reported instead of quietly accepted.
    EXPECT_FALSE(MtEngineSpec::find(" deepl").has_value());
    EXPECT_FALSE(MtEngineSpec::find("DeepL").has_value());
    auto deepl = MtEngineSpec::find("deepl");
    ASSERT_TRUE(deepl.has_value());
    // This ties the engine to the fifth place in the table, so reordering or inserting entries
    // before it shows up here.
    EXPECT_EQ(deepl->id, engines()[4].id);
    EXPECT_EQ(deepl->kind, MtEngineKind::Nmt);
    // An engine without a credential entry needs no key, so callers must check this optional
    // before they look one up.
    EXPECT_FALSE(MtEngineSpec::find("soniox-fused")->credential_key.has_value());
}

TEST(MtEngineSpec, VaultAccountsFollowTheEngineIds) {
    for (const auto& spec : engines()) {
        if (spec.credential_key) {
            // Keys are stored under this account name. If the pattern or an engine id changed,
            // keys saved under the old name would no longer be found.
            EXPECT_EQ(*spec.credential_key, "ZMV/mt/" + std::string(spec.id) + "/api_key");
        }
    }
}

} // namespace
} // namespace parlox::mt
