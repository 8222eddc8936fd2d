#include "ui/MainComponent.h"

MainComponent::MainComponent (juce::PropertiesFile* settingsFile)
    : properties (settingsFile)
{
    setSize (700, 600);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff333e44));
}
