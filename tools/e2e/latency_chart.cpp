/*
 * Draws an SVG bar chart of how long each spoken sentence took, one row per sentence and one
 * coloured bar per stage. A first pass over the sentences finds the longest stage total, which
 * sets the tick step and the scale; the legend, grid and rows are then appended in drawing order.
 * The stages table drives the totals, the legend and the bars alike, so its order is the order in
 * time. Sentences whose speech never started keep a row but do not affect the scale.
 */
#include "latency_chart.hpp"

#include "parlox/util/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace parlox::e2e {

namespace {

struct Stage {
    // Written unescaped as legend text, tooltip and class attribute, so it must be a single word
    // free of markup characters.
    const char* name;
    const char* colour;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    std::uint64_t (*ms)(const SessionEvent::Delay&);
};

// Recognition ends at the final text; the rest is the delay after it.
constexpr std::array<Stage, 4> stages = {{
    {"recognition", "#4c78a8",
     [](const SessionEvent::Delay& delay) {
         // An unknown recognition time counts as zero: no bar is drawn and the final-text line
         // falls on the left edge.
         return delay.recognition_ms.value_or(0);
     }},
    {"queued", "#8e9aaf",
     [](const SessionEvent::Delay& delay) {
         return delay.queued_ms;
     }},
    {"translation", "#f58518",
     [](const SessionEvent::Delay& delay) {
         return delay.translation_ms;
     }},
    {"synthesis", "#54a24b",
     [](const SessionEvent::Delay& delay) {
         return delay.synthesis_ms;
     }},
}};

constexpr int width = 760;
constexpr int plot_left = 240; // sentence labels end just before
// The plot ends at 680, which leaves 80 pixels for the delay text after the longest bars.
constexpr int plot_width = 440;
constexpr int first_row = 64;
constexpr int row_height = 28;
constexpr int bar_height = 16;

std::string label(const SpokenSentence& sentence) {
    constexpr std::size_t longest = 14;
    auto text = std::string(trim(sentence.source_text));
    // Counted in characters, not bytes. A text of 20 characters keeps 13 and gains the ellipsis,
    // so it fills the limit of 14.
    if (count_chars(text) > longest)
        text = std::string(first_chars(text, longest - 1)) + "…";
    return fmt::format("#{} {}", sentence.caption_id, text);
}

std::uint64_t stage_sum(const SessionEvent::Delay& delay) {
    std::uint64_t sum = 0;
    for (const auto& stage : stages)
        sum += stage.ms(delay);
    return sum;
}

// A round step (1, 2 or 5 times a power of ten) that cuts the scale into at most five parts.
std::uint64_t tick_step(std::uint64_t longest) {
    // For 1300 ms, the steps 1 to 200 reach at most 1000 in five parts; 500 reaches 2500 and is
    // chosen.
    std::uint64_t power = 1;
    for (;;) {
        for (std::uint64_t factor : {1, 2, 5}) {
            if (longest <= 5 * factor * power)
                return factor * power;
        }
        power *= 10;
    }
}

} // namespace

std::string latency_chart(std::span<const SpokenSentence> spoken) {
    // Starting at 1 keeps the scale above zero, so x_of never divides by zero when there are no
    // delays or they are all 0.
    std::uint64_t longest = 1;
    for (const auto& sentence : spoken) {
        if (sentence.delay)
            longest = std::max(longest, stage_sum(*sentence.delay));
    }
    const auto step = tick_step(longest);
    // Rounded up to a whole number of steps: 1300 with step 500 ends at 1500, and x_of(750) is
    // then 240 + 750 * 440 / 1500 = 460.
    const auto scale_end = (longest + step - 1) / step * step;
    const auto x_of = [&](std::uint64_t ms) {
        return plot_left + static_cast<double>(ms) * plot_width / static_cast<double>(scale_end);
    };

    // An empty chart still gets one row, where the notice below is written.
    const int rows = std::max<int>(static_cast<int>(spoken.size()), 1);
    const int axis = first_row + rows * row_height;
    const int height = axis + 36;
    std::string out =
        fmt::format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" "
                    "viewBox=\"0 0 {0} {1}\" font-family=\"sans-serif\" font-size=\"12\">\n"
                    "<title>Delay of each spoken sentence (ms)</title>\n"
                    "<rect width=\"{0}\" height=\"{1}\" fill=\"#ffffff\"/>\n"
                    "<text x=\"16\" y=\"24\" font-size=\"15\" font-weight=\"bold\">Delay of each "
                    "spoken sentence (ms)</text>\n",
                    width, height);

    int legend_x = plot_left;
    for (const auto& stage : stages) {
        out += fmt::format("<rect x=\"{}\" y=\"36\" width=\"12\" height=\"12\" fill=\"{}\"/>"
                           "<text x=\"{}\" y=\"46\">{}</text>\n",
                           legend_x, stage.colour, legend_x + 16, stage.name);
        legend_x += 110;
    }

    // The scale's end is a multiple of the step, so the last tick lands exactly on the right edge.
    for (std::uint64_t tick = 0; tick <= scale_end; tick += step) {
        auto x = x_of(tick);
        out += fmt::format("<line x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" y2=\"{2}\" "
                           "stroke=\"#dddddd\"/><text x=\"{0:.1f}\" y=\"{3}\" "
                           "text-anchor=\"middle\" fill=\"#555555\">{4}</text>\n",
                           x, first_row - 6, axis, axis + 16, tick);
    }

    if (spoken.empty()) {
        out += fmt::format("<text x=\"{}\" y=\"{}\" fill=\"#555555\">No sentence was "
                           "spoken.</text>\n",
                           plot_left + 8, first_row + 18);
    }
    int y = first_row;
    for (const auto& sentence : spoken) {
        const int bar_y = y + (row_height - bar_height) / 2;
        out += fmt::format("<g class=\"sentence\" data-caption=\"{}\">\n", sentence.caption_id);
        // The label is shortened before it is escaped; the other way round, a cut could split an
        // entity such as &amp; and its letters would count towards the length.
        out += fmt::format("<text x=\"{}\" y=\"{}\" text-anchor=\"end\">{}</text>\n", plot_left - 8,
                           bar_y + 12, escape_markup(label(sentence)));
        if (!sentence.delay) {
            out += fmt::format("<text x=\"{}\" y=\"{}\" fill=\"#555555\">speech never "
                               "started</text>\n</g>\n",
                               plot_left + 6, bar_y + 12);
            // This branch closes its own group and moves down a row, since it skips the end of the
            // loop.
            y += row_height;
            continue;
        }
        const auto& delay = *sentence.delay;
        std::uint64_t at = 0;
        for (const auto& stage : stages) {
            const auto ms = stage.ms(delay);
            // A stage of 0 ms draws nothing and leaves the next bar's start where it was.
            if (ms > 0) {
                // Each bar starts where the one before ended. On a scale of 1500, stages of 300,
                // 0, 400 and 600 ms give bars from 240 to 328, 328 to 445.3 and 445.3 to 621.3.
                out += fmt::format("<rect class=\"{}\" x=\"{:.1f}\" y=\"{}\" width=\"{:.1f}\" "
                                   "height=\"{}\" fill=\"{}\"><title>{}: {} ms</title></rect>\n",
                                   stage.name, x_of(at), bar_y, x_of(at + ms) - x_of(at),
                                   bar_height, stage.colour, stage.name, ms);
            }
            at += ms;
        }
        // The final text: recognition before it, the delay after it.
        const auto final_x = x_of(delay.recognition_ms.value_or(0));
        out += fmt::format("<line class=\"final\" x1=\"{0:.1f}\" y1=\"{1}\" x2=\"{0:.1f}\" "
                           "y2=\"{2}\" stroke=\"#222222\"/>\n",
                           final_x, bar_y - 3, bar_y + bar_height + 3);
        // The figure is delay_ms as reported, while its position comes from the summed stages,
        // recognition included.
        out +=
            fmt::format("<text x=\"{:.1f}\" y=\"{}\" fill=\"#555555\">delay {} ms</text>\n</g>\n",
                        x_of(at) + 6, bar_y + 12, delay.delay_ms);
        y += row_height;
    }
    out += "</svg>\n";
    return out;
}

} // namespace parlox::e2e
