#pragma once
// Reads the keys the program knows from a settings file in the format JUCE's PropertiesFile
// writes (<PROPERTIES><VALUE name=".." val=".."/>...), in one pass. JUCE's own loader adds every
// key it finds to a list it searches each time, which takes minutes on a file of 100,000 keys;
// here every other key is passed over. For the window and the console, which both link JUCE;
// the GUI-free core never includes this.
#include "settings/StoredValues.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

struct StoredSettingsRead
{
    enum class Status { missing, tooLarge, unreadable, read };
    Status status = Status::missing;
    juce::StringPairArray values { true };   // known keys only, matched without case; the last one wins
    bool otherContent = false;                // the file holds more than the known keys
};

inline StoredSettingsRead readStoredSettings (const juce::File& file, long long maxBytes = StoredValues::maxFileBytes)
{
    StoredSettingsRead read;
    if (! file.exists())
        return read;

    if (! file.existsAsFile())
    {
        read.status = StoredSettingsRead::Status::unreadable;
        return read;
    }
    if (file.getSize() > maxBytes)
    {
        read.status = StoredSettingsRead::Status::tooLarge;
        return read;
    }

    const auto doc = juce::parseXMLIfTagMatches (file, "PROPERTIES");
    if (doc == nullptr)
    {
        read.status = StoredSettingsRead::Status::unreadable;
        return read;
    }

    read.status = StoredSettingsRead::Status::read;
    for (auto* e : doc->getChildIterator())
    {
        const auto name = e->hasTagName ("VALUE") ? e->getStringAttribute ("name") : juce::String();
        const char* key = name.isNotEmpty() ? StoredValues::knownKey (name.toStdString()) : nullptr;
        if (key == nullptr)
        {
            read.otherContent = true;
            continue;
        }

        // Stored as the PropertiesFile stores it: a value that is XML is a child element.
        read.values.set (name, e->getFirstChildElement() != nullptr
                                   ? e->getFirstChildElement()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
                                   : e->getStringAttribute ("val"));
    }
    return read;
}

// The values as the PropertiesFile writes them, for a file rewritten with the known keys only.
inline std::unique_ptr<juce::XmlElement> settingsDocument (const juce::StringPairArray& values)
{
    auto doc = std::make_unique<juce::XmlElement> ("PROPERTIES");
    for (int i = 0; i < values.size(); ++i)
    {
        auto* e = doc->createNewChildElement ("VALUE");
        e->setAttribute ("name", values.getAllKeys()[i]);
        if (auto child = juce::parseXML (values.getAllValues()[i]))
            e->addChildElement (child.release());
        else
            e->setAttribute ("val", values.getAllValues()[i]);
    }
    return doc;
}

// Replaces every stored value the panel cannot show (StoredValues::correct) in values; returns
// a note for each, for the log or the console.
inline std::vector<std::string> correctStoredValues (juce::PropertySet& values)
{
    std::vector<std::string> notes;
    for (const auto* key : StoredValues::knownKeys)
    {
        if (! values.containsKey (key))
            continue;

        const auto correction = StoredValues::correct (key, values.getValue (key).toStdString());
        if (! correction)
            continue;

        if (correction->remove)
            values.removeValue (key);
        else
            values.setValue (key, juce::String::fromUTF8 (correction->value.c_str()));
        notes.push_back (correction->note);
    }
    return notes;
}
