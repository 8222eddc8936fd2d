#pragma once
// The application object: settings file, log and the one main window.
#include <juce_gui_basics/juce_gui_basics.h>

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
        MainWindow (const juce::String& name, juce::PropertiesFile* settings);
        ~MainWindow() override;

        void closeButtonPressed() override;

    private:
        std::unique_ptr<juce::TooltipWindow> tooltipWindow;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    // For tests: the window and the settings file while the application runs.
    MainWindow* getMainWindow() const { return mainWindow.get(); }
    juce::PropertiesFile* getSettings() const { return properties.get(); }

private:
    void openLog (const juce::String& keptSettingsCopy, const juce::String& settingsProblem);

    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<juce::PropertiesFile> properties;
};
