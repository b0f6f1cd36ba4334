#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 8
#endif
#include <pcre2.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace parlox::terms {

// A compiled PCRE2 pattern in Unicode mode: "\b", "\s" and "\w" know every script. Matching
// only reads the compiled code, so one Regex may be used from several threads at once.
class Regex {
public:
    enum class Case { Sensitive, Insensitive };

    struct Span {
        std::size_t start;
        std::size_t end;
    };

    struct Match {
        Span whole;
        std::optional<Span> group1;
    };

    static std::optional<Regex> compile(std::string_view pattern, Case case_mode);
    // For the built-in patterns; a failure is a programming error and aborts.
    static Regex fixed(std::string_view pattern);
    // The text taken literally.
    static std::optional<Regex> literal(std::string_view text, Case case_mode);

    // The first match starting at or after byte `from` (a character boundary). The subject
    // must be valid UTF-8; anything PCRE2 rejects counts as no match.
    std::optional<Match> find(std::string_view subject, std::size_t from = 0) const;

    // Visits the non-overlapping matches from left to right while visit returns true.
    template <typename Visit> void for_each_match(std::string_view subject, Visit&& visit) const {
        std::size_t from = 0;
        while (from <= subject.size()) {
            auto match = find(subject, from);
            if (!match || !visit(*match))
                return;
            from = match->whole.end > match->whole.start ? match->whole.end
                                                         : next_char(subject, match->whole.end);
        }
    }

    bool matches(std::string_view subject) const { return find(subject).has_value(); }

private:
    struct CodeDeleter {
        void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    };

    explicit Regex(pcre2_code* code) : m_code(code) {}

    static std::size_t next_char(std::string_view subject, std::size_t at);

    std::unique_ptr<pcre2_code, CodeDeleter> m_code;
};

} // namespace parlox::terms
