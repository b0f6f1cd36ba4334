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

#include <filesystem>
#include <iostream>

int main(int argc, char** argv) {
    using namespace parlox;
    if (argc < 2 || argc > 3) {
        std::cerr << "Usage: parlox-demo-services CONFIG_FILE [TRANSCRIPT]\n";
        return 2;
    }
    auto transcript = argc == 3
                          ? std::filesystem::path(argv[2])
                          : std::filesystem::path(PARLOX_SOURCE_DIR) / "assets/demo/welcome.json";
    auto script = e2e::load_transcript(transcript);
    if (!script) {
        std::cerr << "parlox-demo-services: " << script.error() << '\n';
        return 1;
    }

    // Blocked before any thread starts, so only sigwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    // English, the console's first target language, which the demo's translator knows.
    e2e::DemoCloud cloud(*script, "en", e2e::DemoVoice::Speech);
    if (!write_file_atomically(argv[1], cloud.config_text())) {
        std::cerr << "parlox-demo-services: cannot write " << argv[1] << '\n';
        return 1;
    }
    std::cout << "Serving the demo's services; their configuration is " << argv[1] << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    return 0;
}
