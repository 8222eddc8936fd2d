// The application shell in-process: settings file location and seeding, keeping a damaged
// settings file, log set-up, the main window and quitting from its close button.
#include "app/QuorvelApplication.h"
#include "app/SettingsFile.h"
#include "console/JuceWindowSettings.h"
#include "console/MeasurementOptions.h"
#include "gui/PanelTestSupport.h"
#include "gui/TestDialogs.h"
#include "log/Log.h"
#include "settings/Defaults.h"
#include "settings/JuceSettingsReader.h"
#include "settings/SettingsKeys.h"
#include "support/MessageLoop.h"
#include "ui/ResultsComponent.h"
#include "ui/MeasurementOptionsComponent.h"
#include "ui/PanelMenuBar.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

// The results window's list, found by its component ID as its own tests find it.
struct ResultsComponentTestAccess
{
    static int responsesListed (ResultsComponent& results)
    {
        auto* sidebar = results.findChildWithID ("sidebar");
        auto* list = sidebar != nullptr ? dynamic_cast<juce::ListBox*> (sidebar->findChildWithID ("responseList")) : nullptr;
        if (list == nullptr)
            std::abort();
        return list->getModel()->getNumRows();
    }
};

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

    // A 24-bit response file of 0.1 s at 48 kHz: channel c an impulse of 0.5 at sample 100 + 20 c.
    bool writeImpulses (const juce::File& wav, int channels)
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::OutputStream> stream (wav.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, static_cast<unsigned int> (channels), 24, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        juce::AudioBuffer<float> samples (channels, 4800);
        samples.clear();
        for (int c = 0; c < channels; ++c)
            samples.setSample (c, 100 + 20 * c, 0.5f);
        return writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples());
    }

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
    // Its windows' choosers and boxes are the test's; the application's own boxes are shown.
    struct RunningApp
    {
        TestDialogs dialogs;
        QuorvelApplication app { dialogs };
        RunningApp() { app.initialise ({}); }
        ~RunningApp() { app.shutdown(); }

        MainComponentTestAccess panel() const
        {
            auto* component = dynamic_cast<MainComponent*> (app.getMainWindow()->getContentComponent());
            if (component == nullptr)
                std::abort();
            return MainComponentTestAccess (*component);
        }
    };

    // The boxes a test's window shows, recorded; they are closed when the test ends.
    struct RecordedBoxes
    {
        AlertRecorder recorder;
        RecordedBoxes() { juce::LookAndFeel::setDefaultLookAndFeel (&recorder); }
        ~RecordedBoxes()
        {
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
            runMessageLoopFor (100);
            juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        }
        const std::vector<std::pair<juce::String, juce::String>>& shown() const { return recorder.shown; }
    };

    juce::String shownValue (juce::Component& control)
    {
        if (auto* combo = dynamic_cast<juce::ComboBox*> (&control))
            return combo->getText();
        if (auto* editor = dynamic_cast<juce::TextEditor*> (&control))
            return editor->getText();
        if (auto* slider = dynamic_cast<juce::Slider*> (&control))
            return slider->getTextFromValue (slider->getValue());
        if (auto* label = dynamic_cast<juce::Label*> (&control))
            return label->getText();
        return "<not a list or a text field>";
    }

    // A picture of the component as the user sees it, in the build folder's "screenshots".
    void saveScreenshot (juce::Component& component, const char* name)
    {
        const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("screenshots").getChildFile (name);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (component.createComponentSnapshot (component.getLocalBounds()), out));
    }

    // "<VALUE name=..." lines for count keys no version of the program reads.
    juce::String unknownKeys (int count)
    {
        juce::MemoryOutputStream lines;
        for (int i = 0; i < count; ++i)
            lines << "  <VALUE name=\"k" << i << "\" val=\"\"/>\n";
        return lines.toString();
    }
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

TEST (SettingsFile, FirstRunWindowConsoleAndSettingsReadAllMeasureWithTheDefaultsTable)
{
    TemporaryHome home;
    RunningApp running;
    auto panel = running.panel();
    runMessageLoopFor (100);

    // What Start measures with on a first run, what `quorvel measure --settings` reads from
    // the file that first run wrote, and what a command does without options.
    struct Choices { MeasurementParams params; OutputSettings output; };
    WindowSettings fromFile;
    std::string error;
    ASSERT_TRUE (readWindowSettings (home.settingsFile().getFullPathName().toStdString(), fromFile, error)) << error;
    EXPECT_TRUE (fromFile.notes.empty());
    const std::pair<const char*, Choices> sources[] = {
        { "window", { panel.measurementParams(), panel.outputSettings() } },
        { "--settings", { fromFile.params, fromFile.output } },
        { "console", { defaultMeasurementParams(), defaultOutputSettings() } },
    };

    struct Row { const char* name; double expected; double (*actual) (const Choices&); };
    const Row rows[] = {
        { "MLS", Defaults::isMls, [] (const Choices& c) { return double (c.params.isMls); } },
        { "outputs", Defaults::numPlayChan, [] (const Choices& c) { return double (c.params.numPlayChan); } },
        { "inputs", Defaults::numRecChan, [] (const Choices& c) { return double (c.params.numRecChan); } },
        { "level", Defaults::levelDb, [] (const Choices& c) { return double (c.params.ampDb); } },
        { "sweep seconds", Defaults::sweepSeconds, [] (const Choices& c) { return double (c.params.sweepTime); } },
        { "MLS order", Defaults::mlsOrder, [] (const Choices& c) { return double (c.params.mlsBits); } },
        { "MLS periods played", Defaults::mlsRepetitions, [] (const Choices& c) { return double (c.params.mlsPeriods + 1); } },
        { "initial delay", Defaults::initialDelaySeconds, [] (const Choices& c) { return double (c.params.initDelay); } },
        { "gap", Defaults::gapSeconds, [] (const Choices& c) { return double (c.params.gapDelay); } },
        { "normalise", Defaults::normalise, [] (const Choices& c) { return double (c.output.normalize); } },
        { "crop", Defaults::autoCrop, [] (const Choices& c) { return double (c.output.autoCrop); } },
        { "crop threshold", Defaults::cropThresholdDb, [] (const Choices& c) { return double (c.output.cropThreshDb); } },
        { "organisation", Defaults::fileOrganisation, [] (const Choices& c) { return double (c.output.outFileFmt); } },
        { "format", Defaults::formatIndex, [] (const Choices& c) { return double (c.output.formatIndex); } },
        { "true-stereo order", Defaults::trueStereoIndex, [] (const Choices& c) { return double (c.output.trueStereoIndex); } },
        { "harmonics", Defaults::writeHarmonics, [] (const Choices& c) { return double (c.output.writeHarmonics); } },
        { "acoustics", Defaults::writeAcoustics, [] (const Choices& c) { return double (c.output.writeAcoustics); } },
        { "averages", Defaults::averages, [] (const Choices& c) { return double (c.params.averages); } },
        { "reference", Defaults::referenceInput, [] (const Choices& c) { return double (c.params.referenceInput); } },
        { "float", Defaults::floatResolution, [] (const Choices& c) { return double (c.params.floatResolution); } },
        { "sweep start", Defaults::sweepStartHz, [] (const Choices& c) { return c.params.sweepStartHz; } },
        { "sweep end", Defaults::sweepEndHz, [] (const Choices& c) { return c.params.sweepEndHz; } },
        { "fade", Defaults::sweepFadeMs, [] (const Choices& c) { return double (c.params.sweepFadeMs); } },
        { "calibrate", Defaults::calibrateResponses, [] (const Choices& c) { return double (c.output.calibrateResponses); } },
    };

    for (const auto& [source, choices] : sources)
    {
        SCOPED_TRACE (source);
        for (const auto& row : rows)
            EXPECT_DOUBLE_EQ (row.actual (choices), row.expected) << row.name;
        EXPECT_EQ (choices.output.fileText, Defaults::fileName);
        EXPECT_EQ (choices.output.dirText, Defaults::folder);
        EXPECT_EQ (choices.output.calibrationFile, Defaults::calibrationFile);
    }
    EXPECT_EQ (logLevel, Defaults::logLevel);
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

//==============================================================================
TEST (HandEditedSettings, ValuesThePanelCannotShowAreReplacedShownSavedLoggedAndMeasuredAlikeByTheConsole)
{
    struct Case
    {
        const char* key;
        juce::String stored;
        const char* control;
        juce::String shown;      // in the panel
        juce::String saved;      // in the file when the window has ended; empty: no such key
        juce::String logged;     // the log names the key and the value, or why the file was kept aside
        bool consoleRefuses;     // a file the window keeps aside is not one to measure from
    };
    const juce::String single = "Single - one multichannel file with ALL responses";
    const juce::String longName = juce::String::repeatedString ("n", 300000);
    const juce::String hugeName = juce::String::repeatedString ("n", 10000000);
    const Case cases[] = {
        { "ampDb", "40", "ampCombo", "-6 dB", "-6", "Stored ampDb \"40\" is not one of the levels; using \"-6\"", false },
        { "ampDb", "NaN", "ampCombo", "-6 dB", "-6", "Stored ampDb \"NaN\"", false },
        { "ampDb", "-7", "ampCombo", "-6 dB", "-6", "Stored ampDb \"-7\"", false },
        { "ampDb", "-6dB", "ampCombo", "-6 dB", "-6", "Stored ampDb \"-6dB\"", false },
        { "outFileFmt", "99", "outFileCombo", single, "0", "Stored outFileFmt \"99\" is not in the list; using \"0\"", false },
        { "numPlayChan", "10000", "numPlayChanCombo", "16", "16", "Stored numPlayChan \"10000\" is outside 1 ... 16; using \"16\"", false },
        { "file", "../esc2", "fileText", "impulse", "impulse", "Stored file \"../esc2\" is not a file name", false },
        { "file", longName, "fileText", "impulse", "impulse", "(300000 characters) is too long; using \"impulse\"", false },
        { "file", hugeName, "fileText", "impulse", "", "is larger than 1 MB; kept it as", true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + "=" + c.stored.substring (0, 20));
        TemporaryHome home;
        home.writeSettings (settingsXml ("  <VALUE name=\"" + juce::String (c.key) + "\" val=\"" + c.stored + "\"/>\n"));
        const auto original = home.settingsFile().loadFileAsString();

        WindowSettings console;
        std::string consoleError;
        const bool consoleRead = readWindowSettings (home.settingsFile().getFullPathName().toStdString(), console, consoleError);
        EXPECT_EQ (consoleRead, ! c.consoleRefuses) << consoleError;

        {
            RunningApp running;
            auto panel = running.panel();
            runMessageLoopFor (100);
            EXPECT_EQ (shownValue (panel.control (c.control)), c.shown);

            // What Start would measure with is what the console measures with.
            const auto params = panel.measurementParams();
            const auto output = panel.outputSettings();
            if (consoleRead)
            {
                const auto& p = console.params;
                EXPECT_EQ (p.ampDb, params.ampDb);
                EXPECT_EQ (p.numPlayChan, params.numPlayChan);
                EXPECT_EQ (p.numRecChan, params.numRecChan);
                EXPECT_EQ (p.isMls, params.isMls);
                EXPECT_EQ (p.sweepTime, params.sweepTime);
                EXPECT_EQ (p.gapDelay, params.gapDelay);
                EXPECT_EQ (p.initDelay, params.initDelay);
                EXPECT_EQ (p.mlsBits, params.mlsBits);
                EXPECT_EQ (p.mlsPeriods, params.mlsPeriods);
                const auto& o = console.output;
                EXPECT_EQ (o.outFileFmt, output.outFileFmt);
                EXPECT_EQ (o.formatIndex, output.formatIndex);
                EXPECT_EQ (o.trueStereoIndex, output.trueStereoIndex);
                EXPECT_EQ (o.normalize, output.normalize);
                EXPECT_EQ (o.cropThreshDb, output.cropThreshDb);
                EXPECT_EQ (o.fileText, output.fileText);
                EXPECT_EQ (o.dirText, output.dirText);
                ASSERT_EQ (console.notes.size(), 1u);
                EXPECT_TRUE (juce::String (console.notes[0]).contains (c.logged)) << console.notes[0];
            }
        }

        const auto stored = storedValues (home.settingsFile());
        EXPECT_EQ (stored[c.key], c.saved);
        EXPECT_TRUE (home.logFile().loadFileAsString().contains (c.logged)) << home.logFile().loadFileAsString();
        if (c.consoleRefuses)
            EXPECT_TRUE (home.productFolder().getChildFile ("Quorvel.xml.bak").loadFileAsString() == original);
    }
}

TEST (HandEditedSettings, ADirectoryThatDoesNotExistIsShownAsStoredAndRefusedAtStart)
{
    TemporaryHome home;
    const auto missing = home.home.getChildFile ("no-such-folder").getFullPathName();
    home.writeSettings (settingsXml ("  <VALUE name=\"dir\" val=\"" + missing + "\"/>\n"));

    RunningApp running;
    auto panel = running.panel();
    juce::StringArray errors;
    running.dialogs.onError = [&] (const juce::String& text) { errors.add (text); };
    EXPECT_EQ (panel.editor ("dirText").getText(), missing);

    panel.startMeasurement();
    ASSERT_EQ (errors.size(), 1);
    EXPECT_EQ (errors[0], "The directory \"" + missing + "\" does not exist. "
                          "Choose an existing folder with browse, or create it first.");
    EXPECT_FALSE (panel.measuring());
}

//==============================================================================
TEST (SettingsLoading, OnlyTheKnownKeysOfAHundredThousandAreRead)
{
    TemporaryHome home;
    home.writeSettings (settingsXml (unknownKeys (50000) + "  <VALUE name=\"AMPDB\" val=\"-12\"/>\n"
                                     + unknownKeys (50000) + "  <VALUE name=\"file\" val=\"room\"/>\n"));

    // Above the window's limit: read with a larger one, as a check of the reading alone.
    const auto read = readStoredSettings (home.settingsFile(), 64 << 20);
    ASSERT_EQ (read.status, StoredSettingsRead::Status::read);
    EXPECT_TRUE (read.otherContent);
    EXPECT_EQ (read.values.size(), 2);
    EXPECT_EQ (read.values["ampDb"], "-12");
    EXPECT_EQ (read.values["file"], "room");
}

TEST (SettingsLoading, AFileWithOtherKeysIsKeptAsideAndTheWindowReadsItsKnownOnes)
{
    TemporaryHome home;
    // Just under 1 MB; JUCE's own loader took seconds on a file this size.
    home.writeSettings (settingsXml (unknownKeys (30000) + "  <VALUE name=\"ampDb\" val=\"-12\"/>\n"
                                     + "  <VALUE name=\"audioSettings\">\n    <DEVICESETUP deviceType=\"JACK\"/>\n  </VALUE>\n"));
    const auto original = home.settingsFile().loadFileAsString();
    ASSERT_LT (home.settingsFile().getSize(), 1 << 20);

    {
        RunningApp running;
        EXPECT_EQ (running.panel().combo ("ampCombo").getText(), "-12 dB");
    }

    EXPECT_EQ (home.productFolder().getChildFile ("Quorvel.xml.bak").loadFileAsString(), original);
    const auto stored = storedValues (home.settingsFile());
    EXPECT_EQ (stored["ampDb"], "-12");
    EXPECT_FALSE (stored.containsKey ("k0"));
    const auto device = readStoredSettings (home.settingsFile()).values["audioSettings"];
    EXPECT_TRUE (device.startsWith ("<DEVICESETUP deviceType=\"JACK\"")) << device;
    EXPECT_TRUE (home.logFile().loadFileAsString().contains ("holds keys this program does not use"));
}

TEST (SettingsLoading, AFileOverOneMegabyteIsKeptAsideAndTheDefaultsWritten)
{
    TemporaryHome home;
    home.writeSettings (settingsXml ("  <VALUE name=\"ampDb\" val=\"-12\"/>\n" + unknownKeys (70000)));
    ASSERT_GT (home.settingsFile().getSize(), 2 << 20);
    const auto original = home.settingsFile().loadFileAsString();

    {
        RunningApp running;
        EXPECT_EQ (running.panel().combo ("ampCombo").getText(), "-6 dB");
    }

    EXPECT_TRUE (home.productFolder().getChildFile ("Quorvel.xml.bak").loadFileAsString() == original);
    const auto stored = storedValues (home.settingsFile());
    for (auto& key : seededValues().getAllKeys())
        EXPECT_EQ (stored[key], seededValues()[key]) << key;
    EXPECT_TRUE (home.logFile().loadFileAsString().contains ("is larger than 1 MB"));

    WindowSettings console;
    std::string error;
    EXPECT_FALSE (readWindowSettings (home.productFolder().getChildFile ("Quorvel.xml.bak").getFullPathName().toStdString(),
                                      console, error));
    EXPECT_NE (error.find ("larger than 1 MB"), std::string::npos) << error;
}

//==============================================================================
TEST (SettingsLock, ASecondWindowOnTheSameSettingsOpensReadOnlyAndSaysSoOnce)
{
    TemporaryHome home;
    auto first = openStartupSettings ("Quorvel", "xml", "Brindlemoor", "Quorvel");
    ASSERT_FALSE (first.readOnly);
    ASSERT_TRUE (first.inUse.isEmpty());
    const auto before = home.settingsFile().loadFileAsString();

    {
        RecordedBoxes boxes;
        RunningApp second;
        runMessageLoopUntil ([&] { return ! boxes.shown().empty(); }, 2000);
        auto panel = second.panel();
        panel.combo ("ampCombo").setSelectedId (3, juce::sendNotificationSync);   // -12 dB
        runMessageLoopFor (800);   // past the delayed save

        ASSERT_EQ (boxes.shown().size(), 1u);
        EXPECT_EQ (boxes.shown()[0].first, "Settings in use");
        EXPECT_TRUE (boxes.shown()[0].second.contains ("is in use by another Quorvel window"));
        EXPECT_TRUE (boxes.shown()[0].second.contains ("will not be saved"));
    }
    EXPECT_EQ (home.settingsFile().loadFileAsString(), before);

    first = {};   // the first window ends: the next one may save
    auto third = openStartupSettings ("Quorvel", "xml", "Brindlemoor", "Quorvel");
    EXPECT_FALSE (third.readOnly);
}

TEST (SettingsLock, ALockLeftByAProgramThatWasKilledDoesNotBlockTheNextStart)
{
    TemporaryHome home;
    home.productFolder().createDirectory();
    const auto lockPath = (home.settingsFile().getFullPathName() + ".lock").toStdString();

    int ready[2];
    ASSERT_EQ (pipe (ready), 0);
    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        const int fd = ::open (lockPath.c_str(), O_RDWR | O_CREAT, 0644);
        if (fd < 0 || flock (fd, LOCK_EX) != 0)
            _exit (1);
        const char c = 'x';
        if (write (ready[1], &c, 1) != 1)
            _exit (1);
        for (;;)
            pause();
    }

    char c = 0;
    ASSERT_EQ (read (ready[0], &c, 1), 1);
    EXPECT_TRUE (openStartupSettings ("Quorvel", "xml", "Brindlemoor", "Quorvel").readOnly);

    kill (child, SIGKILL);
    waitpid (child, nullptr, 0);
    close (ready[0]);
    close (ready[1]);
    EXPECT_FALSE (openStartupSettings ("Quorvel", "xml", "Brindlemoor", "Quorvel").readOnly);
}

//==============================================================================
TEST (SettingsSaving, SettingsThatCannotBeSavedAtStartSaySoInOneErrorBox)
{
    TemporaryHome home;
    home.productFolder().createDirectory();
    ASSERT_TRUE (home.settingsFile().createDirectory().wasOk());   // Quorvel.xml is a folder

    RecordedBoxes boxes;
    RunningApp running;
    runMessageLoopUntil ([&] { return ! boxes.shown().empty(); }, 2000);
    running.panel().combo ("ampCombo").setSelectedId (3, juce::sendNotificationSync);
    runMessageLoopFor (800);

    ASSERT_EQ (boxes.shown().size(), 1u);
    EXPECT_EQ (boxes.shown()[0].first, "Error");
    EXPECT_EQ (boxes.shown()[0].second, "The settings cannot be saved to " + home.settingsFile().getFullPathName()
                                            + " (it is a folder). Settings changed now will not be kept.");
    EXPECT_TRUE (home.settingsFile().isDirectory());
}

TEST (SettingsSaving, ASaveThatFailsLaterSaysSoInOneErrorBox)
{
    TemporaryHome home;
    RecordedBoxes boxes;
    RunningApp running;
    runMessageLoopFor (200);
    ASSERT_TRUE (boxes.shown().empty());

    // The file is taken away while the window runs; the next changes cannot be saved.
    ASSERT_TRUE (home.settingsFile().deleteFile());
    ASSERT_TRUE (home.settingsFile().createDirectory().wasOk());
    auto panel = running.panel();
    panel.combo ("ampCombo").setSelectedId (3, juce::sendNotificationSync);
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! boxes.shown().empty(); }, 3000));
    panel.combo ("ampCombo").setSelectedId (4, juce::sendNotificationSync);
    runMessageLoopFor (800);

    ASSERT_EQ (boxes.shown().size(), 1u);
    EXPECT_EQ (boxes.shown()[0].first, "Error");
    EXPECT_TRUE (boxes.shown()[0].second.contains ("cannot be saved")) << boxes.shown()[0].second;
    EXPECT_TRUE (home.logFile().loadFileAsString().contains ("cannot be saved"));
}

// The panel's window carries a menu bar above its 700 x 600 content: File (Open Response...,
// Show Results, Quit) and Help (About Quorvel), each with its key. Show Results and Open
// Response... bring up the results window, the latter on the file chosen.
TEST (MainWindow, AMenuBarAboveThePanelOpensResponsesAndShowsTheResultsWindow)
{
    TemporaryHome home;
    RunningApp running;
    auto* window = running.app.getMainWindow();
    ASSERT_NE (window, nullptr);
    ASSERT_NE (window->getMenuBarComponent(), nullptr);
    EXPECT_EQ (window->getContentComponent()->getWidth(), 700);
    EXPECT_EQ (window->getContentComponent()->getHeight(), 600);
    EXPECT_EQ (window->getContentComponent()->getY(), window->getMenuBarComponent()->getBottom());
    auto* bar = dynamic_cast<juce::MenuBarComponent*> (window->getMenuBarComponent());
    ASSERT_NE (bar, nullptr);
    ASSERT_NE (bar->getModel(), nullptr);
    EXPECT_EQ (bar->getModel()->getMenuBarNames(), juce::StringArray ({ "File", "Measure", "Help" }));

    auto& commands = running.app.getCommandManager();
    struct Item { juce::CommandID id; const char* name; int key; };
    const Item items[] = { { PanelCommands::openResponse, "Open Response...", 'o' },
                           { PanelCommands::showResults, "Show Results", 'r' },
                           { PanelCommands::saveSession, "Save Session...", 0 },
                           { PanelCommands::openSession, "Open Session...", 0 },
                           { juce::StandardApplicationCommandIDs::quit, "Quit", 'q' },
                           { PanelCommands::about, "About Quorvel", 0 } };
    for (const auto& item : items)
    {
        SCOPED_TRACE (item.name);
        const auto* info = commands.getCommandForID (item.id);
        ASSERT_NE (info, nullptr);
        EXPECT_EQ (info->shortName, item.name);
        const auto keys = commands.getKeyMappings()->getKeyPressesAssignedToCommand (item.id);
        if (item.key != 0)
            EXPECT_TRUE (keys.contains (juce::KeyPress (item.key, juce::ModifierKeys::commandModifier, 0)));
        else
            EXPECT_TRUE (keys.isEmpty());
    }
    const auto fileMenu = bar->getModel()->getMenuForIndex (0, "File");
    EXPECT_EQ (fileMenu.getNumItems(), 5);   // the five commands (a separator is no item)

    EXPECT_EQ (running.app.getResultsWindow(), nullptr);
    ASSERT_TRUE (commands.invokeDirectly (PanelCommands::showResults, false));
    ASSERT_NE (running.app.getResultsWindow(), nullptr);
    EXPECT_TRUE (running.app.getResultsWindow()->isVisible());

    // A response file to open: one impulse.
    const auto wav = home.home.getChildFile ("ir.wav");
    ASSERT_TRUE (writeImpulses (wav, 1));
    auto& results = running.app.getResultsWindow()->getResults();
    juce::StringArray errors;
    running.dialogs.onError = [&] (const juce::String& text) { errors.add (text); };
    running.dialogs.fileToOpenChoice = [wav] { return wav; };
    ASSERT_TRUE (commands.invokeDirectly (PanelCommands::openResponse, false));
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! results.isComputing(); }, 20000));
    EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
    EXPECT_EQ (ResultsComponentTestAccess::responsesListed (results), 1);
}

// The results window's list outlives the program: a file opened in one run is listed again at
// the next start, and the list saved as a session from the File menu is a file of its own.
TEST (MainWindow, TheResultsListComesBackAtTheNextStartAndIsSavedAsASession)
{
    TemporaryHome home;
    const auto wav = home.home.getChildFile ("hall.wav");
    ASSERT_TRUE (writeImpulses (wav, 2));
    const auto session = home.home.getChildFile ("room");
    {
        RunningApp running;
        EXPECT_EQ (running.app.getResultsWindow(), nullptr);   // nothing kept yet
        auto& commands = running.app.getCommandManager();
        running.dialogs.fileToOpenChoice = [wav] { return wav; };
        ASSERT_TRUE (commands.invokeDirectly (PanelCommands::openResponse, false));
        auto& results = running.app.getResultsWindow()->getResults();
        ASSERT_TRUE (runMessageLoopUntil ([&] { return ! results.isComputing(); }, 20000));
        running.dialogs.sessionToSaveChoice = [session] { return session; };
        ASSERT_TRUE (commands.invokeDirectly (PanelCommands::saveSession, false));
        EXPECT_TRUE (running.dialogs.errors.isEmpty()) << running.dialogs.errors.joinIntoString ("\n");
    }
    const auto saved = readSessionFile (session.withFileExtension ("json").getFullPathName().toStdString());
    ASSERT_TRUE (saved.ok) << saved.error;
    ASSERT_EQ (saved.records.size(), 1u);
    EXPECT_EQ (saved.records[0].files, std::vector<std::string> { wav.getFullPathName().toStdString() });

    RunningApp restarted;
    ASSERT_NE (restarted.app.getResultsWindow(), nullptr);
    auto& results = restarted.app.getResultsWindow()->getResults();
    ASSERT_TRUE (runMessageLoopUntil ([&] { return ! results.isComputing(); }, 20000));
    ASSERT_EQ (results.getHistory().size(), 1);
    EXPECT_EQ (results.getHistory().entries()[0].record.name, "hall.wav");
    EXPECT_EQ (ResultsComponentTestAccess::responsesListed (results), 2);
    EXPECT_TRUE (restarted.dialogs.errors.isEmpty()) << restarted.dialogs.errors.joinIntoString ("\n");
}

// The Measure menu's files written with every measurement show the settings' choices ticked;
// a choice toggles its setting, which the next run of the program still has.
TEST (MainWindow, FilesWrittenWithEveryMeasurementAreChosenFromTheMeasureMenuAndKept)
{
    TemporaryHome home;
    const auto items = [] (QuorvelApplication& app)
    {
        std::vector<std::string> shown;
        auto* bar = dynamic_cast<juce::MenuBarComponent*> (app.getMainWindow()->getMenuBarComponent());
        const auto menu = bar->getModel()->getMenuForIndex (1, "Measure");
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (! it.getItem().isSeparator)
                shown.push_back ((it.getItem().isSectionHeader ? "" : it.getItem().isTicked ? "[x] " : "[ ] ")
                             + it.getItem().text.toStdString());
        return shown;
    };
    {
        RunningApp running;
        auto& settings = *running.app.getSettings();
        EXPECT_FALSE (settings.getBoolValue (SettingsKeys::writeAcoustics, false));   // off unless chosen
        EXPECT_FALSE (settings.getBoolValue (SettingsKeys::writeHarmonics, false));
        const std::vector<std::string> unticked = { "[ ] Measurement Options...", "With every measurement, also write",
                                                    "[ ] The room-acoustic parameters (<file>_acoustics.csv)",
                                                    "[ ] The harmonic responses of a sweep (<file>_H2 ... _H5)" };
        EXPECT_EQ (items (running.app), unticked);

        auto& commands = running.app.getCommandManager();
        ASSERT_TRUE (commands.invokeDirectly (PanelCommands::alsoWriteAcoustics, false));
        ASSERT_TRUE (commands.invokeDirectly (PanelCommands::alsoWriteHarmonics, false));
        ASSERT_TRUE (commands.invokeDirectly (PanelCommands::alsoWriteHarmonics, false));
        EXPECT_TRUE (settings.getBoolValue (SettingsKeys::writeAcoustics, false));
        EXPECT_FALSE (settings.getBoolValue (SettingsKeys::writeHarmonics, false));
        const std::vector<std::string> ticked = { "[ ] Measurement Options...", "With every measurement, also write",
                                                  "[x] The room-acoustic parameters (<file>_acoustics.csv)",
                                                  "[ ] The harmonic responses of a sweep (<file>_H2 ... _H5)" };
        EXPECT_EQ (items (running.app), ticked);
    }
    RunningApp again;
    EXPECT_TRUE (again.app.getSettings()->getBoolValue (SettingsKeys::writeAcoustics, false));
    EXPECT_FALSE (again.app.getSettings()->getBoolValue (SettingsKeys::writeHarmonics, false));
}

TEST (MainWindow, MeasurementOptionsAreChosenInTheirDialogStoredAndMeasuredAlikeByTheConsole)
{
    TemporaryHome home;
    const auto calibration = home.home.getChildFile ("mic.txt"), unsorted = home.home.getChildFile ("unsorted.txt");
    ASSERT_TRUE (calibration.replaceWithText ("20 0\n20000 0\n"));
    ASSERT_TRUE (unsorted.replaceWithText ("* a maker's file\n20 0\n10 0\n"));
    {
        RunningApp running;
        auto& settings = *running.app.getSettings();
        TestDialogs dialogs;
        juce::File chosen = unsorted;
        dialogs.calibrationChoice = [&chosen] { return chosen; };
        MeasurementOptionsComponent options (settings, dialogs);
        options.setSize (options.getWidth(), options.getHeight());

        // The stored values are today's measurement.
        EXPECT_EQ (shownValue (*options.findChildWithID ("averagesSlider")), "1");
        EXPECT_EQ (shownValue (*options.findChildWithID ("referenceCombo")), "None");
        EXPECT_EQ (shownValue (*options.findChildWithID ("resolutionCombo")), "16 bit");
        EXPECT_EQ (shownValue (*options.findChildWithID ("startText")), "20");
        EXPECT_EQ (shownValue (*options.findChildWithID ("endText")), "");

        // What cannot be measured is named in the dialog and nothing is stored.
        auto& start = dynamic_cast<juce::TextEditor&> (*options.findChildWithID ("startText"));
        auto& end = dynamic_cast<juce::TextEditor&> (*options.findChildWithID ("endText"));
        start.setText ("2000");
        end.setText ("1000");
        EXPECT_FALSE (options.storeChoices());
        EXPECT_EQ (shownValue (*options.findChildWithID ("problemLabel")), "Sweep to: a frequency above the start, or empty for half the rate");
        EXPECT_FALSE (settings.containsKey (SettingsKeys::sweepStart));

        dynamic_cast<juce::Slider&> (*options.findChildWithID ("averagesSlider")).setValue (8);
        dynamic_cast<juce::ComboBox&> (*options.findChildWithID ("referenceCombo")).setSelectedId (2);
        dynamic_cast<juce::ComboBox&> (*options.findChildWithID ("resolutionCombo")).setSelectedId (2);
        end.setText ("16000");
        dynamic_cast<juce::TextEditor&> (*options.findChildWithID ("fadeText")).setText ("5");
        const auto chooseCalibration = [&options]
        {
            for (auto* child : options.getChildren())
                if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == "Choose...")
                    button->triggerClick();
            runMessageLoopFor (50);
        };
        // A malformed calibration file is refused naming its line.
        chooseCalibration();
        EXPECT_FALSE (options.storeChoices());
        EXPECT_TRUE (shownValue (*options.findChildWithID ("problemLabel")).contains ("line 3")) << shownValue (*options.findChildWithID ("problemLabel"));
        chosen = calibration;
        chooseCalibration();
        dynamic_cast<juce::ToggleButton&> (*options.findChildWithID ("calibrateResponsesToggle")).setToggleState (true, juce::dontSendNotification);
        ASSERT_TRUE (options.storeChoices());
        EXPECT_EQ (shownValue (*options.findChildWithID ("problemLabel")), "");
        saveScreenshot (options, "measurement_options.png");

        // Start reads them.
        auto panel = running.panel();
        const auto params = panel.measurementParams();
        const auto output = panel.outputSettings();
        EXPECT_EQ (params.averages, 8);
        EXPECT_EQ (params.referenceInput, 1);
        EXPECT_TRUE (params.floatResolution);
        EXPECT_EQ (params.sweepStartHz, 2000.0);
        EXPECT_EQ (params.sweepEndHz, 16000.0);
        EXPECT_EQ (params.sweepFadeMs, 5.0f);
        EXPECT_EQ (output.calibrationFile, calibration.getFullPathName().toStdString());
        EXPECT_TRUE (output.calibrateResponses);
    }

    // The file the window saved gives the console the same choices.
    WindowSettings console;
    std::string error;
    ASSERT_TRUE (readWindowSettings (home.settingsFile().getFullPathName().toStdString(), console, error)) << error;
    EXPECT_TRUE (console.notes.empty());
    EXPECT_EQ (console.params.averages, 8);
    EXPECT_EQ (console.params.referenceInput, 1);
    EXPECT_TRUE (console.params.floatResolution);
    EXPECT_EQ (console.params.sweepStartHz, 2000.0);
    EXPECT_EQ (console.params.sweepEndHz, 16000.0);
    EXPECT_EQ (console.params.sweepFadeMs, 5.0f);
    EXPECT_EQ (console.output.calibrationFile, calibration.getFullPathName().toStdString());
    EXPECT_TRUE (console.output.calibrateResponses);
}

TEST (HandEditedSettings, AMeasurementOptionItCannotTakeIsDroppedForTodaysMeasurement)
{
    const std::pair<const char*, const char*> cases[] = {
        { "averages", "0" }, { "averages", "65" }, { "averages", "four" }, { "referenceInput", "-1" },
        { "resolution", "24" }, { "sweepStart", "-20" }, { "sweepFade", "NaN" },
    };
    for (const auto& [key, text] : cases)
    {
        SCOPED_TRACE (std::string (key) + "=" + text);
        TemporaryHome home;
        home.writeSettings (settingsXml ("  <VALUE name=\"" + juce::String (key) + "\" val=\"" + juce::String (text) + "\"/>\n"));
        WindowSettings console;
        std::string error;
        ASSERT_TRUE (readWindowSettings (home.settingsFile().getFullPathName().toStdString(), console, error)) << error;
        ASSERT_EQ (console.notes.size(), 1u);
        EXPECT_NE (console.notes[0].find (std::string ("Stored ") + key), std::string::npos) << console.notes[0];
        EXPECT_EQ (console.params.averages, Defaults::averages);
        EXPECT_EQ (console.params.referenceInput, Defaults::referenceInput);
        EXPECT_EQ (console.params.floatResolution, Defaults::floatResolution);
        EXPECT_EQ (console.params.sweepStartHz, Defaults::sweepStartHz);
        EXPECT_EQ (console.params.sweepFadeMs, Defaults::sweepFadeMs);
    }
}

//==============================================================================
// Last in this file: quitting stops the message loop for the rest of the process, and the
// tests before it need their timers and notifications.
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
