// A stand-in application for the tests of the application list: opens top-level windows
// on the X display, shown or not, writes their ids to READY_FILE once the server has them,
// and waits to be ended.
//
//   window_app shown|hidden COUNT READY_FILE

#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    const bool shown = std::string_view(argv[1]) == "shown";
    const int count = std::atoi(argv[2]);
    auto* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection))
        return 1;
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    std::string ids;
    for (int i = 0; i < count; ++i) {
        auto window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        if (shown)
            xcb_map_window(connection, window);
        ids += std::to_string(window) + "\n";
    }
    // A round trip: once answered, the server has made every window.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    // Written aside and renamed, so the test never reads half a file.
    auto partial = std::string(argv[3]) + ".partial";
    std::ofstream(partial) << ids;
    std::rename(partial.c_str(), argv[3]);
    for (;;)
        ::pause();
}
