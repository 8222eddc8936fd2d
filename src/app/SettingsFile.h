#pragma once
// The per-user settings file: where it lives, how it is opened, and the defaults
// seeded into it at every start.
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <memory>

// The settings file: applicationName.extension inside companyFolder/productFolder under
// the user's application data folder (~/.config on Linux). The folders are created on the way.
juce::File getPropertiesFileLocation (const juce::String& applicationName, const juce::String& extension,
                                      const juce::String& companyFolder, const juce::String& productFolder);

// A settings file loaded from getPropertiesFileLocation, or nullptr when no location can be formed.
// A read-only one is never written back.
std::unique_ptr<juce::PropertiesFile> createPropertiesFile (const juce::String& applicationName,
                                                            const juce::String& extension,
                                                            const juce::String& companyFolder,
                                                            const juce::String& productFolder,
                                                            bool readOnly = false);

// Stores value under key unless the file already holds the key (compared without case).
void setDefaultIfMissing (juce::PropertiesFile& settings, const juce::String& key, const juce::String& value);
void setDefaultIfMissing (juce::PropertiesFile& settings, const juce::String& key, bool value);

// Seeds every default the program relies on, in the order a first run writes them.
void seedDefaultSettings (juce::PropertiesFile& settings);

// When the settings file exists but could not be read, copies it next to itself as
// name.bak (or name.bak2, name.bak3 ... never overwriting an earlier copy) so that a
// damaged or hand-edited file is not lost when the defaults are written over it.
// Returns the copy, or a default File when nothing needed keeping or the copy failed.
using FileCopier = std::function<bool (const juce::File& source, const juce::File& copy)>;
juce::File keepUnreadableSettingsFile (const juce::PropertiesFile& settings, const FileCopier& copier = {});

// The settings of one run of the program, as it starts.
struct StartupSettings
{
    std::unique_ptr<juce::PropertiesFile> file;   // null when no location can be formed
    juce::File keptCopy;                          // where an unreadable file was kept
    juce::String problem;                         // for an "Error" box; empty when all is well
};

// Opens the settings file, keeps an unreadable one aside and seeds and saves the defaults. An
// unreadable file that cannot be kept (read-only folder, full disk) is left untouched: the run
// then uses the defaults without ever saving, and problem says so. copier replaces the file
// copy in tests.
StartupSettings openStartupSettings (const juce::String& applicationName, const juce::String& extension,
                                     const juce::String& companyFolder, const juce::String& productFolder,
                                     const FileCopier& copier = {});
