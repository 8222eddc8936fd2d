#include "app/SettingsFile.h"

#include "settings/JuceSettingsReader.h"
#include "settings/SettingsKeys.h"
#include "settings/StoredValues.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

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

    juce::PropertiesFile::Options settingsOptions (const juce::String& applicationName, bool readOnly)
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
        return options;
    }
}

//==============================================================================
SettingsPropertiesFile::SettingsPropertiesFile (const juce::File& f, const Options& o)
    : PropertiesFile (f, o), readOnly (o.doNotSave)
{
}

SettingsPropertiesFile::~SettingsPropertiesFile()
{
    // The base class would try again and fail silently; nothing can be shown this late.
    if (! readOnly && ! saveIfNeeded())
        setNeedsToBeSaved (false);
}

void SettingsPropertiesFile::timerCallback()
{
    if (! saveIfNeeded() && ! readOnly && onSaveFailed)
        onSaveFailed();
}

//==============================================================================
juce::File getPropertiesFileLocation (const juce::String& applicationName, const juce::String& extension,
                                      const juce::String& companyFolder, const juce::String& productFolder)
{
    auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    folder = descendCreating (folder, companyFolder);
    folder = descendCreating (folder, productFolder);
    return folder.getChildFile (applicationName).withFileExtension (extension);
}

std::unique_ptr<SettingsPropertiesFile> createPropertiesFile (const juce::String& applicationName,
                                                              const juce::String& extension,
                                                              const juce::String& companyFolder,
                                                              const juce::String& productFolder,
                                                              bool readOnly)
{
    const auto file = getPropertiesFileLocation (applicationName, extension, companyFolder, productFolder);
    if (file.getFullPathName().isEmpty())
        return nullptr;

    return std::make_unique<SettingsPropertiesFile> (file, settingsOptions (applicationName, readOnly));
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
    for (const auto& seed : StoredValues::seededDefaults)
        setDefaultIfMissing (settings, seed.key, juce::String (seed.value));
}

juce::File keepSettingsFileAside (const juce::File& file, const FileCopier& copier)
{
    auto copy = file.getSiblingFile (file.getFileName() + ".bak");
    for (int n = 2; copy.exists(); ++n)
        copy = file.getSiblingFile (file.getFileName() + ".bak" + juce::String (n));

    const bool copied = copier ? copier (file, copy) : file.copyFileTo (copy);
    return copied ? copy : juce::File();
}

//==============================================================================
SettingsLock::SettingsLock (const juce::File& settingsFile)
{
    const auto lockFile = settingsFile.getSiblingFile (settingsFile.getFileName() + ".lock");
    // Close-on-exec: a program started from the window must not keep the lock after it ends.
    descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0)
        descriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return;   // a folder that cannot be written: no window can save there anyway

    int result;
    do
        result = ::flock (descriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    if (result != 0)
    {
        takenByOther = errno == EWOULDBLOCK;
        ::close (descriptor);
        descriptor = -1;
    }
}

SettingsLock::~SettingsLock()
{
    if (descriptor >= 0)
        ::close (descriptor);   // releases the lock
}

SettingsLock::SettingsLock (SettingsLock&& other) noexcept
    : descriptor (other.descriptor), takenByOther (other.takenByOther)
{
    other.descriptor = -1;
}

SettingsLock& SettingsLock::operator= (SettingsLock&& other) noexcept
{
    if (this != &other)
    {
        if (descriptor >= 0)
            ::close (descriptor);
        descriptor = other.descriptor;
        takenByOther = other.takenByOther;
        other.descriptor = -1;
    }
    return *this;
}

//==============================================================================
juce::String settingsNotSavedMessage (const juce::File& file)
{
    juce::String why;
    const auto folder = file.getParentDirectory();
    if (file.isDirectory())
        why = "it is a folder";
    else if (! folder.isDirectory())
        why = "its folder does not exist";
    else if (! folder.hasWriteAccess())
        why = "its folder cannot be written";
    else if (file.existsAsFile() && ! file.hasWriteAccess())
        why = "the file is read-only";
    else
        why = "the disk may be full";

    return "The settings cannot be saved to " + file.getFullPathName() + " (" + why
           + "). Settings changed now will not be kept.";
}

StartupSettings openStartupSettings (const juce::String& applicationName, const juce::String& extension,
                                     const juce::String& companyFolder, const juce::String& productFolder,
                                     const FileCopier& copier)
{
    using Status = StoredSettingsRead::Status;

    StartupSettings settings;
    settings.path = getPropertiesFileLocation (applicationName, extension, companyFolder, productFolder);
    if (settings.path.getFullPathName().isEmpty())
        return settings;

    const auto& path = settings.path;
    settings.lock = SettingsLock (path);
    settings.readOnly = settings.lock.heldElsewhere();
    if (settings.readOnly)
        settings.inUse = "The settings file " + path.getFullPathName() + " is in use by another Quorvel window. "
                         "This window opens it read-only: settings changed here will not be saved.";

    const auto read = readStoredSettings (path);
    const bool mustRewrite = read.status == Status::unreadable || read.status == Status::tooLarge
                          || (read.status == Status::read && read.otherContent);

    // Whether the file on disk now holds only what the program reads: JUCE's loader may read it.
    bool fileIsClean = ! mustRewrite;

    if (mustRewrite && ! settings.readOnly && path.existsAsFile())
    {
        settings.keptCopy = keepSettingsFileAside (path, copier);
        settings.keptReason = read.status == Status::tooLarge ? "is larger than 1 MB"
                            : read.status == Status::unreadable ? "could not be read"
                                                                : "holds keys this program does not use";

        if (settings.keptCopy != juce::File())
        {
            const auto kept = read.status == Status::read ? settingsDocument (read.values) : settingsDocument ({});
            fileIsClean = kept->writeTo (path, juce::XmlElement::TextFormat());
        }
    }

    if (mustRewrite && ! fileIsClean && ! settings.readOnly)
    {
        // Left as it is: the run works on what could be read and saves nothing.
        settings.readOnly = true;
        settings.problem = read.status != Status::read && path.existsAsFile()
            ? "The settings file " + path.getFullPathName() + " cannot be read, and no copy of it "
              "could be kept. It is left as it is; settings changed now will not be saved."
            : settingsNotSavedMessage (path);
    }

    if (fileIsClean)
    {
        settings.file = std::make_unique<SettingsPropertiesFile> (path, settingsOptions (applicationName, settings.readOnly));
    }
    else
    {
        // The file cannot be loaded as it is: the run works on what was read, saving nothing.
        settings.readOnly = true;
        settings.file = std::make_unique<SettingsPropertiesFile> (juce::File(), settingsOptions (applicationName, true));
        for (int i = 0; i < read.values.size(); ++i)
            settings.file->setValue (read.values.getAllKeys()[i], read.values.getAllValues()[i]);
    }

    // Before anything reads them (the log's path is one): a value no control can show, or a
    // text too long for what it names, is replaced here.
    for (const auto& note : correctStoredValues (*settings.file))
        settings.corrections.add (juce::String::fromUTF8 (note.c_str()));

    seedDefaultSettings (*settings.file);
    if (! settings.readOnly && ! settings.file->save() && settings.problem.isEmpty())
    {
        settings.readOnly = true;
        settings.problem = settingsNotSavedMessage (path);
    }
    return settings;
}

