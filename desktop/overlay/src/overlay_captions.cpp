/*
 * Turns a studio snapshot into the small JSON document the overlay shows: it filters the finished
 * lines, appends the draft and then trims the result from the front.
 */
#include "parlox/overlay/overlay_server.hpp"

#include "parlox/util/json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

namespace parlox::overlay {

namespace {

// More than the page shows at most, so no page waits for a line it could show.
constexpr std::size_t kept_lines = 10;

} // namespace

nlohmann::json overlay_captions(const nlohmann::json& snapshot) {
    nlohmann::json lines = nlohmann::json::array();
    if (!snapshot.is_object())
        return {{"lines", lines}};
    if (auto all = snapshot.find("lines"); all != snapshot.end() && all->is_array()) {
        for (const auto& line : *all) {
            if (!line.is_object() || text_member(line, "speaker") == "peer")
                continue;
            auto source = text_member(line, "source");
            auto target = text_member(line, "target");
            // A line with just one of the two texts is kept, so a sentence shows before its
            // translation exists.
            if (source.empty() && target.empty())
                continue;
            lines.push_back({{"id", text_member(line, "id")},
                             {"source", std::move(source)},
                             {"target", std::move(target)}});
        }
    }
    if (auto draft = text_member(snapshot, "draft"); !draft.empty())
        lines.push_back({{"id", "draft"}, {"source", std::move(draft)}, {"target", ""}});
    // Trimming comes after the draft is added, so the draft counts towards the ten: 10 finished
    // lines and a draft make 11, and the oldest finished line goes.
    if (lines.size() > kept_lines)
        lines.erase(lines.begin(),
                    lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - kept_lines));
    return {{"lines", std::move(lines)}};
}

} // namespace parlox::overlay
