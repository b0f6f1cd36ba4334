// parlox-demo-services: the simulated cloud services of the offline demo, for the console.
// Writes a config.json that points the program's clients at them, then serves until
// SIGINT or SIGTERM.
//
//   parlox-demo-services CONFIG_FILE [TRANSCRIPT]

#include "demo_cloud.hpp"
#include "transcript.hpp"

#include "parlox/util/file.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view usage =
    "Usage: parlox-demo-services CONFIG_FILE [TRANSCRIPT]\n"
    "Serves the simulated cloud services of the offline demo and writes CONFIG_FILE, a\n"
    "config.json that points the program's clients at them, until SIGINT or SIGTERM.\n"
    "TRANSCRIPT is what the recording says (default: assets/demo/welcome.json).\n";

} // namespace

int main(int argc, char** argv) {
    using namespace parlox;
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (std::ranges::find(arguments, "--help") != arguments.end() ||
        std::ranges::find(arguments, "-h") != arguments.end()) {
        std::cout << usage;
        return 0;
    }
    // An option is never a file name: a mistyped one must not become a file.
    if (arguments.empty() || arguments.size() > 2 ||
        std::ranges::any_of(arguments, [](std::string_view arg) { return arg.starts_with('-'); })) {
        std::cerr << usage;
        return 2;
    }
    auto transcript_path = arguments.size() == 2 ? std::filesystem::path(arguments[1])
                                                 : std::filesystem::path(PARLOX_SOURCE_DIR) /
                                                       "assets/demo/welcome.json";
    auto transcript = e2e::load_transcript(transcript_path);
    if (!transcript) {
        std::cerr << "parlox-demo-services: " << transcript.error() << '\n';
        return 1;
    }

    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // English, the console's first target language, which the demo's translator knows.
    e2e::DemoCloud cloud(*transcript, "en", e2e::DemoVoice::Speech);
    const std::filesystem::path config_path(arguments[0]);
    if (!write_file_atomically(config_path, cloud.config_text())) {
        std::cerr << "parlox-demo-services: cannot write " << config_path.string() << '\n';
        return 1;
    }
    std::cout << "Serving the demo's services; their configuration is " << config_path.string()
              << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
