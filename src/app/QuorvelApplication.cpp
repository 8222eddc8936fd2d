/*
 * Starts the program, routes its commands and takes it down again. initialise opens the settings
 * and the log, registers the commands, then builds the main window and brings back the last
 * session. A menu entry or shortcut reaches perform through the command manager, while finished
 * measurements arrive through the callback given to MainWindow. Both paths use resultsWindowShown,
 * which creates the results window on first need. Settings must be open before the commands are
 * registered and the windows built, and shutdown destroys the windows before the log and FFT
 * tables they may use.
 */
#include "app/QuorvelApplication.h"

#include "analysis/Fft.h"
#include "app/SettingsFile.h"
#include "log/Log.h"
#include "ui/ErrorAlert.h"
#include "ui/MainComponent.h"
#include "ui/MeasurementOptionsComponent.h"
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
// Several instances may run side by side, so initialise has to cope with settings that are already
// in use.
bool QuorvelApplication::moreThanOneInstanceAllowed() { return true; }

void QuorvelApplication::initialise (const juce::String&)
{
    auto startup = openStartupSettings (getApplicationName(), "xml", companyFolder, productFolder);
    // Only the file and the lock are moved out of startup; its path and messages are still read
    // below.
    properties = std::move (startup.file);
    settingsLock = std::move (startup.lock);

    if (properties == nullptr)
    {
        // Without a settings file every choice the user makes would be lost: refuse to run.
        juce::AlertWindow::showMessageBox (juce::AlertWindow::WarningIcon, "Error",
                                           "Quorvel cannot find a folder for its settings file. "
                                           "Check that your home folder exists and can be written.");
        // quit only asks the message loop to end. shutdown still runs afterwards, with no window
        // ever made, so it has to accept null pointers.
        quit();
        return;
    }

    // Reads the log level from properties, so it must follow the move above; it comes before the
    // windows so that their messages can reach the file.
    openLog (startup);

    if (startup.problem.isNotEmpty())
        unsavedSettingsReported = true;   // the box below says it already
    // The path is captured by value because startup ends with this method, while the callback
    // stays with the settings file.
    properties->onSaveFailed = [this, file = startup.path]
    {
        reportUnsavedSettings (settingsNotSavedMessage (file));
    };

    // Registering calls back into getAllCommands and getCommandInfo. properties must be set by
    // now, or Measurement Options would be registered as inactive and the two "also write" entries
    // would go undescribed.
    commandManager.registerAllCommandsForTarget (this);
    menuBar = std::make_unique<PanelMenuBar> (commandManager);
    // The window keeps plain pointers to the settings and the menu model, which this object owns
    // and must keep alive longer than the window.
    mainWindow = std::make_unique<MainWindow> (getApplicationName(), properties.get(), dialogs, menuBar.get(),
                                               [this] (auto set) { showResults (std::move (set)); });
    mainWindow->addKeyListener (commandManager.getKeyMappings());

    // The results of the last run come back as they were left (files named on the command
    // line join them).
    lastSessionFile = startup.path.getSiblingFile ("LastSession.json");
    // A session that cannot be read, or holds no records, is passed over silently and no results
    // window opens for it. lastSessionFile is set before this because resultsWindowShown hands it
    // to the new window.
    if (auto last = readSessionFile (lastSessionFile.getFullPathName().toStdString()); last.ok && ! last.records.empty())
        resultsWindowShown().getResults().showSession (std::move (last.records), lastSessionFile);
    openFilesFromCommandLine (getCommandLineParameterArray());

    // The notices come last and do not block, so they appear with the windows already built.
    if (startup.inUse.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Settings in use",
                                                startup.inUse, "OK");
    if (startup.problem.isNotEmpty())
        showErrorAlert (startup.problem);
}

void QuorvelApplication::reportUnsavedSettings (const juce::String& message)
{
    // Every failed save is logged, while the box appears only for the first. The message goes in
    // through "%s" so that a percent sign in a path is not taken as a format.
    if (logLevel > 0)
        logMessage ("QuorvelApplication", "%s", message.toRawUTF8());
    if (unsavedSettingsReported)
        return;
    // Set before the box is shown, so another failed save while it is open does not bring up a
    // second one.
    unsavedSettingsReported = true;
    showErrorAlert (message);
}

void QuorvelApplication::openLog (const StartupSettings& startup)
{
    const int level = properties->getIntValue (SettingsKeys::logLevel, Defaults::logLevel);
    // With a level of 0 or less no file is created or emptied, and the log level is left alone.
    if (level <= 0)
        return;

    setLogLevel (level);

    juce::String path;
    if (properties->containsKey (SettingsKeys::logFile))
    {
        // A path from the settings is used as it stands; only the default folder below is created
        // when it is not there.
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

    // Mode "w" empties an existing file, so the log holds the latest start only.
    logFile = std::fopen (path.toRawUTF8(), "w");
    // The program runs on without a log file; a folder that could not be created above ends up
    // here too.
    if (logFile == nullptr)
        return;

    routeLogToFile();

    // The settings were opened before there was a log, so what happened then is written now from
    // the notes kept in startup. An empty keptCopy means there is no copy to report.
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

ResultsWindow& QuorvelApplication::resultsWindowShown()
{
    // Created once and then reused, so closing or hiding never matters to callers: they get a
    // visible window in front. The session file is handed over only at creation. The reference
    // stays valid until shutdown.
    if (resultsWindow == nullptr)
    {
        resultsWindow = std::make_unique<ResultsWindow> (properties.get(), dialogs);
        resultsWindow->getResults().keepSessionIn (lastSessionFile);
    }
    resultsWindow->setVisible (true);
    resultsWindow->toFront (true);
    return *resultsWindow;
}

void QuorvelApplication::showResults (std::shared_ptr<const MeasuredResponseSet> set)
{
    resultsWindowShown().showResponses (std::move (set));
}

void QuorvelApplication::openFilesFromCommandLine (const juce::StringArray& arguments)
{
    juce::StringArray files;
    // Empty arguments and those starting with "-" are not taken as file names.
    for (const auto& argument : arguments)
        if (argument.isNotEmpty() && ! argument.startsWith ("-"))
            files.add (argument);
    // Returns before resultsWindowShown, so a start without file names does not open the results
    // window.
    if (files.isEmpty())
        return;

    // Each into the list, in the order named (the last one newest); a file that cannot be read
    // says so in its own box.
    auto& window = resultsWindowShown();
    // A relative name is taken from the working directory; getChildFile returns an absolute path
    // unchanged.
    for (const auto& name : files)
        window.openFile (juce::File::getCurrentWorkingDirectory().getChildFile (name));
}

void QuorvelApplication::openResponseChosen()
{
    // The window comes first because the chooser starts in the folder its results name. When no
    // file comes back, the window stays open and nothing is loaded.
    auto& window = resultsWindowShown();
    if (const auto file = dialogs.chooseFileToOpen (window.getResults().startFolder()); file != juce::File())
        window.openFile (file);
}

void QuorvelApplication::saveSessionChosen()
{
    auto& results = resultsWindowShown().getResults();
    // Checked before the chooser opens, so the user is not asked for a name when there is nothing
    // to write.
    if (results.getHistory().size() == 0)
        return dialogs.showError ("There are no results to save: measure, or open a WAV file");
    // withFileExtension replaces what follows the last dot: "hall" becomes "hall.json", and
    // "hall.txt" becomes "hall.json" too.
    if (auto file = dialogs.chooseSessionToSave (results.startFolder()); file != juce::File())
        results.saveSession (file.hasFileExtension ("json") ? file : file.withFileExtension ("json"));
}

void QuorvelApplication::openSessionChosen()
{
    auto& results = resultsWindowShown().getResults();
    if (const auto file = dialogs.chooseSessionToOpen (results.startFolder()); file != juce::File())
        results.openSession (file);
}

void QuorvelApplication::showAbout()
{
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "About Quorvel",
                                            "Quorvel " + getApplicationVersion()
                                                + "\nImpulse responses measured with an exponential sine sweep or an MLS.",
                                            "OK");
}

void QuorvelApplication::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    JUCEApplication::getAllCommands (commands);   // Quit
    // A new command needs an entry here to be registered, a case in getCommandInfo for its name
    // and menu, and a case in perform to do something.
    commands.addArray ({ PanelCommands::openResponse, PanelCommands::showResults, PanelCommands::about,
                         PanelCommands::alsoWriteAcoustics, PanelCommands::alsoWriteHarmonics,
                         PanelCommands::measurementOptions, PanelCommands::saveSession, PanelCommands::openSession });
}

// Asked again whenever the command manager needs a command's state, so ticks and the active flag
// are worked out from the current settings each time.
void QuorvelApplication::getCommandInfo (juce::CommandID command, juce::ApplicationCommandInfo& info)
{
    switch (command)
    {
        case PanelCommands::openResponse:
            info.setInfo ("Open Response...", "Open an impulse response file in the results window", "File", 0);
            info.addDefaultKeypress ('o', juce::ModifierKeys::commandModifier);
            break;
        case PanelCommands::showResults:
            info.setInfo ("Show Results", "Show the results window", "File", 0);
            info.addDefaultKeypress ('r', juce::ModifierKeys::commandModifier);
            break;
        case PanelCommands::about:
            info.setInfo ("About Quorvel", "The program's name and version", "Help", 0);
            break;
        case PanelCommands::saveSession:
            info.setInfo ("Save Session...", "Save the results window's list of measurements and files", "File", 0);
            break;
        case PanelCommands::openSession:
            info.setInfo ("Open Session...", "Open a saved list of measurements and files in the results window", "File", 0);
            break;
        case PanelCommands::measurementOptions:
            info.setInfo ("Measurement Options...", "Averaging, timing reference, resolution, sweep range, calibration", "Measure", 0);
            info.setActive (properties != nullptr);
            break;
        case PanelCommands::alsoWriteAcoustics:
        case PanelCommands::alsoWriteHarmonics:
            // The tick depends on the stored setting, so without a settings file these two entries
            // are left undescribed.
            if (properties != nullptr)
                describeAlsoWrite (command, *properties, info);
            break;
        // Only the description is set here; perform leaves Quit to the base class, which calls
        // systemRequestedQuit.
        case juce::StandardApplicationCommandIDs::quit:
            info.setInfo ("Quit", "Quit Quorvel", "File", 0);
            info.addDefaultKeypress ('q', juce::ModifierKeys::commandModifier);
            break;
        default:
            JUCEApplication::getCommandInfo (command, info);
            break;
    }
}

bool QuorvelApplication::perform (const InvocationInfo& info)
{
    // True means the command was handled. The commands that need settings return true without them
    // as well, having done nothing.
    switch (info.commandID)
    {
        case PanelCommands::openResponse: openResponseChosen(); return true;
        // Bringing the window up is the whole command; the returned reference is not needed.
        case PanelCommands::showResults: resultsWindowShown(); return true;
        case PanelCommands::about: showAbout(); return true;
        case PanelCommands::saveSession: saveSessionChosen(); return true;
        case PanelCommands::openSession: openSessionChosen(); return true;
        case PanelCommands::measurementOptions:
            if (properties != nullptr)
                showMeasurementOptions (*properties, dialogs, mainWindow.get());
            return true;
        case PanelCommands::alsoWriteAcoustics:
        case PanelCommands::alsoWriteHarmonics:
            if (properties != nullptr)
                toggleAlsoWrite (info.commandID, *properties);
            // Makes the command manager ask getCommandInfo again, which reads the setting just
            // toggled.
            commandManager.commandStatusChanged();   // the menu shows the new tick
            return true;
        default: return JUCEApplication::perform (info);
    }
}

void QuorvelApplication::shutdown()
{
    // The windows go first: their analysis and view threads finish with them, and those may
    // still use the FFT tables and the log.
    resultsWindow = nullptr;
    // Null when initialise gave up for want of a settings file. The window lets go of the menu
    // model before menuBar is destroyed.
    if (mainWindow != nullptr)
        mainWindow->setMenuBar (nullptr);
    mainWindow = nullptr;
    menuBar = nullptr;
    closeLogFile();
    // The settings file and its lock are left to the destructor. Members are destroyed in reverse
    // order of declaration, so properties goes before settingsLock and the lock covers a last
    // save.
    releaseFftTables();
}

void QuorvelApplication::systemRequestedQuit()
{
    // The close button, the Quit command and the system's own request all end here, and none of
    // them asks for confirmation.
    quit();
}

void QuorvelApplication::anotherInstanceStarted (const juce::String&) {}

QuorvelApplication::MainWindow::MainWindow (const juce::String& name, juce::PropertiesFile* settings,
                                            UserDialogs& dialogs, juce::MenuBarModel* menu,
                                            std::function<void (std::shared_ptr<const MeasuredResponseSet>)> showResults)
    : DocumentWindow (name, juce::Colour (0xff333e44), DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
    // Above the panel, which keeps its own size: the window grows by the bar's height.
    setMenuBar (menu);
    // A bare new, because setContentOwned below takes ownership and deletes the panel with the
    // window. Its true argument sizes the window to the panel, so the panel must have its size by
    // then.
    auto* panel = new MainComponent (settings, dialogs);
    panel->onResponsesMeasured = std::move (showResults);
    setContentOwned (panel, true);
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this);
    // The size is already right at this point; passing it back only centres the window.
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

QuorvelApplication::MainWindow::~MainWindow()
{
    // The tooltip window is a child of this window, so it goes while its parent is still whole.
    tooltipWindow = nullptr;
}

void QuorvelApplication::MainWindow::closeButtonPressed()
{
    // The window does not delete itself: the application owns it and destroys it in shutdown.
    JUCEApplication::getInstance()->systemRequestedQuit();
}

