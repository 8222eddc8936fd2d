#pragma once
// The window's content: every control of the program lives here.
#include <juce_gui_basics/juce_gui_basics.h>

class MainComponent : public juce::Component
{
public:
    explicit MainComponent (juce::PropertiesFile* settingsFile);
    ~MainComponent() override = default;

    void paint (juce::Graphics& g) override;
    void resized() override {}

private:
    juce::PropertiesFile* properties = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
