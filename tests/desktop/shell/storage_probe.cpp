// A program of the storage test: opens the console of a Shell whose storage lives in
// STORAGE_DIR, sets or reads one local-storage value in its page, writes what it did to
// OUT_FILE and ends as the program does (windows closed, then the process exits).
//
//   storage_probe STORAGE_DIR OUT_FILE set KEY VALUE   (writes ok)
//   storage_probe STORAGE_DIR OUT_FILE get KEY         (writes the value, or null)

#include "parlox/shell/main_thread.hpp"
#include "parlox/shell/shell.hpp"

#include "web_support.hpp"

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    using namespace parlox;
    using nlohmann::json;
    if (argc < 5)
        return 2;
    const std::string action = argv[3];
    const json key = argv[4];
    shell::MainContextOwner main_context;
    if (!shell::init_gtk())
        return 3;
    Runtime runtime(2);
    commands::CommandRouter router;
    std::optional<json> value;
    {
        shell::Shell shell(router, runtime.executor(), {argv[1], {}});
        shell.open_console();
        if (!test::loaded(shell.console_view()))
            return 4;
        if (action == "set" && argc == 6)
            value =
                test::call_js(shell.console_view(), "localStorage.setItem(" + key.dump() + ", " +
                                                        json(argv[5]).dump() + "); return 'ok';");
        else
            value = test::call_js(shell.console_view(),
                                  "return localStorage.getItem(" + key.dump() + ");");
    }
    runtime.shutdown();
    shell::MainContextOwner::drain();
    if (!value)
        return 5;
    std::ofstream(argv[2]) << (value->is_string() ? value->get<std::string>() : value->dump());
    return 0;
}
