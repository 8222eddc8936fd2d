#include "ui/LogoLinkComponent.h"

LogoLinkComponent::LogoLinkComponent (UserDialogs& dialogsToUse) : dialogs (dialogsToUse) {}

void LogoLinkComponent::mouseDown (const juce::MouseEvent&)
{
    dialogs.openPage (juce::URL (makerPageAddress));
}
