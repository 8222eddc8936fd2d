/* Asks the top-level window with the given title to close, as a window manager's close
 * button does (WM_DELETE_WINDOW). Exits 1 when no such window exists. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

static Window findByName (Display* display, Window window, const char* title)
{
    char* name = NULL;
    if (XFetchName (display, window, &name) && name != NULL)
    {
        int match = strcmp (name, title) == 0;
        XFree (name);
        if (match)
            return window;
    }

    Window root, parent, *children = NULL;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree (display, window, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findByName (display, children[i], title);
        if (children != NULL)
            XFree (children);
    }
    return found;
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s WINDOW-TITLE\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
        return 2;

    Window window = findByName (display, DefaultRootWindow (display), argv[1]);
    if (window == 0)
    {
        XCloseDisplay (display);
        return 1;
    }

    XEvent event;
    memset (&event, 0, sizeof (event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
    XCloseDisplay (display);
    return 0;
}
