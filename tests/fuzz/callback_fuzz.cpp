// The browser callback's request line is the one thing a web page can make the desktop
// read. Whatever the line, the parser must not crash, and it may only accept a line that
// carries exactly the expected state and one well-formed code; an independent reading of
// the line checks every acceptance.
#include "parlox/account/browser_login.hpp"
#include "parlox/util/ascii.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Made of characters that need no escaping in a query, so it can arrive either plain or
// percent-encoded.
const std::string expected_state = "state-_0123456789abcdefghijklmnopqrstuvwxyz";
const std::string redirect_uri = "http://127.0.0.1:45678/account/callback";

// Aborts so that the fuzzer records the input as a crash. Unlike assert, it also works in builds
// that define NDEBUG.
void require(bool condition) {
    if (!condition)
        std::abort();
}

bool is_code_char(char c) {
    return parlox::is_ascii_alnum(c) || c == '-' || c == '_';
}

// Decodes one name or value in a single pass, so "%41" becomes 4 * 16 + 1 = 65, the letter A, and
// "%2541" becomes "%41" and no more. A percent sign without two hex digits after it is kept as it
// is.
std::string decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() &&
                   parlox::hex_digit_value(text[i + 1]) >= 0 &&
                   parlox::hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(parlox::hex_digit_value(text[i + 1]) * 16 +
                                     parlox::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits at runs of whitespace, so a line ending in "\r\n" or with double spaces still gives three
// words. The results are views into the line and last no longer than it does.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
    };
    while (at < line.size()) {
        while (at < line.size() && space(line[at]))
            ++at;
        auto start = at;
        while (at < line.size() && !space(line[at]))
            ++at;
        if (at > start)
            out.push_back(line.substr(start, at - start));
    }
    return out;
}

// What an accepted line must look like, read without the parser's helpers.
void check_acceptance(std::string_view line, const std::string& code) {
    require(code.size() == 43);
    for (char c : code)
        require(is_code_char(c));

    auto parts = words(line);
    // The count is checked first, because the indexing after it needs three words.
    require(parts.size() == 3 && parts[0] == "GET" && parts[2] == "HTTP/1.1");
    std::string_view prefix = "/account/callback?";
    require(parts[1].substr(0, prefix.size()) == prefix);
    auto query = parts[1].substr(prefix.size());
    require(query.find('#') == std::string_view::npos);

    int states = 0;
    int codes = 0;
    // Takes one piece off the front each time round. Empty pieces, as in "a&&b", are skipped.
    while (!query.empty()) {
        auto end = query.find('&');
        auto piece = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        if (piece.empty())
            continue;
        auto equals = piece.find('=');
        // Names are decoded before they are compared, so "%73tate" counts as a state too.
        auto name = decode(piece.substr(0, equals));
        auto value =
            equals == std::string_view::npos ? std::string() : decode(piece.substr(equals + 1));
        if (name == "state") {
            require(value == expected_state);
            ++states;
        } else if (name == "code") {
            require(value == code);
            ++codes;
        } else {
            // A parameter with any other name makes the acceptance wrong, even when state and code
            // are right.
            require(false);
        }
    }
    // Counting catches a repeated parameter even when both copies hold the same value.
    require(states == 1 && codes == 1);
}

} // namespace

// Checks nothing when the parser refuses a line, so a good line refused by mistake would go
// unnoticed here. The bytes are passed with their length and need no closing zero.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (auto code = parlox::account::callback_code(line, redirect_uri, expected_state))
        check_acceptance(line, *code);
    return 0;
}
