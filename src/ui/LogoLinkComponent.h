#pragma once
// An invisible area over the maker's logo: a press opens the maker's web page.
#include "ui/UserDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

class LogoLinkComponent : public juce::Component
{
public:
    static constexpr const char* makerPageAddress = "https://www.brindlemoor.com/quorvel";

    // The page opens through dialogs, which must outlive the component.
    explicit LogoLinkComponent (UserDialogs& dialogs);

    void mouseDown (const juce::MouseEvent&) override;

private:
    UserDialogs& dialogs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogoLinkComponent)
};
