#pragma once
// The program's "Error" box: warning icon, title "Error", the message, "OK" and "Cancel".
// Asynchronous and without a callback: the answer makes no difference. (A box without a
// callback shown through showOkCancelBox would run a modal loop, since modal loops are enabled.)
#include <juce_gui_basics/juce_gui_basics.h>

void showErrorAlert (const juce::String& message);
