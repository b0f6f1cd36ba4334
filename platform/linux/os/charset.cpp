/*
 * Converts text between a named charset and UTF-8 through iconv, with a Converter owning the
 * handle for one call. Decoding is lenient: bytes that iconv rejects become U+FFFD and the rest is
 * still read. Encoding is strict: the first iconv error discards the result. Both return nullopt
 * when iconv does not know the charset.
 */
#include "parlox/util/charset.hpp"

#include "parlox/util/text.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <vector>

namespace parlox {

namespace {

// An iconv conversion, closed when it goes out of scope.
class Converter {
public:
    Converter(const std::string& to, const std::string& from)
        : m_cd(iconv_open(to.c_str(), from.c_str())) {}
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    ~Converter() {
        if (is_open())
            iconv_close(m_cd);
    }

    // iconv_open reports failure as the handle value -1, not as null.
    bool is_open() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

} // namespace

std::optional<std::string> decode_charset(std::string_view bytes, const std::string& charset) {
    Converter converter("UTF-8", charset);
    if (!converter.is_open())
        return std::nullopt;

    std::string out;
    std::vector<char> input(bytes.begin(), bytes.end());
    char* in = input.data();
    std::size_t in_left = input.size();
    std::array<char, 4096> chunk{};
    while (in_left > 0) {
        char* out_ptr = chunk.data();
        std::size_t out_left = chunk.size();
        std::size_t rc = iconv(converter.get(), &in, &in_left, &out_ptr, &out_left);
        out.append(chunk.data(), chunk.size() - out_left);
        // E2BIG only means that the chunk is full: `in` and `in_left` have already moved on, so
        // the next pass continues with an empty chunk.
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // EILSEQ or a truncated sequence at the end: replace one byte and go on.
            append_utf8(out, 0xFFFD);
            ++in;
            --in_left;
            // Returns the converter to its initial state, so a shift state left by the bad bytes
            // does not colour what follows.
            iconv(converter.get(), nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* out_ptr = chunk.data();
    std::size_t out_left = chunk.size();
    // A null input flushes characters the converter still holds back.
    iconv(converter.get(), nullptr, nullptr, &out_ptr, &out_left);
    out.append(chunk.data(), chunk.size() - out_left);
    return out;
}

std::optional<std::string> encode_charset(std::string_view utf8, const std::string& charset) {
    Converter converter(charset, "UTF-8");
    if (!converter.is_open())
        return std::nullopt;
    std::vector<char> input(utf8.begin(), utf8.end());
    char* in = input.data();
    std::size_t in_left = input.size();
    // Two input bytes get 2 * 4 + 16 = 24 bytes of room; running out counts as failure too.
    std::string out(utf8.size() * 4 + 16, '\0');
    char* out_ptr = out.data();
    std::size_t out_left = out.size();
    // The second call writes the closing shift sequence that a stateful charset such as
    // ISO-2022-JP needs.
    if (iconv(converter.get(), &in, &in_left, &out_ptr, &out_left) ==
            static_cast<std::size_t>(-1) ||
        iconv(converter.get(), nullptr, nullptr, &out_ptr, &out_left) ==
            static_cast<std::size_t>(-1))
        return std::nullopt;
    out.resize(out.size() - out_left);
    return out;
}

} // namespace parlox
