#pragma once
// The application object: settings file, log and the one main window.
#include "analysis/MeasuredResponses.h"
#include "app/SettingsFile.h"
#include "ui/JuceUserDialogs.h"
#include "ui/PanelMenuBar.h"
#include "ui/ResultsWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class QuorvelApplication : public juce::JUCEApplication
{
public:
    // The windows' choosers, boxes and browser are the program's own.
    QuorvelApplication() = default;
    // The windows use dialogs instead, which must outlive the application object.
    explicit QuorvelApplication (UserDialogs& dialogsToUse) : dialogs (dialogsToUse) {}

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    // The commands of the panel's menu bar (and Quit).
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID command, juce::ApplicationCommandInfo& info) override;
    bool perform (const InvocationInfo& info) override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        // showResults receives the responses of every written measurement; menu is shown
        // above the panel.
        MainWindow (const juce::String& name, juce::PropertiesFile* settings, UserDialogs& dialogs,
                    juce::MenuBarModel* menu, std::function<void (std::shared_ptr<const MeasuredResponseSet>)> showResults);
        ~MainWindow() override;

        void closeButtonPressed() override;

    private:
        std::unique_ptr<juce::TooltipWindow> tooltipWindow;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    // For tests: the window and the settings file while the application runs.
    MainWindow* getMainWindow() const { return mainWindow.get(); }
    // The results window, once a measurement or a file has been shown in it.
    ResultsWindow* getResultsWindow() const { return resultsWindow.get(); }
    juce::ApplicationCommandManager& getCommandManager() { return commandManager; }
    juce::PropertiesFile* getSettings() const { return properties.get(); }

private:
    void openLog (const StartupSettings& startup);
    // Shows the "Error" box of settings that cannot be saved, once per run.
    void reportUnsavedSettings (const juce::String& message);

    void showResults (std::shared_ptr<const MeasuredResponseSet> set);
    ResultsWindow& resultsWindowShown();
    // The WAV files named on the command line, into the results window.
    void openFilesFromCommandLine (const juce::StringArray& arguments);
    void openResponseChosen();
    void saveSessionChosen();
    void openSessionChosen();
    void showAbout();

    JuceUserDialogs programDialogs;
    UserDialogs& dialogs = programDialogs;
    SettingsLock settingsLock;   // held while the program runs, until the last save has been made
    std::unique_ptr<SettingsPropertiesFile> properties;
    bool unsavedSettingsReported = false;
    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<PanelMenuBar> menuBar;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<ResultsWindow> resultsWindow;
    juce::File lastSessionFile;   // the results window's list, kept for the next start
};
