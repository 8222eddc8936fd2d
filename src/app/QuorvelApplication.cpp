#include "app/QuorvelApplication.h"

#include "analysis/Fft.h"
#include "app/SettingsFile.h"
#include "log/Log.h"
#include "ui/ErrorAlert.h"
#include "ui/MainComponent.h"
#include "settings/Defaults.h"
#include "settings/SettingsKeys.h"

#include <cstdio>

namespace
{
    const char* const companyFolder = "Brindlemoor";
    const char* const productFolder = "Quorvel";
}

const juce::String QuorvelApplication::getApplicationName() { return "Quorvel"; }
const juce::String QuorvelApplication::getApplicationVersion() { return "1.9"; }
bool QuorvelApplication::moreThanOneInstanceAllowed() { return true; }

void QuorvelApplication::initialise (const juce::String&)
{
    auto startup = openStartupSettings (getApplicationName(), "xml", companyFolder, productFolder);
    properties = std::move (startup.file);
    settingsLock = std::move (startup.lock);

    if (properties == nullptr)
    {
        // Without a settings file every choice the user makes would be lost: refuse to run.
        juce::AlertWindow::showMessageBox (juce::AlertWindow::WarningIcon, "Error",
                                           "Quorvel cannot find a folder for its settings file. "
                                           "Check that your home folder exists and can be written.");
        quit();
        return;
    }

    openLog (startup);

    if (startup.problem.isNotEmpty())
        unsavedSettingsReported = true;   // the box below says it already
    properties->onSaveFailed = [this, file = startup.path]
    {
        reportUnsavedSettings (settingsNotSavedMessage (file));
    };

    mainWindow = std::make_unique<MainWindow> (getApplicationName(), properties.get(),
                                               [this] (auto set) { showResults (std::move (set)); });

    if (startup.inUse.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Settings in use",
                                                startup.inUse, "OK");
    if (startup.problem.isNotEmpty())
        showErrorAlert (startup.problem);
}

void QuorvelApplication::reportUnsavedSettings (const juce::String& message)
{
    if (logLevel > 0)
        logMessage ("QuorvelApplication", "%s", message.toRawUTF8());
    if (unsavedSettingsReported)
        return;
    unsavedSettingsReported = true;
    showErrorAlert (message);
}

void QuorvelApplication::openLog (const StartupSettings& startup)
{
    const int level = properties->getIntValue (SettingsKeys::logLevel, Defaults::logLevel);
    if (level <= 0)
        return;

    setLogLevel (level);

    juce::String path;
    if (properties->containsKey (SettingsKeys::logFile))
    {
        path = properties->getValue (SettingsKeys::logFile);
    }
    else
    {
        auto folder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                          .getChildFile (companyFolder)
                          .getChildFile (productFolder);
        folder.createDirectory();
        path = folder.getChildFile (juce::String (productFolder) + ".log").getFullPathName();
    }

    logFile = std::fopen (path.toRawUTF8(), "w");
    if (logFile == nullptr)
        return;

    routeLogToFile();

    if (startup.keptCopy != juce::File())
        logMessage ("QuorvelApplication", "Settings file %s; kept it as %s and rewrote it",
                    startup.keptReason.toRawUTF8(), startup.keptCopy.getFullPathName().toRawUTF8());
    for (const auto& note : startup.corrections)
        logMessage ("QuorvelApplication", "%s", note.toRawUTF8());
    if (startup.inUse.isNotEmpty())
        logMessage ("QuorvelApplication", "Settings file in use by another window; opened read-only");
    if (startup.problem.isNotEmpty())
        logMessage ("QuorvelApplication", "%s", startup.problem.toRawUTF8());
}

void QuorvelApplication::showResults (std::shared_ptr<const MeasuredResponseSet> set)
{
    if (resultsWindow == nullptr)
        resultsWindow = std::make_unique<ResultsWindow> (properties.get());
    resultsWindow->showResponses (std::move (set));
}

void QuorvelApplication::shutdown()
{
    // The windows go first: their analysis and view threads finish with them, and those may
    // still use the FFT tables and the log.
    resultsWindow = nullptr;
    mainWindow = nullptr;
    closeLogFile();
    releaseFftTables();
}

void QuorvelApplication::systemRequestedQuit()
{
    quit();
}

void QuorvelApplication::anotherInstanceStarted (const juce::String&) {}

QuorvelApplication::MainWindow::MainWindow (const juce::String& name, juce::PropertiesFile* settings,
                                            std::function<void (std::shared_ptr<const MeasuredResponseSet>)> showResults)
    : DocumentWindow (name, juce::Colours::lightgrey, DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    auto* panel = new MainComponent (settings);
    panel->onResponsesMeasured = std::move (showResults);
    setContentOwned (panel, true);
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this);
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

QuorvelApplication::MainWindow::~MainWindow()
{
    tooltipWindow = nullptr;
}

void QuorvelApplication::MainWindow::closeButtonPressed()
{
    JUCEApplication::getInstance()->systemRequestedQuit();
}

