#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
/** A bare X server (Xvfb, no window manager) has not interned the window
    manager atoms. JUCE 7 looks them up only if they exist and then sets
    window properties named by atom None (WM_PROTOCOLS first), which the
    server answers with a BadAtom error that ends the process. Interning them
    first, as any window manager would, lets the tests open real windows. */
class WindowManagerAtoms
{
public:
    WindowManagerAtoms()
    {
        display = XOpenDisplay (nullptr);
        if (display == nullptr)
            return;
        for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                  "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                  "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            XInternAtom (display, name, False);
        XSync (display, False);
    }
    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }
    WindowManagerAtoms (const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator= (const WindowManagerAtoms&) = delete;

private:
    // Held open for the whole run: a server whose last client leaves resets
    // and forgets its atoms.
    Display* display = nullptr;
};
} // namespace

// Components, look and feel and fonts need the framework's GUI state and a
// message manager; the tests run on its thread.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const WindowManagerAtoms windowManagerAtoms;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
