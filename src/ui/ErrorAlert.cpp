#include "ui/ErrorAlert.h"

void showErrorAlert (const juce::String& message)
{
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Error")
                                      .withMessage (message)
                                      .withButton ("OK")
                                      .withButton ("Cancel"),
                                  nullptr);
}
