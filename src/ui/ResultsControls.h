#pragma once
// The results window's look, shared by its components: the colours of its panels, lists and
// texts, and its labels made alike.
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace ResultsControls
{
inline const juce::Colour panelBackground { 0xff333e44 };
inline const juce::Colour listBackground { 0xff273236 };
inline const juce::Colour textColour { 0xffdde3e5 };
inline const juce::Colour flaggedColour { 0xffff7a5c };      // a figure not to be trusted
inline const juce::Colour selectedRow { 0xff4a5a62 };

// A label of the window's font and colour, added to parent and found by its name as component ID.
inline std::unique_ptr<juce::Label> createLabel (juce::Component& parent, const char* name, const juce::String& text)
{
    auto label = std::make_unique<juce::Label> (name, text);
    label->setComponentID (name);
    parent.addAndMakeVisible (*label);
    label->setFont (juce::Font (15.0f));
    label->setJustificationType (juce::Justification::centredLeft);
    label->setColour (juce::Label::textColourId, textColour);
    return label;
}

// The width a label needs for its text.
inline int labelWidth (const juce::Label& label)
{
    return juce::roundToInt (std::ceil (label.getFont().getStringWidthFloat (label.getText()))) + label.getBorderSize().getLeftAndRight() + 2;
}
}
