#include "transcript.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace parlox::e2e {

Result<std::vector<ScriptedUtterance>> parse_transcript(std::string_view text) {
    auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object() || !json.contains("sentences") ||
        !json["sentences"].is_array()) {
        return fail("转写稿格式错误：需要含 sentences 数组的 JSON 对象");
    }
    std::vector<ScriptedUtterance> script;
    for (const auto& sentence : json["sentences"]) {
        if (!sentence.is_object() || !sentence.contains("text") || !sentence["text"].is_string() ||
            !sentence.contains("durationMs") || !sentence["durationMs"].is_number_unsigned()) {
            return fail("转写稿格式错误：每句需要 text 与非负整数 durationMs");
        }
        ScriptedUtterance utterance{sentence["text"].get<std::string>(), std::nullopt,
                                    sentence["durationMs"].get<std::uint64_t>()};
        if (sentence.contains("translation") && sentence["translation"].is_string()) {
            utterance.translation = sentence["translation"].get<std::string>();
        }
        script.push_back(std::move(utterance));
    }
    return script;
}

Result<std::vector<ScriptedUtterance>> load_transcript(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("无法打开转写稿：" + path.string());
    }
    std::ostringstream content;
    content << in.rdbuf();
    return parse_transcript(content.str());
}

} // namespace parlox::e2e
