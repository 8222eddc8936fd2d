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

// A properties file that says when a save it made on its own, after a change, failed.
class SettingsPropertiesFile : public juce::PropertiesFile
{
public:
    SettingsPropertiesFile (const juce::File& file, const Options& options);
    ~SettingsPropertiesFile() override;

    // Called on the message thread after each delayed save that failed.
    std::function<void()> onSaveFailed;

private:
    void timerCallback() override;
    bool readOnly;
};

// A settings file loaded from getPropertiesFileLocation, or nullptr when no location can be formed.
// A read-only one is never written back.
std::unique_ptr<SettingsPropertiesFile> createPropertiesFile (const juce::String& applicationName,
                                                              const juce::String& extension,
                                                              const juce::String& companyFolder,
                                                              const juce::String& productFolder,
                                                              bool readOnly = false);

// Stores value under key unless the file already holds the key (compared without case).
void setDefaultIfMissing (juce::PropertiesFile& settings, const juce::String& key, const juce::String& value);
void setDefaultIfMissing (juce::PropertiesFile& settings, const juce::String& key, bool value);

// Seeds every default the program relies on, in the order a first run writes them.
void seedDefaultSettings (juce::PropertiesFile& settings);

// Copies file next to itself as name.bak (or name.bak2, name.bak3 ... never overwriting an
// earlier copy) so that a damaged, oversized or hand-edited file is not lost when it is
// rewritten. Returns the copy, or a default File when the copy failed.
using FileCopier = std::function<bool (const juce::File& source, const juce::File& copy)>;
juce::File keepSettingsFileAside (const juce::File& file, const FileCopier& copier = {});

// Holds an exclusive lock on the settings file (an flock on "name.lock" beside it) for as long
// as it lives, so that a second window on the same file knows the file is taken. The system
// releases the lock when the program ends, however it ends.
class SettingsLock
{
public:
    SettingsLock() = default;
    explicit SettingsLock (const juce::File& settingsFile);
    ~SettingsLock();
    SettingsLock (SettingsLock&& other) noexcept;
    SettingsLock& operator= (SettingsLock&& other) noexcept;
    SettingsLock (const SettingsLock&) = delete;
    SettingsLock& operator= (const SettingsLock&) = delete;

    // Another process, or another SettingsLock in this one, holds the file.
    bool heldElsewhere() const { return takenByOther; }

private:
    int descriptor = -1;
    bool takenByOther = false;
};

// The settings of one run of the program, as it starts.
struct StartupSettings
{
    std::unique_ptr<SettingsPropertiesFile> file;   // null when no location can be formed
    juce::File path;                                // where the settings file is
    SettingsLock lock;
    bool readOnly = false;                          // nothing this run changes is saved
    juce::File keptCopy;                            // where the file was kept before it was rewritten
    juce::String keptReason;                        // why it was kept, for the log
    juce::String problem;                           // for an "Error" box; empty when all is well
    juce::String inUse;                             // for a box: another window has the file
    juce::StringArray corrections;                  // every stored value replaced, for the log
};

// Opens the settings file: takes its lock (a file another window holds is opened read-only),
// reads only the keys the program knows, replaces every value the panel cannot show, keeps a file that is damaged, too large or holds
// other keys aside before rewriting it, seeds the defaults and saves. An unreadable file that
// cannot be kept (read-only folder, full disk) is left untouched: the run then uses the
// defaults without ever saving, and problem says so; so does a file that cannot be saved.
// copier replaces the file copy in tests.
StartupSettings openStartupSettings (const juce::String& applicationName, const juce::String& extension,
                                     const juce::String& companyFolder, const juce::String& productFolder,
                                     const FileCopier& copier = {});

// The text of the "Error" box for settings that could not be saved to file.
juce::String settingsNotSavedMessage (const juce::File& file);
