#include "ui/LogoLinkComponent.h"

std::function<void (const juce::URL&)> LogoLinkComponent::openPage =
    [] (const juce::URL& url) { url.launchInDefaultBrowser(); };   // a failure stays silent

void LogoLinkComponent::mouseDown (const juce::MouseEvent&)
{
    if (openPage)
        openPage (juce::URL (makerPageAddress));
}
