// Runs a fuzz target without libFuzzer, so the suite's own compiler can build it: first
// every file of the seed corpus, then a fixed number of pseudo-random mutations of those
// files from a fixed seed. A run is repeatable, and a known crashing input fails the suite.
// The same target links against libFuzzer for long runs (scripts/fuzz).
//
// usage: fuzz_<name> CORPUS_DIR [MUTATIONS] [SEED]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using namespace std::string_view_literals;
using Input = std::vector<std::uint8_t>;

constexpr std::size_t max_input = 4096;
// Bytes that mean something to the text formats under test.
constexpr std::string_view special = "%&=+#?/ \t\r\n.:;[]\"\\\x00\x7f\x80\xc3\xff"sv;

const Input* g_current = nullptr;

// Leaves the input that brought the target down in ./fuzz-crash for a rerun.
extern "C" void keep_crashing_input(int signal) {
    if (g_current) {
        int file = ::open("fuzz-crash", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) {
            [[maybe_unused]] auto written = ::write(file, g_current->data(), g_current->size());
            ::close(file);
        }
        static const char note[] = "fuzz driver: the crashing input is in ./fuzz-crash\n";
        [[maybe_unused]] auto noted = ::write(2, note, sizeof note - 1);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void run(const Input& input) {
    g_current = &input;
    LLVMFuzzerTestOneInput(input.data(), input.size());
    g_current = nullptr;
}

std::vector<Input> read_corpus(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<Input> corpus;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return corpus;
}

class Mutator {
public:
    Mutator(std::uint64_t seed, const std::vector<Input>& corpus)
        : m_random(seed), m_corpus(corpus) {}

    Input next() {
        Input input = m_corpus.empty() ? Input{} : m_corpus[below(m_corpus.size())];
        auto steps = 1 + below(4);
        for (std::size_t i = 0; i < steps; ++i)
            mutate(input);
        if (input.size() > max_input)
            input.resize(max_input);
        return input;
    }

private:
    std::size_t below(std::size_t bound) {
        return bound == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random);
    }

    std::uint8_t any_byte() {
        if (below(2) == 0)
            return static_cast<std::uint8_t>(special[below(special.size())]);
        return static_cast<std::uint8_t>(below(256));
    }

    void mutate(Input& input) {
        auto at = below(input.size() + 1);
        switch (below(7)) {
        case 0: // flip a bit
            if (!input.empty())
                input[below(input.size())] ^= static_cast<std::uint8_t>(1u << below(8));
            break;
        case 1: // replace a byte
            if (!input.empty())
                input[below(input.size())] = any_byte();
            break;
        case 2: // insert bytes
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), 1 + below(3), any_byte());
            break;
        case 3: // erase a run
            if (at < input.size())
                input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                            input.begin() + static_cast<std::ptrdiff_t>(
                                                std::min(input.size(), at + 1 + below(8))));
            break;
        case 4: // repeat a run
            if (at < input.size()) {
                Input run(input.begin() + static_cast<std::ptrdiff_t>(at),
                          input.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(input.size(), at + 1 + below(64))));
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(below(input.size() + 1)),
                             run.begin(), run.end());
            }
            break;
        case 5: // splice in a piece of another input
            if (!m_corpus.empty()) {
                const auto& other = m_corpus[below(m_corpus.size())];
                auto from = below(other.size() + 1);
                auto to = from + below(other.size() - from + 1);
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                             other.begin() + static_cast<std::ptrdiff_t>(from),
                             other.begin() + static_cast<std::ptrdiff_t>(to));
            }
            break;
        default: // cut the end
            input.resize(at);
            break;
        }
    }

    std::mt19937_64 m_random;
    const std::vector<Input>& m_corpus;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [MUTATIONS] [SEED]\n", argv[0]);
        return 2;
    }
    auto corpus = read_corpus(argv[1]);
    std::size_t mutations = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 100000;
    std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;

    std::signal(SIGABRT, keep_crashing_input);
    std::signal(SIGSEGV, keep_crashing_input);
    for (const auto& input : corpus)
        run(input);
    Mutator mutator(seed, corpus);
    for (std::size_t i = 0; i < mutations; ++i)
        run(mutator.next());
    std::printf("%zu seed inputs and %zu mutations (seed %llu) ran without a crash\n",
                corpus.size(), mutations, static_cast<unsigned long long>(seed));
    return 0;
}
