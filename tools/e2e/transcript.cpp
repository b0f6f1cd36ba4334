#include "transcript.hpp"

#include "parlox/util/file.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/path.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace parlox::e2e {

Result<Transcript> parse_transcript(std::string_view text) {
    auto json = parse_json(text);
    if (!json || !json->is_object() || !json->contains("sentences") ||
        !(*json)["sentences"].is_array()) {
        return fail("转写稿格式错误：需要含 sentences 数组的 JSON 对象");
    }
    std::vector<ScriptedUtterance> script;
    for (const auto& sentence : (*json)["sentences"]) {
        if (!sentence.is_object() || !sentence.contains("text") || !sentence["text"].is_string() ||
            !sentence.contains("durationMs") || !sentence["durationMs"].is_number_unsigned()) {
            return fail("转写稿格式错误：每句需要 text 与非负整数 durationMs");
        }
        auto duration = sentence["durationMs"].get<std::uint64_t>();
        // Durations become sample counts and byte counts, which a larger one would overflow.
        if (duration > max_sentence_ms) {
            return fail(fmt::format("转写稿格式错误：第 {} 句的 durationMs 超过一天（{} 毫秒）",
                                    script.size() + 1, max_sentence_ms));
        }
        ScriptedUtterance utterance{sentence["text"].get<std::string>(), std::nullopt, duration};
        if (sentence.contains("translation") && sentence["translation"].is_string()) {
            utterance.translation = sentence["translation"].get<std::string>();
        }
        script.push_back(std::move(utterance));
    }
    Transcript transcript{{}, std::move(script), {}};
    if (json->contains("language")) {
        if (!(*json)["language"].is_string()) {
            return fail("转写稿格式错误：language 需要是语言代码");
        }
        transcript.language = (*json)["language"].get<std::string>();
    }
    if (json->contains("terms")) {
        const auto& terms = (*json)["terms"];
        if (!terms.is_object()) {
            return fail("转写稿格式错误：terms 需要是以原词为键、译词为值的对象");
        }
        for (const auto& [word, rendering] : terms.items()) {
            if (!rendering.is_string()) {
                return fail("转写稿格式错误：terms 需要是以原词为键、译词为值的对象");
            }
            transcript.terms.emplace(word, rendering.get<std::string>());
        }
    }
    return transcript;
}

Result<Transcript> load_transcript(const std::filesystem::path& path) {
    auto text = read_file(path, max_transcript_bytes);
    if (!text) {
        return fail(fmt::format("无法读取转写稿 {}：{}", path_to_utf8(path), text.error().reason));
    }
    return parse_transcript(*text);
}

} // namespace parlox::e2e
