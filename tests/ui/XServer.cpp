/*
 * Starts a private Xvfb server and acts on its windows as a user and a window manager would. The
 * constructor leaves connection_ set only once the server has reported its display number and
 * accepted a client, and the other methods use connection_ unchecked, so callers test running()
 * first. Map and unmap notices of top-level windows queue up on that connection, and WaitForEvent
 * takes them off in order for the two public waits. The methods that send input end with a flush,
 * because xcb holds requests back in a buffer.
 */
#include "XServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <xcb/xcb.h>

namespace testing_support {

namespace {

// Reads the display number that Xvfb writes once it accepts clients.
std::string ReadDisplayNumber(int fd) {
    // The text before the newline is returned, so "5\n" gives "5". End of file, an error or 30
    // seconds without a new byte ends the loop too, and then the digits read so far, perhaps none,
    // come back.
    std::string number;
    char c = 0;
    pollfd ready{fd, POLLIN, 0};
    while (poll(&ready, 1, 30'000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        number += c;
    return number;
}

// xcb allocates replies with malloc and leaves them to the caller, so they are released with free,
// not delete.
template <class Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

} // namespace

XServer::XServer() {
    // Close-on-exec keeps the read end out of the server process; the write end is passed on
    // through inheritedDescriptors.
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0)
        return;
    const std::string fd = std::to_string(pipeEnds[1]);
    ChildSetup setup(OutputStreams::ErrorsCaptured);
    setup.inheritedDescriptors = {pipeEnds[1]};
    server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", fd, "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"},
        setup);
    // The parent's copy of the write end has to go before the read. Otherwise a server that dies
    // early would never cause an end of file, and the read would sit out its whole timeout.
    close(pipeEnds[1]);
    const std::string number = server_->started() ? ReadDisplayNumber(pipeEnds[0]) : "";
    close(pipeEnds[0]);
    if (number.empty())
        return;
    display_ = ":" + number;
    int screen = 0;
    connection_ = xcb_connect(display_.c_str(), &screen);
    // xcb_connect returns an object even when it fails, and that object must be disconnected to be
    // freed. The null then makes running() false and keeps the destructor from disconnecting
    // twice.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        connection_ = nullptr;
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // This mask on the root reports the mapping and unmapping of its direct children, the
    // top-level windows. Windows mapped before this point are not reported.
    const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection_);
}

XServer::~XServer() {
    // The client leaves before its server is told to end.
    if (connection_)
        xcb_disconnect(connection_);
    if (server_) {
        server_->Signal(SIGTERM);
        server_->Finish();
    }
}

// The 0 asks the server to create an atom it does not know yet, so the result is 0 only when the
// request fails.
unsigned XServer::Atom(const char* name) {
    ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : 0;
}

// Reads at most 256 four-byte units, so a title is cut at 1024 bytes. The value has no closing
// zero, hence the explicit length; a window that is already gone gives no reply and an empty
// title.
std::string XServer::Title(unsigned window) {
    ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection_,
                               xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                               nullptr),
        &std::free);
    if (!reply)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// A missing property has format 0 and so gives an empty list. The length is in bytes: 8 bytes make
// 2 items, and at most 64 items are fetched.
std::vector<std::uint32_t> XServer::Property(unsigned window, const char* name) {
    ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, Atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
            nullptr),
        &std::free);
    if (!reply || reply->format != 32)
        return {};
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {items, items + xcb_get_property_value_length(reply.get()) / 4};
}

// Events that the predicate turns down are thrown away, so waits must be made in the order in
// which the changes are expected.
template <class Predicate>
bool XServer::WaitForEvent(Predicate accepts, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    pollfd ready{xcb_get_file_descriptor(connection_), POLLIN, 0};
    while (std::chrono::steady_clock::now() < deadline) {
        // The queue is emptied before poll, because xcb may have read events off the socket while
        // it waited for a reply, as Title does inside a predicate. poll would not report those.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
            const bool accepted = accepts(*event);
            std::free(event);
            if (accepted)
                return true;
        }
        // The rest of the time is worked out anew in each round, so unrelated events cannot
        // stretch the timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
    }
    return false;
}

// The title is read when the map notice is handled, so it must be set by then. A window mapped
// before the call is still found if its notice is waiting in the queue.
unsigned XServer::WaitForWindow(const std::string& title, std::chrono::seconds timeout) {
    unsigned found = 0;
    WaitForEvent(
        [&](const xcb_generic_event_t& event) {
            // The top bit marks events sent by another client. Masking it off lets 0x93 count as
            // 0x13, which is the map notice.
            if ((event.response_type & 0x7f) != XCB_MAP_NOTIFY)
                return false;
            const unsigned window = reinterpret_cast<const xcb_map_notify_event_t&>(event).window;
            if (Title(window) != title)
                return false;
            found = window;
            return true;
        },
        timeout);
    return found;
}

bool XServer::WaitForUnmap(unsigned window, std::chrono::seconds timeout) {
    return WaitForEvent(
        [&](const xcb_generic_event_t& event) {
            return (event.response_type & 0x7f) == XCB_UNMAP_NOTIFY &&
                   reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window == window;
        },
        timeout);
}

// The message carries the protocol atom first and a time second. With an empty event mask the
// server delivers it to the client that created the window, whatever events that client selected.
void XServer::RequestClose(unsigned window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = Atom("WM_PROTOCOLS");
    message.data.data32[0] = Atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
}

// The server refuses the focus to a window that is not viewable, so wait for the window first.
void XServer::Focus(unsigned window) {
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    xcb_flush(connection_);
}

// The mapping is one flat table with a fixed number of keysyms for each keycode. With a lowest
// keycode of 8 and 7 keysyms each, a match at index 200 is keycode 8 + 200 / 7 = 36. A keysym that
// is not in the table gives 0, which is no valid keycode.
unsigned XServer::Keycode(unsigned keysym) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    ReplyPtr<xcb_get_keyboard_mapping_reply_t> reply(
        xcb_get_keyboard_mapping_reply(
            connection_,
            xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<uint8_t>(count)),
            nullptr),
        &std::free);
    if (!reply)
        return 0;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int perKeycode = reply->keysyms_per_keycode;
    for (int i = 0; i < count * perKeycode; ++i) {
        if (keysyms[i] == keysym)
            return setup->min_keycode + static_cast<unsigned>(i / perKeycode);
    }
    return 0;
}

void XServer::PressKey(unsigned window, unsigned keysym, unsigned modifiers) {
    for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
        xcb_key_press_event_t key{};
        key.response_type = type;
        key.detail = static_cast<xcb_keycode_t>(Keycode(keysym));
        key.time = XCB_CURRENT_TIME;
        key.root = root_;
        key.event = window;
        key.state = static_cast<uint16_t>(modifiers);
        key.same_screen = 1;
        // The mask picks the clients that selected this kind of event. The propagate flag of 1
        // below lets it climb to a parent window when none did.
        const uint32_t mask =
            type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE;
        xcb_send_event(connection_, 1, window, mask, reinterpret_cast<const char*>(&key));
    }
    xcb_flush(connection_);
}

void XServer::Click(unsigned window, int x, int y) {
    for (const uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
        xcb_button_press_event_t button{};
        button.response_type = type;
        button.detail = 1;
        button.time = XCB_CURRENT_TIME;
        button.root = root_;
        button.event = window;
        button.event_x = static_cast<int16_t>(x);
        button.event_y = static_cast<int16_t>(y);
        // The state tells which buttons were down just before the event, so the first button's bit
        // is missing from the press and set in the release.
        button.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
        button.same_screen = 1;
        const uint32_t mask =
            type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE;
        xcb_send_event(connection_, 1, window, mask, reinterpret_cast<const char*>(&button));
    }
    xcb_flush(connection_);
}

} // namespace testing_support
