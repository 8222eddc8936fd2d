#pragma once
// The application object: settings file, log and the one main window.
#include "analysis/MeasuredResponses.h"
#include "app/SettingsFile.h"
#include "ui/ResultsWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

class QuorvelApplication : public juce::JUCEApplication
{
public:
    QuorvelApplication() = default;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    class MainWindow : public juce::DocumentWindow
    {
    public:
        // showResults receives the responses of every written measurement.
        MainWindow (const juce::String& name, juce::PropertiesFile* settings,
                    std::function<void (std::shared_ptr<const MeasuredResponseSet>)> showResults);
        ~MainWindow() override;

        void closeButtonPressed() override;

    private:
        std::unique_ptr<juce::TooltipWindow> tooltipWindow;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    // For tests: the window and the settings file while the application runs.
    MainWindow* getMainWindow() const { return mainWindow.get(); }
    // The results window, once a measurement has been shown in it.
    ResultsWindow* getResultsWindow() const { return resultsWindow.get(); }
    juce::PropertiesFile* getSettings() const { return properties.get(); }

private:
    void openLog (const StartupSettings& startup);
    // Shows the "Error" box of settings that cannot be saved, once per run.
    void reportUnsavedSettings (const juce::String& message);

    void showResults (std::shared_ptr<const MeasuredResponseSet> set);

    SettingsLock settingsLock;   // held while the program runs, until the last save has been made
    std::unique_ptr<SettingsPropertiesFile> properties;
    bool unsavedSettingsReported = false;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<ResultsWindow> resultsWindow;
};
