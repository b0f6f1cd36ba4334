#include "parlox/studio/preferences.hpp"

#include "parlox/domain/languages.hpp"
#include "parlox/terms/unicode.hpp"
#include "parlox/util/file.hpp"
#include "parlox/util/json.hpp"
#include "parlox/util/path.hpp"
#include "parlox/util/text.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace parlox::studio {

namespace {

constexpr std::string_view voice_prefix = "minimax:";

std::string quoted(std::string_view member) {
    return fmt::format("\"{}\"", member);
}

template <typename Json> Result<std::string> read_string(const Json& value, std::string_view path) {
    if (!value.is_string())
        return fail(fmt::format("{} must be a string", path));
    return value.template get<std::string>();
}

template <typename Json> Result<Glossary> read_glossary(const Json& value) {
    if (!value.is_array())
        return fail("\"glossary\" must be a list");
    Glossary glossary;
    for (std::size_t index = 0; index < value.size(); ++index) {
        const auto& entry = value[index];
        auto path = fmt::format("\"glossary[{}]\"", index);
        if (!entry.is_object())
            return fail(fmt::format("{} must be an object", path));
        GlossaryEntry read;
        for (auto [member, field] : {std::pair{"source", &read.source}, {"target", &read.target}}) {
            auto found = entry.find(member);
            auto member_path = fmt::format("\"glossary[{}].{}\"", index, member);
            if (found == entry.end())
                return fail(fmt::format("{} is missing", member_path));
            auto text = read_string(*found, member_path);
            if (!text)
                return fail(std::move(text.error()));
            *field = std::move(*text);
        }
        glossary.push_back(std::move(read));
    }
    return glossary;
}

template <typename Json> Result<TalkMode> read_talk_mode(const Json& value) {
    auto text = read_string(value, quoted("talkMode"));
    if (!text)
        return fail(std::move(text.error()));
    if (*text == to_string(TalkMode::Continuous))
        return TalkMode::Continuous;
    if (*text == to_string(TalkMode::Hold))
        return TalkMode::Hold;
    return fail(fmt::format(
        "unknown variant \"{}\" of \"talkMode\", expected \"continuous\" or \"hold\"", *text));
}

bool term_fits(std::string_view term) {
    auto length = count_chars(term);
    return length >= 1 && length <= max_term_chars;
}

// A glossary at its limits takes well under 200 KiB, even with every character escaped.
constexpr std::size_t max_file_bytes = std::size_t{1} << 20;

// The page hands the record over parsed; the file keeps its member order.
template <typename Json> Result<Preferences> read_record(const Json& record) {
    if (!record.is_object())
        return fail("the preferences must be an object");
    Preferences preferences;
    for (auto [member, field] : {std::pair{"sourceLanguage", &preferences.source_language},
                                 {"targetLanguage", &preferences.target_language},
                                 {"voiceId", &preferences.voice_id}}) {
        if (auto found = record.find(member); found != record.end()) {
            auto text = read_string(*found, quoted(member));
            if (!text)
                return fail(std::move(text.error()));
            *field = std::move(*text);
        }
    }
    if (auto found = record.find("glossary"); found != record.end()) {
        auto glossary = read_glossary(*found);
        if (!glossary)
            return fail(std::move(glossary.error()));
        preferences.glossary = std::move(*glossary);
    }
    if (auto found = record.find("talkMode"); found != record.end()) {
        auto mode = read_talk_mode(*found);
        if (!mode)
            return fail(std::move(mode.error()));
        preferences.talk_mode = *mode;
    }
    return preferences;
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
    if (preferences.glossary.size() > max_glossary_entries)
        return fail("术语表最多可保存 100 项。");

    std::vector<std::string> sources;
    std::vector<std::string> targets;
    for (auto& entry : preferences.glossary) {
        entry.source = std::string(trim(entry.source));
        entry.target = std::string(trim(entry.target));
        if (!term_fits(entry.source) || !term_fits(entry.target))
            return fail("每个术语或译法需包含 1 至 120 个字符。");
        auto source = terms::to_lower(entry.source);
        auto target = terms::to_lower(entry.target);
        if (std::ranges::find(sources, source) != sources.end() ||
            std::ranges::find(targets, target) != targets.end())
            return fail("术语和对应译法都必须唯一。");
        sources.push_back(std::move(source));
        targets.push_back(std::move(target));
    }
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
    if (direction == Direction::Reversed) {
        std::swap(run.source_lang, run.target_lang);
        for (auto& entry : run.glossary)
            std::swap(entry.source, entry.target);
    }
    if (preferences.voice_id.starts_with(voice_prefix))
        run.voice = preferences.voice_id.substr(voice_prefix.size());
    // The recogniser's own translation is used whenever it has one.
    run.separate_mt = false;
    return run;
}

} // namespace parlox::studio
