// What each translation service answers, status and body, goes through its provider's
// reply handling. Whatever the answer, the outcome is a translation or an error text of
// valid UTF-8 that never carries the key, even when the answer echoes it.
#include "parlox/mt/deepl.hpp"
#include "parlox/mt/openai_compatible.hpp"
#include "parlox/mt/qwen_mt.hpp"
#include "parlox/mt/volc.hpp"
#include "parlox/util/text.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view key = "sk-fuzz-key";

void check(const parlox::mt::TranslationOutcome& outcome) {
    if (outcome)
        return;
    auto message = outcome.error().message();
    if (!parlox::is_valid_utf8(message) || message.find(key) != std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace parlox;
    using namespace parlox::mt;
    static const DeepLProvider deepl{std::string(key)};
    static const QwenMtProvider qwen{std::string(key), "qwen-mt-turbo"};
    static const VolcProvider volc{std::string(key), "doubao-seed-translation"};
    static const auto openai =
        OpenAiCompatibleProvider::create(std::string(key),
                                         {.endpoint = {"https://llm.example/v1"}, .model = "m"})
            .value();

    // The first two bytes pick the status, the first line after them is the reason phrase
    // and Content-Type (split at ';'), the rest the body; "KEY" stands for an echoed key.
    if (size < 2)
        return 0;
    std::string input(reinterpret_cast<const char*>(data + 2), size - 2);
    for (auto at = input.find("KEY"); at != std::string::npos; at = input.find("KEY", at))
        input.replace(at, 3, key);
    HttpResponse response;
    response.status = static_cast<unsigned>(data[0] << 8 | data[1]) % 600;
    auto newline = input.find('\n');
    auto head = std::string_view(input).substr(0, newline);
    response.reason = std::string(head.substr(0, head.find(';')));
    if (auto semicolon = head.find(';'); semicolon != std::string_view::npos)
        response.headers.add("Content-Type", std::string(head.substr(semicolon + 1)));
    if (newline != std::string::npos)
        response.body = input.substr(newline + 1);

    check(deepl.read_response(response));
    check(qwen.read_response(response));
    check(volc.read_response(response));
    check(openai->read_response(response));
    return 0;
}
