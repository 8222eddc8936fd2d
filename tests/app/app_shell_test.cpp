// The application shell in-process: settings file location and seeding, keeping a damaged
// settings file, log set-up, the main window and quitting from its close button.
#include "app/QuorvelApplication.h"
#include "app/SettingsFile.h"
#include "log/Log.h"
#include "support/MessageLoop.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
    // Points the user's folders at a fresh temporary home for one test.
    struct TemporaryHome
    {
        juce::File home = juce::File::createTempFile ("quorvel-home");
        juce::String savedHome, savedConfig;

        TemporaryHome()
        {
            home.createDirectory();
            savedHome = std::getenv ("HOME");
            savedConfig = std::getenv ("XDG_CONFIG_HOME") ? std::getenv ("XDG_CONFIG_HOME") : "";
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            setenv ("XDG_CONFIG_HOME", configFolder().getFullPathName().toRawUTF8(), 1);
        }

        ~TemporaryHome()
        {
            setenv ("HOME", savedHome.toRawUTF8(), 1);
            if (savedConfig.isEmpty()) unsetenv ("XDG_CONFIG_HOME");
            else setenv ("XDG_CONFIG_HOME", savedConfig.toRawUTF8(), 1);
            home.deleteRecursively();
        }

        juce::File configFolder() const { return home.getChildFile (".config"); }
        juce::File productFolder() const { return configFolder().getChildFile ("Brindlemoor/Quorvel"); }
        juce::File settingsFile() const { return productFolder().getChildFile ("Quorvel.xml"); }
        juce::File logFile() const { return productFolder().getChildFile ("Quorvel.log"); }

        void writeSettings (const juce::String& xml) const
        {
            productFolder().createDirectory();
            settingsFile().replaceWithText (xml);
        }
    };

    juce::String settingsXml (const juce::String& values)
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" + values + "</PROPERTIES>\n";
    }

    std::unique_ptr<juce::XmlElement> readBack (const juce::File& file) { return juce::parseXML (file); }

    juce::StringPairArray storedValues (const juce::File& file)
    {
        juce::StringPairArray values;
        if (auto xml = readBack (file))
            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
                values.set (e->getStringAttribute ("name"), e->getStringAttribute ("val"));
        return values;
    }

    const juce::StringPairArray& seededValues()
    {
        static const juce::StringPairArray values = []
        {
            juce::StringPairArray v;
            const char* pairs[][2] = { { "numRecChan", "1" }, { "numPlayChan", "1" }, { "mlsBits", "15" },
                                       { "ampDb", "-6" }, { "numReps", "1" }, { "gapDelay", "5" },
                                       { "initDelay", "0.5" }, { "fmt", "WAV 24-bit" }, { "normalize", "1" },
                                       { "autoCrop", "0" }, { "cropThresh", "-42" }, { "logLevel", "2" },
                                       { "type", "Sweep" }, { "sweepTime", "5" } };
            for (auto& p : pairs)
                v.set (p[0], p[1]);
            return v;
        }();
        return values;
    }

    // The application object lives for one test; its shutdown runs even when a check fails.
    struct RunningApp
    {
        QuorvelApplication app;
        RunningApp() { app.initialise ({}); }
        ~RunningApp() { app.shutdown(); }
    };
}

TEST (SettingsFile, FirstRunCreatesTheFoldersAndWritesExactlyTheSeededKeysBeforeTheWindowOpens)
{
    TemporaryHome home;
    auto settings = createPropertiesFile ("Quorvel", "xml", "Brindlemoor", "Quorvel");
    ASSERT_NE (settings, nullptr);
    EXPECT_EQ (settings->getFile(), home.settingsFile());
    EXPECT_TRUE (home.productFolder().isDirectory());

    RunningApp running;
    // The window exists now, but the file on disk was written before it: no 500 ms wait.
    const auto stored = storedValues (home.settingsFile());
    EXPECT_EQ (stored.size(), 14);
    for (auto& key : seededValues().getAllKeys())
        EXPECT_EQ (stored[key], seededValues()[key]) << key;
}

TEST (SettingsFile, StoredValuesWinOverDefaultsAndKeysMatchWithoutCase)
{
    TemporaryHome home;
    home.writeSettings (settingsXml ("  <VALUE name=\"AMPDB\" val=\"-12\"/>\n  <VALUE name=\"sweepTime\" val=\"7.5\"/>\n"));

    auto settings = createPropertiesFile ("Quorvel", "xml", "Brindlemoor", "Quorvel");
    seedDefaultSettings (*settings);
    EXPECT_EQ (settings->getValue ("ampDb"), "-12");
    EXPECT_EQ (settings->getValue ("sweepTime"), "7.5");
    EXPECT_EQ (settings->getValue ("gapDelay"), "5");
    EXPECT_EQ (settings->getAllProperties().size(), 14); // "AMPDB" was not added twice
}

TEST (SettingsFile, DamagedFileIsKeptAsideWithoutOverwritingAnEarlierCopyAndTheLogSaysSo)
{
    TemporaryHome home;
    const juce::String damaged = "<PROPERTIES><VALUE name=\"ampDb\" val=\"-12\"";
    home.writeSettings (damaged);
    home.productFolder().getChildFile ("Quorvel.xml.bak").replaceWithText ("earlier copy");

    {
        RunningApp running;
    }

    EXPECT_EQ (home.productFolder().getChildFile ("Quorvel.xml.bak").loadFileAsString(), "earlier copy");
    EXPECT_EQ (home.productFolder().getChildFile ("Quorvel.xml.bak2").loadFileAsString(), damaged);
    EXPECT_EQ (storedValues (home.settingsFile())["ampDb"], "-6");
    EXPECT_TRUE (home.logFile().loadFileAsString().contains ("Quorvel.xml.bak2"));
}

TEST (SettingsFile, ADamagedFileThatCannotBeKeptAsideIsLeftUntouchedAndNeverSaved)
{
    TemporaryHome home;
    const juce::String damaged = "<PROPERTIES><VALUE name=\"ampDb\" val=\"-12\"";
    home.writeSettings (damaged);

    {
        // The copy fails, as in a read-only folder or on a full disk.
        auto startup = openStartupSettings ("Quorvel", "xml", "Brindlemoor", "Quorvel",
                                            [] (const juce::File&, const juce::File&) { return false; });
        ASSERT_NE (startup.file, nullptr);
        EXPECT_EQ (startup.keptCopy, juce::File());
        EXPECT_TRUE (startup.problem.contains ("cannot be read")) << startup.problem;
        EXPECT_EQ (startup.file->getValue ("ampDb"), "-6");   // the run works on the defaults

        startup.file->setValue ("ampDb", "-18");   // a change in this run
        EXPECT_FALSE (startup.file->save());
    }

    EXPECT_EQ (home.settingsFile().loadFileAsString(), damaged);
    EXPECT_FALSE (home.productFolder().getChildFile ("Quorvel.xml.bak").exists());
}

TEST (LogSetUp, LevelZeroOrBelowOpensNoLogAndLeavesAnOldOneAlone)
{
    for (const char* level : { "0", "-3" })
    {
        TemporaryHome home;
        home.writeSettings (settingsXml (juce::String ("  <VALUE name=\"logLevel\" val=\"") + level + "\"/>\n"));
        home.logFile().replaceWithText ("old log");
        {
            RunningApp running;
            EXPECT_EQ (logOutput, nullptr) << level;
        }
        EXPECT_EQ (home.logFile().loadFileAsString(), juce::String ("old log")) << level;
    }
}

TEST (LogSetUp, EveryStartTruncatesTheLogAndAnUnwritableLogPathLeavesTheProgramRunning)
{
    TemporaryHome home;
    home.productFolder().createDirectory();
    home.logFile().replaceWithText ("previous run");
    {
        RunningApp running;
        EXPECT_NE (logOutput, nullptr);
        EXPECT_EQ (logLevel, 2);
    }
    EXPECT_EQ (home.logFile().getSize(), 0);

    home.writeSettings (settingsXml ("  <VALUE name=\"logFile\" val=\"/nonexistent-folder/x/Quorvel.log\"/>\n"));
    RunningApp running;
    EXPECT_EQ (logOutput, nullptr);
    ASSERT_NE (running.app.getMainWindow(), nullptr);
    EXPECT_TRUE (running.app.getMainWindow()->isVisible());
}

TEST (MainWindow, IsTitledQuorvelFixedInSizeAndQuitsFromItsCloseButton)
{
    TemporaryHome home;
    RunningApp running;
    auto* window = running.app.getMainWindow();
    ASSERT_NE (window, nullptr);

    EXPECT_EQ (window->getName(), "Quorvel");
    EXPECT_TRUE (window->isUsingNativeTitleBar());
    EXPECT_FALSE (window->isResizable());
    ASSERT_NE (window->getContentComponent(), nullptr);
    EXPECT_EQ (window->getContentComponent()->getWidth(), 700);
    EXPECT_EQ (window->getContentComponent()->getHeight(), 600);
    const int style = window->getDesktopWindowStyleFlags();
    EXPECT_NE (style & juce::ComponentPeer::windowHasCloseButton, 0);
    EXPECT_NE (style & juce::ComponentPeer::windowHasMinimiseButton, 0);
    EXPECT_NE (style & juce::ComponentPeer::windowHasMaximiseButton, 0);
    EXPECT_EQ (style & juce::ComponentPeer::windowIsResizable, 0);

    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    window->closeButtonPressed(); // no question asked: the message loop is told to stop
    EXPECT_TRUE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}
