#pragma once
// An invisible area over the maker's logo: a press opens the maker's web page.
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class LogoLinkComponent : public juce::Component
{
public:
    static constexpr const char* makerPageAddress = "https://www.brindlemoor.com/quorvel";

    // How a page is opened. Defaults to the system's web browser; tests replace it so that
    // no browser starts.
    static std::function<void (const juce::URL&)> openPage;

    LogoLinkComponent() = default;

    void mouseDown (const juce::MouseEvent&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LogoLinkComponent)
};
