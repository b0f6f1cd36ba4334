#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlox::mockcloud {

// One provisional result of a sentence, `at_ms` into the sentence's audio.
struct Hypothesis {
    std::uint64_t at_ms = 0;
    std::string text;

    bool operator==(const Hypothesis&) const = default;
};

// What a live recogniser shows of a sentence while it is spoken: every `every_ms` of its
// audio, the share of its text heard so far. One of them, the one nearest the middle, is
// revised: it closes the sentence early with the sentence's last character (its full
// stop), and the next hypothesis takes that back. Sentences of fewer than four characters
// have no such slip.
std::vector<Hypothesis> hypotheses_of(std::string_view text, std::uint64_t duration_ms,
                                      std::uint64_t every_ms);

} // namespace parlox::mockcloud
