/*
 * Turns transcript items into JSON text and back. serialize and parse use the same four member
 * names, so a renamed or added member has to change in both.
 */
#include "parlox/domain/transcript.hpp"

#include "parlox/util/json.hpp"
#include "parlox/util/json_reader.hpp"
#include "parlox/util/text.hpp"

#include <nlohmann/json.hpp>

namespace parlox {

TranscriptItem TranscriptItem::final_(std::uint64_t id, std::string source,
                                      std::string translation) {
    return TranscriptItem{.source = std::move(source),
                          .translation = std::move(translation),
                          .id = id,
                          .is_final = true};
}

// A translation of nothing but whitespace counts as none.
bool TranscriptItem::has_translation() const {
    return !is_blank(translation);
}

std::string TranscriptItem::serialize() const {
    // The ordered variant writes members in the order they are assigned here; plain nlohmann::json
    // would sort them by name. dump throws on strings that are not valid UTF-8.
    nlohmann::ordered_json out;
    out["source"] = source;
    out["translation"] = translation;
    out["id"] = id;
    out["is_final"] = is_final;
    return out.dump();
}

Result<TranscriptItem> TranscriptItem::parse(std::string_view text) {
    auto parsed = parse_json(text);
    // Text that is not JSON and JSON that is not an object, such as a bare array, get the same
    // error; bad members are reported separately below.
    if (!parsed || !parsed->is_object())
        return fail("转写条目不是有效的 JSON 对象");
    auto item = read_json(*parsed, [](const JsonValue<nlohmann::json>& in) {
        return TranscriptItem{.source = in.member("source").string(),
                              .translation = in.member("translation").string(),
                              .id = in.member("id").count(),
                              .is_final = in.member("is_final").boolean()};
    });
    if (!item)
        return fail("转写条目字段无效：" + item.error().message("the item"));
    return std::move(*item);
}

} // namespace parlox
