/* Asks the X window with the given id (e.g. 0x200008) to close, as a window manager's
 * close button does: a WM_DELETE_WINDOW client message.
 *
 * With --intern-wm-atoms it only creates the window-manager atoms that a desktop always
 * has. JUCE looks them up without creating them, so on a bare test display without a
 * window manager they must exist before the program starts. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s WINDOW-ID\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);

    if (display != NULL && strcmp (argv[1], "--intern-wm-atoms") == 0)
    {
        const char* names[] = { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_STATE", "WM_CHANGE_STATE",
                                "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_NAME", "_NET_WM_PID",
                                "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                                "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_HIDDEN",
                                "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ICON", "_NET_FRAME_EXTENTS",
                                "_MOTIF_WM_HINTS", "_NET_SUPPORTED", "_NET_ACTIVE_WINDOW", "UTF8_STRING" };
        for (size_t i = 0; i < sizeof (names) / sizeof (names[0]); ++i)
            XInternAtom (display, names[i], False);
        XCloseDisplay (display);
        return 0;
    }

    Window window = (Window) strtoul (argv[1], NULL, 0);
    if (display == NULL || window == 0)
        return 2;

    XEvent event;
    memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    int sent = XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
    return sent ? 0 : 1;
}
