#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

struct xcb_connection_t;

namespace testing_support {

// A private X server (Xvfb) for one test, and a client connection to it that watches for top-level
// windows and closes them as a window manager does when the user clicks a close box.
class XServer {
  public:
    XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    ~XServer();

    bool running() const { return connection_ != nullptr; }
    // The value of DISPLAY for clients of this server, such as ":5".
    const std::string& display() const { return display_; }
    // Waits until a top-level window with this title is mapped; its id, or 0 after the timeout.
    unsigned WaitForWindow(const std::string& title, std::chrono::seconds timeout);
    // Waits until the window is unmapped (closed or hidden); false after the timeout.
    bool WaitForUnmap(unsigned window, std::chrono::seconds timeout);
    // Asks the window to close through its WM_DELETE_WINDOW protocol.
    void RequestClose(unsigned window);
    // Gives the window the keyboard focus, as a window manager does when the user clicks it.
    void Focus(unsigned window);
    // The 32-bit items of a property of the window (such as WM_TRANSIENT_FOR); none when it has
    // no such property.
    std::vector<std::uint32_t> Property(unsigned window, const char* name);
    // Sends the window a press and release of the key with this keysym (such as 0xff0d, Return),
    // with the modifiers of an X key event's state held (such as XCB_MOD_MASK_1, Alt).
    void PressKey(unsigned window, unsigned keysym, unsigned modifiers = 0);

    // Sends the window a press and release of the first mouse button at a point of the window,
    // in the X server's pixels.
    void Click(unsigned window, int x, int y);

  private:
    // Waits for an event that the predicate accepts; false after the timeout.
    template <class Predicate> bool WaitForEvent(Predicate accepts, std::chrono::seconds timeout);
    unsigned Keycode(unsigned keysym);

    std::string Title(unsigned window);
    unsigned Atom(const char* name);

    std::unique_ptr<ChildProcess> server_;
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    unsigned root_ = 0;
};

} // namespace testing_support
