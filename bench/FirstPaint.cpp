// Measures how long a program takes from its start to the first picture in a window of its own:
// the time from spawning it to the X server's first damage report on a window that it created.
// Each run is ended as soon as it has painted. Needs DISPLAY; meant for a private Xvfb.
//
// Usage: first_paint RUNS COMMAND [ARGUMENT...]   prints the median in milliseconds

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <xcb/damage.h>
#include <xcb/xcb.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int TimeoutMs = 60'000;

struct Display {
    xcb_connection_t* connection = nullptr;
    std::uint8_t damageEvent = 0;
};

std::optional<Display> Connect() {
    Display display;
    display.connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(display.connection))
        return std::nullopt;
    const xcb_query_extension_reply_t* damage =
        xcb_get_extension_data(display.connection, &xcb_damage_id);
    if (!damage || !damage->present)
        return std::nullopt;
    display.damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
    std::free(xcb_damage_query_version_reply(
        display.connection, xcb_damage_query_version(display.connection, 1, 1), nullptr));
    const xcb_window_t root =
        xcb_setup_roots_iterator(xcb_get_setup(display.connection)).data->root;
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(display.connection, root, XCB_CW_EVENT_MASK, &events);
    xcb_flush(display.connection);
    return display;
}

// Watches every window created from now on for its first drawing; the time it took, or nothing
// when none came before the timeout.
std::optional<double> TimeToFirstPaint(Display& display, char** command) {
    const Clock::time_point start = Clock::now();
    pid_t child = -1;
    if (posix_spawnp(&child, command[0], nullptr, nullptr, command, environ) != 0)
        return std::nullopt;
    std::optional<double> elapsed;
    pollfd ready{xcb_get_file_descriptor(display.connection), POLLIN, 0};
    while (!elapsed && poll(&ready, 1, TimeoutMs) == 1) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(display.connection)) {
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                xcb_damage_create(display.connection, xcb_generate_id(display.connection),
                                  created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                xcb_flush(display.connection);
            } else if (type == display.damageEvent && !elapsed) {
                elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
            std::free(event);
        }
        if (xcb_connection_has_error(display.connection))
            break;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 2 ? std::atoi(argv[1]) : 0;
    if (runs <= 0) {
        std::fputs("usage: first_paint RUNS COMMAND [ARGUMENT...]\n", stderr);
        return 2;
    }
    std::optional<Display> display = Connect();
    if (!display) {
        std::fputs("first_paint: no X server with the DAMAGE extension (is DISPLAY set?)\n",
                   stderr);
        return 1;
    }
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const std::optional<double> time = TimeToFirstPaint(*display, argv + 2);
        if (!time) {
            std::fprintf(stderr, "first_paint: %s painted no window\n", argv[2]);
            return 1;
        }
        times.push_back(*time);
    }
    std::sort(times.begin(), times.end());
    std::printf("%.2f\n", times[times.size() / 2]);
    xcb_disconnect(display->connection);
    return 0;
}
