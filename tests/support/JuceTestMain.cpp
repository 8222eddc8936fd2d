// Test entry point for binaries that need JUCE's message manager and a display.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
    // A program started by JUCE installs an X error handler that ignores the errors a
    // display without a window manager gives (unknown window-manager atoms); a test binary
    // is not such a program, so it installs the same forgiving handler itself.
    int ignoreXError (Display*, XErrorEvent*) { return 0; }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
