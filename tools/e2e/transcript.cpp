/*
 * Turns JSON text, given directly or read from a file, into a Transcript. Loading reads the file
 * under a size cap and hands its text to the parser, which checks syntax first, then structure,
 * then durations. A failure at any stage ends the work and comes back as a Chinese message for the
 * user.
 */
#include "transcript.hpp"

#include "parlox/util/file.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/json_reader.hpp"
#include "parlox/util/path.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace parlox::e2e {

namespace {

using Value = JsonValue<nlohmann::json>;

Transcript read_transcript(const Value& in) {
    Transcript transcript;
    for (const auto& sentence : in.member("sentences").elements()) {
        ScriptedUtterance utterance{sentence.member("text").string(), std::nullopt,
                                    sentence.member("durationMs").count()};
        // Without this key the translation stays nullopt, which remains distinct from a
        // translation given as an empty string.
        if (auto translation = sentence.optional_member("translation"))
            utterance.translation = translation->string();
        transcript.sentences.push_back(std::move(utterance));
    }
    if (auto language = in.optional_member("language"))
        transcript.language = language->string();
    if (auto terms = in.optional_member("terms")) {
        for (const auto& [word, rendering] : terms->members())
            transcript.terms.emplace(word, rendering.string());
    }
    return transcript;
}

} // namespace

Result<Transcript> parse_transcript(std::string_view text) {
    auto json = parse_json(text);
    if (!json)
        return fail("转写稿格式错误：" + json.error());
    auto transcript = read_json(*json, read_transcript);
    if (!transcript)
        return fail("转写稿格式错误：" + transcript.error().message("the transcript"));
    // Durations become sample counts and byte counts, which a larger one would overflow.
    for (std::size_t index = 0; index < transcript->sentences.size(); ++index) {
        // The limit itself passes: 86400000 is accepted, while 86400001 in the first sentence
        // fails and is reported as sentence 1, since the message counts from one.
        if (transcript->sentences[index].duration_ms > max_sentence_ms)
            return fail(fmt::format("转写稿格式错误：第 {} 句的 durationMs 超过一天（{} 毫秒）",
                                    index + 1, max_sentence_ms));
    }
    // Moves the sentences and terms into the returned Result instead of copying them.
    return std::move(*transcript);
}

Result<Transcript> load_transcript(const std::filesystem::path& path) {
    auto text = read_file(path, max_transcript_bytes);
    if (!text) {
        return fail(fmt::format("无法读取转写稿 {}：{}", path_to_utf8(path), text.error().reason));
    }
    return parse_transcript(*text);
}

} // namespace parlox::e2e
