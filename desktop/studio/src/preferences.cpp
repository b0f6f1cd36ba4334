#include "parlox/studio/preferences.hpp"

#include "parlox/domain/languages.hpp"
#include "parlox/util/file.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/json_reader.hpp"
#include "parlox/util/path.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace parlox::studio {

namespace {

// Marks a stored voice id: the record keeps "minimax:abc", and settings() passes on just "abc".
constexpr std::string_view voice_prefix = "minimax:";

// A glossary at its limits takes well under 200 KiB, even with every character escaped.
constexpr std::size_t max_file_bytes = std::size_t{1} << 20;

// The record as read, its talk mode still a word: one that is no mode is refused once the
// rest has been read.
struct Record {
    Preferences preferences;
    std::string talk_mode{to_string(TalkMode::Continuous)};
};

// The page hands the record over parsed; the file keeps its member order.
template <typename Json> Record read_members(const JsonValue<Json>& in) {
    Record record;
    auto& preferences = record.preferences;
    for (auto [member, field] : {std::pair{"sourceLanguage", &preferences.source_language},
                                 {"targetLanguage", &preferences.target_language},
                                 {"voiceId", &preferences.voice_id}}) {
        if (auto value = in.optional_member(member))
            *field = value->string();
    }
    if (auto glossary = in.optional_member("glossary"))
        preferences.glossary = read_glossary(*glossary);
    if (auto talk_mode = in.optional_member("talkMode"))
        record.talk_mode = talk_mode->string();
    return record;
}

template <typename Json> Result<Preferences> read_record(const Json& document) {
    auto record = read_json(document, read_members<Json>);
    if (!record)
        return fail(record.error().message("the preferences"));
    if (record->talk_mode == to_string(TalkMode::Hold))
        record->preferences.talk_mode = TalkMode::Hold;
    else if (record->talk_mode != to_string(TalkMode::Continuous))
        return fail(fmt::format(
            "unknown variant \"{}\" of \"talkMode\", expected \"continuous\" or \"hold\"",
            record->talk_mode));
    return std::move(record->preferences);
}

// The validated record of a file's text.
Result<Preferences> parse_file(std::string_view text) {
    auto record = parse_json_unique(text);
    if (!record)
        return fail(std::move(record.error()));
    auto preferences = read_record(*record);
    if (!preferences)
        return preferences;
    return validated(std::move(*preferences));
}

// Copies a file that does not load beside it before anything replaces it, so no save loses
// what the user wrote. Answers the copy, or nothing when the file loads or there is nothing
// to lose (no file, or no regular one); fails when the file cannot be read or the copy made,
// and then the file must stay.
Result<std::optional<std::filesystem::path>> keep_unloadable(const std::filesystem::path& path) {
    auto text = read_file(path, max_file_bytes);
    if (!text) {
        auto kind = text.error().kind;
        if (kind == ReadError::Kind::Missing || kind == ReadError::Kind::NotAFile)
            return std::nullopt;
        return fail("无法读取原文件，未覆盖：" + text.error().reason);
    }
    if (parse_file(*text))
        return std::nullopt;
    auto copy = kept_copy_path(path);
    if (auto written = write_file_atomically(copy, *text); !written)
        return fail("无法另存原文件：" + written.error().message());
    return copy;
}

} // namespace

std::string_view to_string(TalkMode mode) {
    return mode == TalkMode::Hold ? "hold" : "continuous";
}

Result<Preferences> validated(Preferences preferences) {
    if (!by_code(preferences.source_language) || !by_code(preferences.target_language) ||
        preferences.source_language == preferences.target_language)
        return fail("请选择两种不同的受支持语言。");
    if (!preferences.voice_id.empty() &&
        (!preferences.voice_id.starts_with(voice_prefix) ||
         is_blank(std::string_view(preferences.voice_id).substr(voice_prefix.size()))))
        return fail("请选择有效的 MiniMax 音色或默认音色。");
    auto glossary = validated_glossary(std::move(preferences.glossary));
    if (!glossary)
        return fail(std::move(glossary.error()));
    preferences.glossary = std::move(*glossary);
    return preferences;
}

Result<Preferences> read_preferences(const nlohmann::json& record) {
    return read_record(record);
}

void to_json(nlohmann::json& out, const Preferences& preferences) {
    out = {{"sourceLanguage", preferences.source_language},
           {"targetLanguage", preferences.target_language},
           {"glossary", preferences.glossary},
           {"voiceId", preferences.voice_id},
           {"talkMode", to_string(preferences.talk_mode)}};
}

std::string serialize(const Preferences& preferences) {
    // An ordered object writes the members in the order set here; the plain json type would sort
    // them by name.
    nlohmann::ordered_json record;
    record["sourceLanguage"] = preferences.source_language;
    record["targetLanguage"] = preferences.target_language;
    record["glossary"] = preferences.glossary;
    record["voiceId"] = preferences.voice_id;
    record["talkMode"] = to_string(preferences.talk_mode);
    return record.dump();
}

Result<Preferences> load_preferences(const std::filesystem::path& path) {
    auto text = read_file(path, max_file_bytes);
    if (!text) {
        if (text.error().kind == ReadError::Kind::Missing)
            return Preferences{};
        return fail(std::move(text.error().reason));
    }
    return parse_file(*text);
}

std::filesystem::path kept_copy_path(const std::filesystem::path& path) {
    auto copy = path;
    copy += ".invalid";
    return copy;
}

std::string load_failure_notice(const std::filesystem::path& path, std::string_view error) {
    auto notice = fmt::format("读取偏好设置失败：{}", error);
    // Should keeping fail now, the next save tries again and says why.
    if (auto kept = keep_unloadable(path); kept && *kept)
        notice += fmt::format("；原文件已另存为 {}", path_to_utf8(**kept));
    return notice;
}

Status save_preferences(const Preferences& preferences, const std::filesystem::path& path) {
    if (!path.has_parent_path())
        return fail("缺少设置目录。");
    if (auto kept = keep_unloadable(path); !kept)
        return fail("保存偏好设置失败：" + kept.error());
    auto temporary = path_to_utf8(path.filename().replace_extension("tmp"));
    auto written = write_file_atomically(path, serialize(preferences), temporary);
    if (!written)
        return fail("保存偏好设置失败：" + written.error().message());
    return {};
}

Settings settings(const Preferences& preferences, Direction direction) {
    Settings run;
    run.source_lang = preferences.source_language;
    run.target_lang = preferences.target_language;
    run.glossary = preferences.glossary;
    // A run from "zh" to "en" with the entry A to B becomes "en" to "zh" with B to A, so the
    // glossary still matches the language being heard.
    if (direction == Direction::Reversed) {
        std::swap(run.source_lang, run.target_lang);
        for (auto& entry : run.glossary)
            std::swap(entry.source, entry.target);
    }
    // Without a prefixed id run.voice stays unset, which makes synthesis() pick an engine by
    // probing.
    if (preferences.voice_id.starts_with(voice_prefix))
        run.voice = preferences.voice_id.substr(voice_prefix.size());
    // The recogniser's own translation is used whenever it has one.
    run.separate_mt = false;
    return run;
}

} // namespace parlox::studio
