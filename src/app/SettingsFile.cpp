#include "app/SettingsFile.h"

#include "settings/SettingsKeys.h"

namespace
{
    juce::File descendCreating (const juce::File& parent, const juce::String& childName)
    {
        if (childName.isEmpty())
            return parent;

        auto child = parent.getChildFile (childName);
        if (child.getFullPathName().isEmpty() || ! child.exists())
            child.createDirectory(); // a failure shows later as an unsaved file
        return child;
    }
}

juce::File getPropertiesFileLocation (const juce::String& applicationName, const juce::String& extension,
                                      const juce::String& companyFolder, const juce::String& productFolder)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    folder = descendCreating (folder, companyFolder);
    folder = descendCreating (folder, productFolder);
    return folder.getChildFile (applicationName).withFileExtension (extension);
}

std::unique_ptr<juce::PropertiesFile> createPropertiesFile (const juce::String& applicationName,
                                                            const juce::String& extension,
                                                            const juce::String& companyFolder,
                                                            const juce::String& productFolder,
                                                            bool readOnly)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = ".xml";
    options.folderName = {};
    options.osxLibrarySubFolder = {};
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = true;
    options.doNotSave = readOnly;
    options.millisecondsBeforeSaving = 500;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    const auto file = getPropertiesFileLocation (applicationName, extension, companyFolder, productFolder);
    if (file.getFullPathName().isEmpty())
        return nullptr;

    return std::make_unique<juce::PropertiesFile> (file, options);
}

void setDefaultIfMissing (juce::PropertiesFile& settings, const juce::String& key, const juce::String& value)
{
    if (! settings.containsKey (key))
        settings.setValue (key, value);
}

void setDefaultIfMissing (juce::PropertiesFile& settings, const juce::String& key, bool value)
{
    if (! settings.containsKey (key))
        settings.setValue (key, value);
}

void seedDefaultSettings (juce::PropertiesFile& settings)
{
    using namespace SettingsKeys;
    setDefaultIfMissing (settings, numRecChan, juce::String ("1"));
    setDefaultIfMissing (settings, numPlayChan, juce::String ("1"));
    setDefaultIfMissing (settings, mlsBits, juce::String ("15"));
    setDefaultIfMissing (settings, ampDb, juce::String ("-6"));
    setDefaultIfMissing (settings, numReps, juce::String ("1"));
    setDefaultIfMissing (settings, gapDelay, juce::String ("5"));
    setDefaultIfMissing (settings, initDelay, juce::String ("0.5"));
    setDefaultIfMissing (settings, fmt, juce::String ("WAV 24-bit"));
    setDefaultIfMissing (settings, normalize, true);
    setDefaultIfMissing (settings, autoCrop, false);
    setDefaultIfMissing (settings, cropThresh, juce::String ("-42"));
    setDefaultIfMissing (settings, logLevel, juce::String ("2"));
    setDefaultIfMissing (settings, type, juce::String (MeasurementTypes::sweep));
    setDefaultIfMissing (settings, sweepTime, juce::String ("5"));
}

juce::File keepUnreadableSettingsFile (const juce::PropertiesFile& settings, const FileCopier& copier)
{
    const auto& file = settings.getFile();
    if (settings.isValidFile() || ! file.existsAsFile())
        return {};

    auto copy = file.getSiblingFile (file.getFileName() + ".bak");
    for (int n = 2; copy.exists(); ++n)
        copy = file.getSiblingFile (file.getFileName() + ".bak" + juce::String (n));

    const bool copied = copier ? copier (file, copy) : file.copyFileTo (copy);
    return copied ? copy : juce::File();
}

StartupSettings openStartupSettings (const juce::String& applicationName, const juce::String& extension,
                                     const juce::String& companyFolder, const juce::String& productFolder,
                                     const FileCopier& copier)
{
    StartupSettings settings;
    settings.file = createPropertiesFile (applicationName, extension, companyFolder, productFolder);
    if (settings.file == nullptr)
        return settings;

    const auto path = settings.file->getFile();   // a copy: the file object may be replaced below
    const bool unreadable = ! settings.file->isValidFile() && path.existsAsFile();
    settings.keptCopy = keepUnreadableSettingsFile (*settings.file, copier);

    if (unreadable && settings.keptCopy == juce::File())
    {
        settings.file = createPropertiesFile (applicationName, extension, companyFolder, productFolder, true);
        settings.problem = "The settings file " + path.getFullPathName() + " cannot be read, and no copy of it "
                           "could be kept. It is left as it is; settings changed now will not be saved.";
    }

    seedDefaultSettings (*settings.file);
    settings.file->save();
    return settings;
}
