// The translation providers against the local simulators of their services, over real
// sockets.
#include "parlox/mockcloud/deepl.hpp"
#include "parlox/mockcloud/openai_compatible.hpp"
#include "parlox/mockcloud/qwen_mt.hpp"
#include "parlox/mockcloud/volc.hpp"
#include "parlox/mt/deepl.hpp"
#include "parlox/mt/openai_compatible.hpp"
#include "parlox/mt/protected_translator.hpp"
#include "parlox/mt/qwen_mt.hpp"
#include "parlox/mt/volc.hpp"
#include "support/run_task.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace parlox::mt {
namespace {

using namespace std::chrono_literals;
using mockcloud::MtFailure;
using mockcloud::MtService;
using mockcloud::MtServiceScript;
using mockcloud::Reply;

// One provider with its simulator and how its answers differ from the others'.
struct Vendor {
    // Becomes the last part of each test's name, so it must be unique among the vendors and made
    // of characters GoogleTest allows there: letters, digits and underscores.
    std::string name;
    std::function<std::unique_ptr<MtService>(MtServiceScript)> service;
    // Makes the provider under test. A model name, where the vendor needs one, is fixed inside the
    // function, so the shared tests pass just a key and options.
    std::function<std::unique_ptr<TranslationProvider>(std::string key, ClientOptions)> provider;
    std::string path;
    // Ends with a space, because the tests append the key directly to get the whole header value.
    std::string authorization_scheme;
    std::string transport_failure; // prefix of the Unavailable text
    std::string wrong_key_status;  // how the service refuses a wrong key
    // What a well-formed answer without the list of translations gives.
    TranslationError no_list;
    // The body sent for TranslationRequest("你好，世界", "zh", "vi").
    std::string hello_body;
};

// DeepL differs from the other three in two ways the shared tests depend on: it refuses a wrong
// key with 403, and an answer without its list is a Request error with a text instead of an empty
// response. Its body carries no source language.
const Vendor deepl{
    "DeepL",
    [](MtServiceScript script) { return std::make_unique<mockcloud::DeepLService>(script); },
    [](std::string key, ClientOptions options) {
        return std::make_unique<DeepLProvider>(key, options);
    },
    "/v2/translate",
    "DeepL-Auth-Key ",
    "DeepL 请求失败：",
    "403 Forbidden",
    TranslationError::request("响应里没有 translations"),
    R"({"target_lang":"VI","text":["你好，世界"]})",
};

// The body has language names where the request had codes: "zh" becomes "Chinese" and "vi" becomes
// "Vietnamese". Bodies are compared as text, so the order of the keys, alphabetical here, matters
// as well.
const Vendor qwen{
    "QwenMt",
    [](MtServiceScript script) { return std::make_unique<mockcloud::QwenMtService>(script); },
    [](std::string key, ClientOptions options) {
        return std::make_unique<QwenMtProvider>(key, "qwen-mt-plus", options);
    },
    "/compatible-mode/v1/chat/completions",
    "Bearer ",
    "Qwen-MT 请求失败：",
    "401 Unauthorized",
    TranslationError::empty_response(),
    R"({"messages":[{"content":"你好，世界","role":"user"}],"model":"qwen-mt-plus",)"
    R"("translation_options":{"source_lang":"Chinese","target_lang":"Vietnamese"}})",
};

// The provider gets its model from the constant while the expected body spells it out. Changing
// volc_translation_model therefore needs a change to this body too.
const Vendor volc{
    "Volc",
    [](MtServiceScript script) { return std::make_unique<mockcloud::VolcService>(script); },
    [](std::string key, ClientOptions options) {
        return std::make_unique<VolcProvider>(key, std::string(volc_translation_model), options);
    },
    "/api/v3/responses",
    "Bearer ",
    "豆包翻译请求失败：",
    "401 Unauthorized",
    TranslationError::empty_response(),
    R"({"input":[{"content":[{"text":"你好，世界","translation_options":)"
    R"({"source_language":"zh","target_language":"vi"},"type":"input_text"}],"role":"user"}],)"
    R"("model":"doubao-seed-translation-250915"})",
};

// The simulator's base address is the server's; the API version is part of the endpoint.
std::unique_ptr<OpenAiCompatibleProvider> openai_provider(std::string key, ClientOptions options,
                                                          std::string model = "qwen2.5:7b") {
    // The options were taken by value, so the longer address stays in this function and the
    // caller's copy still names the bare server.
    options.endpoint.base_url += "/v1";
    options.model = std::move(model);
    // value() throws if create() refuses the options, which ends the test at once instead of
    // handing it a null provider.
    return OpenAiCompatibleProvider::create(std::move(key), std::move(options)).value();
}

// The prompt is pasted into the JSON text as it is, so this body matches as long as
// system_prompt() returns nothing that JSON would escape, such as a quote or a line break. It is
// called while the file's globals are initialised and so must not depend on another file's
// globals.
const Vendor openai{
    "OpenAiCompatible",
    [](MtServiceScript script) {
        return std::make_unique<mockcloud::OpenAiCompatibleService>(script);
    },
    [](std::string key, ClientOptions options) { return openai_provider(key, options); },
    "/v1/chat/completions",
    "Bearer ",
    "OpenAI 兼容接口请求失败：",
    "401 Unauthorized",
    TranslationError::empty_response(),
    R"({"messages":[{"content":")" +
        OpenAiCompatibleProvider::system_prompt("Chinese", "Vietnamese") +
        R"(","role":"system"},{"content":"你好，世界","role":"user"}],"model":"qwen2.5:7b",)"
        R"("stream":false,"temperature":0})",
};

// Made on first use and kept until the process ends. The scripts hold a plain pointer to it, so it
// must outlive each service that was given one.
const mockcloud::TestCertificates& certificates() {
    static const mockcloud::TestCertificates certs;
    return certs;
}

// The scripted translation has two spaces at each end, so a test that expects "Xin chào, thế giới"
// also proves the trimming. An empty charset leaves the answer's encoding at the simulator's
// default.
MtServiceScript script_with(std::string charset = {}) {
    MtServiceScript script;
    script.api_key = "key-1";
    script.translations = {{"你好，世界", "  Xin chào, thế giới  "}};
    script.charset = std::move(charset);
    return script;
}

TranslationOutcome translate(TranslationProvider& provider, TranslationRequest request) {
    return test::run_task(provider.translate(std::move(request)));
}

// The text and languages must stay in step with each vendor's hello_body and with the sentence in
// script_with(), which is the one the simulators can translate.
TranslationRequest hello() {
    return TranslationRequest("你好，世界", "zh", "vi");
}

// 300 characters, most of them three bytes long.
std::string long_error_body() {
    // One round is ten characters: nine of three bytes and a space, 28 bytes in all. Thirty rounds
    // give 300 characters in 840 bytes, well past the limit whichever way it is counted.
    std::string body;
    for (int i = 0; i < 30; ++i)
        body += "额度已用尽，请充值 ";
    return body;
}

// Fifteen rounds of ten characters are the first 150, or 420 bytes. A limit counted in bytes would
// stop at byte 150, which is five rounds and ten bytes, in the middle of a character. The excerpt
// keeps its final space, so nothing may be trimmed after the cut.
std::string excerpt_of_long_error_body() {
    std::string excerpt;
    for (int i = 0; i < 15; ++i)
        excerpt += "额度已用尽，请充值 ";
    return excerpt;
}

// The parameter is a pointer to one of the constants above, so running the suite copies no vendor
// and the reference stays valid throughout.
class Provider : public testing::TestWithParam<const Vendor*> {
protected:
    const Vendor& vendor() const { return *GetParam(); }
};

// The whole body is compared, so a field added to or dropped from a provider's request fails here
// and hello_body must follow. The glossary passed in must leave no trace in it.
TEST_P(Provider, SendsTheRequestAndReturnsTheTrimmedTranslation) {
    auto service = vendor().service(script_with());
    auto provider = vendor().provider("key-1", {.endpoint = {service->base_url()}});

    // The glossary stays home: terms are protected by the translator above.
    auto outcome = translate(*provider, hello().with_glossary({{"世界", "world"}}));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->text, "Xin chào, thế giới");
    EXPECT_TRUE(outcome->unrestored_terms.empty());

    auto requests = service->requests();
    // Must stop the test on failure, since the lines below index the first request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, vendor().path);
    EXPECT_EQ(requests[0].headers.get("Authorization"), vendor().authorization_scheme + "key-1");
    EXPECT_EQ(requests[0].headers.get("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, vendor().hello_body);
    EXPECT_EQ(service->problems(), std::vector<std::string>{});
}

TEST_P(Provider, WorksOverTls) {
    auto script = script_with();
    script.tls = &certificates();
    auto service = vendor().service(script);
    // Makes sure that the simulator really offers TLS; over plain http the rest would pass without
    // proving anything.
    ASSERT_TRUE(service->base_url().starts_with("https://"));
    // The second member of the endpoint names the certificate authority to trust. Without it the
    // simulator's certificate is rejected, which the next test relies on.
    auto provider =
        vendor().provider("key-1", {.endpoint = {service->base_url(), certificates().ca_file()}});
    auto outcome = translate(*provider, hello());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->text, "Xin chào, thế giới");
}

// Same server as in the test above, but the provider is not told of its authority. The handshake
// fails before any HTTP status exists, so the error has the transport prefix and the kind of an
// unreachable service, not of a refused request.
TEST_P(Provider, UntrustedCertificateIsAnUnavailableService) {
    auto script = script_with();
    script.tls = &certificates();
    auto service = vendor().service(script);
    auto provider = vendor().provider("key-1", {.endpoint = {service->base_url()}});
    auto outcome = translate(*provider, hello());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), TranslationError::Kind::Unavailable);
    EXPECT_TRUE(outcome.error().detail().starts_with(vendor().transport_failure))
        << outcome.error().detail();
}

TEST_P(Provider, ReadsAnswersInTheirDeclaredCharset) {
    struct Case {
        std::string charset;
        std::string translation;
    };
    // Each translation uses characters its charset can represent: Chinese for gbk, accented Latin
    // letters for iso-8859-1. Bytes read as UTF-8 by mistake would not give these texts back.
    const Case cases[] = {{"gbk", "你好，世界！"}, {"iso-8859-1", "¡Olá, señor!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.charset);
        auto script = script_with(c.charset);
        script.translations = {{"你好，世界", c.translation}};
        auto service = vendor().service(script);
        auto provider = vendor().provider("key-1", {.endpoint = {service->base_url()}});
        auto outcome = translate(*provider, hello());
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->text, c.translation);
    }
}

// Every way the service can let the provider down, each on a fresh service.
TEST_P(Provider, ReportsEachFailureWithItsVariantAndText) {
    // A case is the key to call with, what to arrange on the service beforehand, and the error
    // that must come out. An empty prepare leaves the service as scripted.
    struct Case {
        const char* name;
        std::string charset;
        std::string key = "key-1";
        std::function<void(MtService&)> prepare;
        TranslationError::Kind kind;
        std::string detail; // exact, unless
        bool detail_is_prefix = false;
    };
    const std::string long_excerpt = excerpt_of_long_error_body();
    const Case cases[] = {
        {"wrong key",
         {},
         "key-2",
         {},
         TranslationError::Kind::Request,
         "HTTP " + vendor().wrong_key_status + ": ",
         true},
        {"error status with a long body is cut to 150 characters",
         {},
         "key-1",
         [](MtService& s) { s.reject_next(429, long_error_body(), "text/plain"); },
         TranslationError::Kind::Request,
         "HTTP 429 Too Many Requests: " + long_excerpt},
        {"the excerpt is taken of the decoded text", "gb18030", "key-1",
         [](MtService& s) { s.reject_next(500, long_error_body()); },
         TranslationError::Kind::Request, "HTTP 500 Internal Server Error: " + long_excerpt},
        {"a short error body is quoted whole",
         {},
         "key-1",
         [](MtService& s) { s.reject_next(503, "维护中"); },
         TranslationError::Kind::Request,
         "HTTP 503 Service Unavailable: 维护中"},
        {"not JSON",
         {},
         "key-1",
         [](MtService& s) { s.fail_next(MtFailure::NotJson); },
         TranslationError::Kind::Request,
         "响应不是合法 JSON：",
         true},
        {"empty list",
         {},
         "key-1",
         [](MtService& s) { s.fail_next(MtFailure::EmptyList); },
         vendor().no_list.kind(),
         vendor().no_list.detail()},
        {"missing list",
         {},
         "key-1",
         [](MtService& s) { s.fail_next(MtFailure::MissingList); },
         vendor().no_list.kind(),
         vendor().no_list.detail()},
        {"blank translation",
         {},
         "key-1",
         [](MtService& s) { s.fail_next(MtFailure::BlankText); },
         TranslationError::Kind::EmptyResponse,
         ""},
        {"connection cut before an answer",
         {},
         "key-1",
         [](MtService& s) { s.fail_next(MtFailure::CloseWithoutReply); },
         TranslationError::Kind::Unavailable,
         vendor().transport_failure,
         true},
        {"connection cut inside the body",
         {},
         "key-1",
         [](MtService& s) { s.fail_next(MtFailure::CloseMidBody); },
         TranslationError::Kind::Request,
         "读取响应失败：",
         true},
        {"a number beyond a double",
         {},
         "key-1",
         [](MtService& s) {
             // 1e999 is valid JSON grammar but too large for a double, so the parser rejects the
             // whole document. The same body serves each vendor, because the failure comes before
             // any field is looked up.
             s.reply_next(Reply::json(R"({"translations":1e999,"choices":1e999})"));
         },
         TranslationError::Kind::Request,
         "响应不是合法 JSON：",
         true},
        {"no answer within the limit",
         {},
         "key-1",
         [](MtService& s) {
             auto late = Reply::json("{}");
             // Ten times the 500 ms limit set on the provider below, so the limit is certain to
             // run out first, even on a slow machine.
             late.delay = 5s;
             s.reply_next(late);
         },
         TranslationError::Kind::Timeout,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = vendor().service(script_with(c.charset));
        // Calling an empty std::function throws, and the wrong-key case has none: the key itself
        // causes that failure.
        if (c.prepare)
            c.prepare(*service);
        // The short limit applies to each case, so the others must be answered within 500 ms or
        // they would end as timeouts.
        auto provider =
            vendor().provider(c.key, {.endpoint = {service->base_url()}, .request_timeout = 500ms});
        auto outcome = translate(*provider, hello());
        ASSERT_FALSE(outcome.has_value()) << outcome->text;
        EXPECT_EQ(outcome.error().kind(), c.kind);
        if (c.detail_is_prefix) {
            EXPECT_TRUE(outcome.error().detail().starts_with(c.detail)) << outcome.error().detail();
            // Strictly longer than the prefix: the message must go on to say what went wrong.
            EXPECT_GT(outcome.error().detail().size(), c.detail.size());
        } else {
            EXPECT_EQ(outcome.error().detail(), c.detail);
        }
        // No key in any message the user could see.
        EXPECT_EQ(outcome.error().message().find(c.key), std::string::npos);
        // This holds for the wrong key too: a refusal is an answer the simulator gives, not a
        // problem it records.
        EXPECT_EQ(service->problems(), std::vector<std::string>{});
    }
}

TEST_P(Provider, RefusedConnectionIsAnUnavailableService) {
    // Nothing listens on the port, so the connection is refused at once and the test does not have
    // to wait for a timeout.
    auto base_url = "http://127.0.0.1:" + std::to_string(mockcloud::unused_port());
    auto provider = vendor().provider("key-1", {.endpoint = {base_url}});
    auto outcome = translate(*provider, hello());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), TranslationError::Kind::Unavailable);
    EXPECT_TRUE(outcome.error().detail().starts_with(vendor().transport_failure))
        << outcome.error().detail();
}

// Each sentence has a translation of its own, so an answer handed to the wrong caller shows as a
// swapped or repeated word.
TEST_P(Provider, ConcurrentCallsShareOneProvider) {
    auto script = script_with();
    script.translations = {{"一", "one"}, {"二", "two"}, {"三", "three"}};
    auto service = vendor().service(script);
    auto provider = vendor().provider("key-1", {.endpoint = {service->base_url()}});
    // The coroutine reaches the provider through the closure's reference, so the closure needs a
    // name: it has to stay alive until run_task() returns.
    auto all = [&]() -> Task<std::vector<std::string>> {
        auto a = provider->translate(TranslationRequest("一", "zh", "en"));
        auto b = provider->translate(TranslationRequest("二", "zh", "en"));
        auto c = provider->translate(TranslationRequest("三", "zh", "en"));
        using namespace boost::asio::experimental::awaitable_operators;
        // The three calls do no work until awaited here; && then runs them side by side and yields
        // the results in the order of the operands. Awaitables cannot be copied, hence the moves.
        auto [x, y, z] = co_await (std::move(a) && std::move(b) && std::move(c));
        // A failed call turns into an empty string, so the comparison below shows which of the
        // three failed.
        co_return std::vector<std::string>{x.value_or(TranslationResult{}).text,
                                           y.value_or(TranslationResult{}).text,
                                           z.value_or(TranslationResult{}).text};
    };
    EXPECT_EQ(test::run_task(all()), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(service->requests().size(), 3u);
}

// The vendors are passed by address, and the generator's names give tests such as
// Vendors/Provider.WorksOverTls/DeepL.
INSTANTIATE_TEST_SUITE_P(Vendors, Provider, testing::Values(&deepl, &qwen, &volc, &openai),
                         [](const auto& vendor_info) { return vendor_info.param->name; });

// What one provider does that the others do not.

TEST(DeepLProvider, SendsTheTargetAsADeepLCodeAndReportsTheDetectedSource) {
    auto script = script_with();
    script.translations = {{"你好", " Hola "}};
    // The second argument is the source language the simulator claims to have detected.
    mockcloud::DeepLService service(script, "ZH");
    DeepLProvider provider("key-1", {.endpoint = {service.base_url()}});
    // The blanks around the code are part of the case: " es " has to be trimmed and put in
    // capitals to give the "ES" in the body.
    auto outcome = translate(provider, TranslationRequest("你好", "zh", " es "));
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->text, "Hola");
    EXPECT_EQ(outcome->detected_source, "ZH");
    EXPECT_EQ(service.requests().at(0).body, R"({"target_lang":"ES","text":["你好"]})");
}

TEST(DeepLProvider, UnsupportedTargetFailsBeforeAnyTraffic) {
    mockcloud::DeepLService service(script_with());
    DeepLProvider provider("key-1", {.endpoint = {service.base_url()}});
    auto outcome = translate(provider, TranslationRequest("你好", "zh", "zh-Hans"));
    ASSERT_FALSE(outcome.has_value());
    // The message quotes the code as the caller gave it. The kind is Unavailable, not Request,
    // because the service was never asked.
    EXPECT_EQ(outcome.error(), TranslationError::unavailable("DeepL 不支持目标语言：zh-Hans"));
    EXPECT_TRUE(service.requests().empty());
}

TEST(DeepLProvider, QuotaErrorKeepsTheServersReasonPhrase) {
    mockcloud::DeepLService service(script_with());
    // 456 is not a registered HTTP status, so there is no standard phrase to fall back on; the
    // text has to come from the server's own status line.
    Reply reply = Reply::json(long_error_body(), 456);
    reply.reason = "Quota Exceeded";
    service.reply_next(reply);
    DeepLProvider provider("key-1", {.endpoint = {service.base_url()}});
    auto outcome = translate(provider, hello());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), TranslationError::request("HTTP 456 Quota Exceeded: " +
                                                         excerpt_of_long_error_body()));
}

// The two queued replies are used up in order. A list whose first element has no text counts as a
// blank translation, while an object in place of the list counts as no list at all, even though it
// holds a text.
TEST(DeepLProvider, FirstElementWithoutTextIsABlankTranslation) {
    mockcloud::DeepLService service(script_with());
    service.reply_next(Reply::json(R"({"translations":[{"detected_source_language":"ZH"}]})"));
    service.reply_next(Reply::json(R"({"translations":{"text":"Hola"}})"));
    DeepLProvider provider("key-1", {.endpoint = {service.base_url()}});
    EXPECT_EQ(translate(provider, hello()).error(), TranslationError::empty_response());
    EXPECT_EQ(translate(provider, hello()).error(),
              TranslationError::request("响应里没有 translations"));
}

TEST(QwenMtProvider, SendsLanguageNamesAndPassesOtherCodesOn) {
    mockcloud::QwenMtService service(script_with());
    QwenMtProvider provider("key-1", "qwen-mt-turbo", {.endpoint = {service.base_url()}});
    // The script has no translation for this sentence, so the test asks for success alone and
    // leaves the text unchecked.
    ASSERT_TRUE(translate(provider, TranslationRequest("你好", "zh", "pt-BR")).has_value());
    EXPECT_EQ(service.requests().at(0).body,
              R"({"messages":[{"content":"你好","role":"user"}],"model":"qwen-mt-turbo",)"
              R"("translation_options":{"source_lang":"Chinese","target_lang":"pt-BR"}})");
    EXPECT_EQ(service.problems(), std::vector<std::string>{});
}

TEST(QwenMtProvider, AnswersWithoutUsableContentAreBlank) {
    // All four are valid JSON, so none may be reported as a parse error: a number as content, a
    // string as message, an object in place of the choices list, and an array at the top level.
    // The middle two do contain a translation, but not where the format puts it.
    const char* answers[] = {
        R"({"choices":[{"message":{"content":42,"role":"assistant"}}]})",
        R"({"choices":[{"message":"Xin chào"}]})",
        R"({"choices":{"message":{"content":"Xin chào"}}})",
        R"([1,2,3])",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        mockcloud::QwenMtService service(script_with());
        service.reply_next(Reply::json(answer));
        QwenMtProvider provider("key-1", "qwen-mt-plus", {.endpoint = {service.base_url()}});
        EXPECT_EQ(translate(provider, hello()).error(), TranslationError::empty_response());
    }
}

// The demo's translator knows whole sentences and, asked for a sentence whose glossary words
// were protected, translates what is left around the placeholders, so the user's term
// comes back in an English sentence.
TEST(SimulatedTranslator, TranslatesAroundProtectedWords) {
    MtServiceScript script;
    script.api_key = "key-1";
    // Grouped by language name, not code, since the Qwen provider sends "English" for "en".
    script.translations_into["English"] = {
        {"大家好，欢迎来到直播间。", "Hello everyone, welcome to the live stream."},
        {"今天我们用 OBS 一起玩新游戏。", "Today we are playing a new game together with OBS."}};
    script.translations_into["Chinese"] = {
        {"Hello everyone, welcome to the live stream.", "大家好，欢迎来到直播间。"}};
    // Gives each term's counterpart in the other language, so the simulator can tell which words
    // of a known translation the placeholder has to replace. Both directions are listed because
    // the cases translate both ways.
    script.terms = {{"直播间", "live stream"}, {"live stream", "直播间"}};
    auto service = std::make_shared<mockcloud::QwenMtService>(script);
    ProtectedTranslator translator(std::make_shared<QwenMtProvider>(
        "key-1", "qwen-mt-plus", ClientOptions{.endpoint = {service->base_url()}}));
    struct Case {
        const char* name;
        TranslationRequest request;
        std::string expected;
    };
    // In the first case 直播间 travels as a placeholder, the simulator puts it where "live stream"
    // stood, and restoring it gives "live room". OBS needs no entry in the terms, as it appears
    // unchanged in the translation. The last case has no scripted translations for its language,
    // so the sentence returns behind the language's name.
    const Case cases[] = {
        {"a term the transcript names",
         TranslationRequest("大家好，欢迎来到直播间。", "zh", "en")
             .with_glossary({{"直播间", "live room"}}),
         "Hello everyone, welcome to the live room."},
        {"a word the translation has as it is",
         TranslationRequest("今天我们用 OBS 一起玩新游戏。", "zh", "en")
             .with_glossary({{"OBS", "OBS Studio"}}),
         "Today we are playing a new game together with OBS Studio."},
        // The placeholder is left out, so the sentence is asked for again unprotected.
        {"a word it cannot place",
         TranslationRequest("大家好，欢迎来到直播间。", "zh", "en")
             .with_glossary({{"欢迎", "Welcome"}}),
         "Hello everyone, welcome to the live stream."},
        {"the other way round",
         TranslationRequest("Hello everyone, welcome to the live stream.", "en", "zh")
             .with_glossary({{"live stream", "直播房"}}),
         "大家好，欢迎来到直播房。"},
        {"into a language it was not given",
         TranslationRequest("大家好，欢迎来到直播间。", "zh", "vi"),
         "[Vietnamese] 大家好，欢迎来到直播间。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = test::run_task(translator.translate_conversation(c.request));
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->text, c.expected);
    }
    EXPECT_EQ(service->problems(), std::vector<std::string>{});
}

// Parts are joined first and trimmed afterwards: in the second case " Xin " and "chào " make " Xin
// chào ", which becomes "Xin chào". Trimming each part would lose the space between the words.
TEST(VolcProvider, JoinsEveryOutputTextPartAndSkipsOtherShapes) {
    struct Case {
        const char* answer;
        TranslationOutcome expected;
    };
    // The other two fields are filled with empty values; the loop compares just the text.
    auto says = [](std::string text) {
        return TranslationResult{
            .text = std::move(text), .unrestored_terms = {}, .detected_source = {}};
    };
    // The second case mixes in what has to be passed over: an item without content, a text that is
    // a number, a refusal, a bare string, and content that is not a list. When nothing usable is
    // left, as in the last two cases, the result is an empty response.
    const Case cases[] = {
        {R"({"output":[{"content":[{"type":"output_text","text":"Xin "},)"
         R"({"type":"output_text","text":"chào"}]}]})",
         says("Xin chào")},
        {R"({"output":[{"type":"reasoning","summary":[]},)"
         R"({"content":[{"type":"output_text","text":7},{"type":"refusal","text":"no"},)"
         R"({"type":"output_text","text":" Xin "}]},"junk",)"
         R"({"content":"x"},{"content":[{"type":"output_text","text":"chào "}]}]})",
         says("Xin chào")},
        {R"({"output":{"content":[{"type":"output_text","text":"Xin chào"}]}})",
         std::unexpected(TranslationError::empty_response())},
        {R"({"output":[{"content":[{"type":"output_text","text":5}]}]})",
         std::unexpected(TranslationError::empty_response())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        mockcloud::VolcService service(script_with());
        service.reply_next(Reply::json(c.answer));
        VolcProvider provider("key-1", std::string(volc_translation_model),
                              {.endpoint = {service.base_url()}});
        auto outcome = translate(provider, hello());
        // Must stop the test on a mismatch: the branches below read the text or the error of both
        // sides, and reading the one that is not there is undefined.
        ASSERT_EQ(outcome.has_value(), c.expected.has_value());
        if (outcome) {
            EXPECT_EQ(outcome->text, c.expected->text);
        } else {
            EXPECT_EQ(outcome.error(), c.expected.error());
        }
    }
}

// Region suffixes stay on both sides: "zh-CN" is not shortened to "zh", and neither code is turned
// into a name as for Qwen.
TEST(VolcProvider, SendsLanguageCodesAsTheyAre) {
    mockcloud::VolcService service(script_with());
    VolcProvider provider("key-1", std::string(volc_translation_model),
                          {.endpoint = {service.base_url()}});
    ASSERT_TRUE(translate(provider, TranslationRequest("你好", "zh-CN", "pt-BR")).has_value());
    EXPECT_NE(service.requests().at(0).body.find(
                  R"("translation_options":{"source_language":"zh-CN","target_language":"pt-BR"})"),
              std::string::npos);
}

TEST(OpenAiCompatibleProvider, WithoutAKeyNoAuthorizationIsSent) {
    auto script = script_with();
    script.api_key.clear();
    mockcloud::OpenAiCompatibleService service(script);
    // A key of nothing but blanks counts as no key. Sent as it is, it would make a header with a
    // scheme and no credentials.
    for (const std::string key : {"", "  "}) {
        auto provider = openai_provider(key, {.endpoint = {service.base_url()}});
        auto outcome = translate(*provider, hello());
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->text, "Xin chào, thế giới");
    }
    for (const auto& request : service.requests())
        EXPECT_FALSE(request.headers.contains("Authorization"));
    EXPECT_EQ(service.problems(), std::vector<std::string>{});
}

TEST(OpenAiCompatibleProvider, AReasoningModelsThinkingIsLeftOut) {
    mockcloud::OpenAiCompatibleService service(script_with());
    // The simulator chooses its behaviour by model name: this one adds its reasoning to the
    // answer, and the result must hold the translation alone.
    auto provider = openai_provider("key-1", {.endpoint = {service.base_url()}},
                                    std::string(mockcloud::chat_reasoning_model));
    auto outcome = translate(*provider, hello());
    ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
    EXPECT_EQ(outcome->text, "Xin chào, thế giới");
}

TEST(OpenAiCompatibleProvider, ASlowModelRunsIntoTheRequestLimit) {
    // The simulator's slow model waits 5 s, far beyond the 300 ms the provider allows below.
    mockcloud::OpenAiCompatibleService service(script_with(), 5s);
    auto provider =
        openai_provider("key-1", {.endpoint = {service.base_url()}, .request_timeout = 300ms},
                        std::string(mockcloud::chat_slow_model));
    auto outcome = translate(*provider, hello());
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), TranslationError::timeout());
}

// A general model may damage or drop the placeholders; the translator above the provider
// restores what it can recognise and asks once more, unprotected, when a term is lost.
TEST(OpenAiCompatibleProvider, PlaceholdersComeBackThroughTheProtectedTranslator) {
    struct Case {
        const char* name;
        std::string model;
        std::map<std::string, std::string, std::less<>> translations;
        std::string result;
        // How often the service must be asked: once when the term could be restored, twice when
        // the sentence had to be sent again unprotected.
        std::size_t requests;
    };
    // 直播间 is sent as ⟦0⟧. The echo returns 欢迎来到⟦0⟧, restored to 欢迎来到livestream, and 【0】 is
    // accepted as the same placeholder. In the third case no placeholder returns, so the original
    // sentence is sent and the model's own "live room" stands instead of the glossary's
    // "livestream".
    const Case cases[] = {
        {"a model that echoes its prompt keeps the placeholder",
         std::string(mockcloud::chat_echo_model),
         {},
         "欢迎来到livestream",
         1},
        {"a damaged placeholder is still recognised",
         "qwen2.5:7b",
         {{"欢迎来到⟦0⟧", "Welcome to the 【0】"}},
         "Welcome to the livestream",
         1},
        {"a lost placeholder sends the sentence as spoken",
         "qwen2.5:7b",
         {{"欢迎来到⟦0⟧", "Welcome to the room"}, {"欢迎来到直播间", "Welcome to the live room"}},
         "Welcome to the live room",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = script_with();
        // Replaces the default sentence. Both the protected and the plain wording must be listed
        // where a second request is expected, since each is looked up as its own text.
        script.translations = c.translations;
        mockcloud::OpenAiCompatibleService service(script);
        ProtectedTranslator translator(
            openai_provider("key-1", {.endpoint = {service.base_url()}}, c.model));
        auto outcome = test::run_task(
            translator.translate_conversation(TranslationRequest("欢迎来到直播间", "zh", "en")
                                                  .with_glossary({{"直播间", "livestream"}})));
        ASSERT_TRUE(outcome.has_value()) << outcome.error().message();
        EXPECT_EQ(outcome->text, c.result);
        auto requests = service.requests();
        // Stops the test on a wrong count, so that indexing the first request below cannot go out
        // of range.
        ASSERT_EQ(requests.size(), c.requests);
        // Checks the first request, which is protected in all three cases; the repeat in the third
        // carries the plain sentence.
        EXPECT_NE(requests[0].body.find(R"({"content":"欢迎来到⟦0⟧","role":"user"})"),
                  std::string::npos);
        EXPECT_EQ(service.problems(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace parlox::mt
