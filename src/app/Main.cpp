// Program entry: the framework creates the one application object and runs the message loop.
#include "app/QuorvelApplication.h"

START_JUCE_APPLICATION (QuorvelApplication)
