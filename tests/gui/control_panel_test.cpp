// The main component as the user sees it: controls and their places, loading the settings
// file, storing every change, visibility rules, the logo link and a picture of the whole.
#include "PanelTestSupport.h"

#include "app/SettingsFile.h"
#include "settings/SettingsKeys.h"

#include <functional>
#include <regex>

namespace
{
    // One expected control. A null tooltip means that the tooltip is not compared with the table,
    // while an empty one demands that there is none.
    struct ControlRow
    {
        const char* member;
        const char* text;       // label or button text; empty for the others
        const char* tooltip;
        juce::Rectangle<int> bounds;
    };

    // The order of the rows matters: row i must be child i of the panel. Some rows share a place,
    // such as sweepTimeCombo and mlsLenCombo at 120, 160, because the measurement type decides
    // which of them is visible. A new control needs its row at the position where the panel adds
    // it.
    const ControlRow controlTable[] = {
        { "titleLabel", "Quorvel", nullptr, { 32, 8, 152, 40 } },
        { "audioSettingsButton", "Audio Settings...", "Open audio device settings", { 40, 64, 128, 24 } },
        { "numPlayChanLabel", "#Chan to play:", "", { 256, 64, 104, 24 } },
        { "numPlayChanCombo", "", "Select the number of output channels to measure: 1 = left, 2 = (left, right), etc.", { 384, 64, 64, 24 } },
        { "numRecChanLabel", "#Chan to rec:", "", { 488, 64, 104, 24 } },
        { "numRecChanCombo", "", "Select the number of recorded measurement channels: 1 = left, 2 = (left, right), etc.", { 600, 64, 64, 24 } },
        { "typeLabel", "Type:", "", { 32, 112, 56, 24 } },
        { "typeCombo", "", "Type of measurement: either swept sine wave or MLS noise", { 120, 112, 112, 24 } },
        { "ampLabel", "Amp:", "", { 264, 112, 40, 24 } },
        { "ampCombo", "", "The amplitude of the measurement signal.", { 336, 112, 112, 24 } },
        { "gapDelayLabel", "Gap (sec):", "", { 488, 112, 88, 24 } },
        { "gapDelayCombo", "", "Gap delay, in seconds, between each channel measurement. This should be as long as the decay time of the system being measured. You can enter a value by clicking and typing.", { 584, 112, 80, 24 } },
        { "sweepTimeLabel", "Time (sec):", "", { 32, 160, 72, 24 } },
        { "sweepTimeCombo", "", "Sweep time in seconds. The computed impulse response length will be equal to the sweep time plus the gap time. You can enter a value by clicking and typing.", { 120, 160, 112, 24 } },
        { "mlsLenLabel", "MLS Len:", "", { 32, 160, 72, 24 } },
        { "mlsLenCombo", "", "The length of the MLS sequence in samples. This determines the length of the resulting impulse response. This should be at least as long as the decay time of the system being measured.", { 120, 160, 112, 24 } },
        { "repsLabel", "#Reps:", "", { 256, 160, 64, 24 } },
        { "repsCombo", "", "Number of repetitions of the MLS sequence, at least 2. More repetitions will increase the signal to noise ratio of the response, like averaging multiple measurements.", { 336, 160, 112, 24 } },
        { "autoCropButton", "Automatically crop", "Automatically crop start and end of response.", { 32, 232, 150, 24 } },
        { "cropThreshLabel", "Thresh:", "", { 200, 232, 80, 24 } },
        { "cropThreshCombo", "", "If auto crop is enabled, response signal below threshold (relative to peak) is cropped at start and end of responses. All channels are cropped the same.", { 288, 232, 80, 24 } },
        { "outFileCombo", "", "Select how to organize responses into one or more output files.", { 504, 232, 158, 24 } },
        { "outFileLabel", "Output files:", "", { 392, 232, 104, 24 } },
        { "normButton", "Normalize output", "Normalize outputs so that peak across all channels is 0 dB. The same gain is applied to all channels.", { 32, 264, 150, 24 } },
        { "initDelayLabel", "Delay (sec):", "", { 200, 264, 80, 24 } },
        { "initDelayCombo", "", "Initial delay, in seconds, before the first measurement playback.", { 288, 264, 80, 24 } },
        { "tsFmtLabel", "True Stereo fmt:", "", { 392, 264, 104, 24 } },
        { "tsFmtCombo", "", "If measuring stereo recording from stereo playback, a 4-channel 'true stereo' response will be created. This specifies the order of channels in the file. Sonarquill expects format (LL, LR, RL, RR).", { 504, 264, 160, 24 } },
        { "dirLabel", "Directory:", "", { 32, 304, 64, 24 } },
        { "dirText", "", "The directory where impulse response files are written.", { 104, 304, 368, 24 } },
        { "browseButton", "browse", "Click this to navigate to the desired output directory.", { 488, 304, 64, 24 } },
        { "fileLabel", "File:", "", { 32, 344, 55, 24 } },
        { "fileText", "", "Enter the filename (without directory or extension) for the impulse response file.", { 104, 344, 368, 24 } },
        { "outFmtLabel", "Fmt:", "", { 480, 344, 40, 24 } },
        { "outFmtCombo", "", "Selects the output file format. Text files are stored in ASCII with one channel per tab separated columns.", { 528, 344, 136, 24 } },
        { "startButton", "Start", "Click to start measurement. During measurement you can click to stop and abort the current measurement.", { 40, 392, 128, 24 } },
        { "inMeterComp", "", "", { 440, 392, 224, 184 } },
        { "outMeterComp", "", "", { 200, 392, 224, 184 } },
        { "logoLinkComp", "", "", { 40, 512, 128, 64 } },
    };

    // Gives an empty string for anything that is neither a label nor a button, which matches the
    // empty text of those rows in the table.
    juce::String shownText (juce::Component& c)
    {
        if (auto* label = dynamic_cast<juce::Label*> (&c))
            return label->getText();
        if (auto* button = dynamic_cast<juce::Button*> (&c))
            return button->getButtonText();
        return {};
    }

    // Commits a typed text to an editable list: what its text field does when the user
    // presses Return or leaves it.
    void typeIntoList (juce::ComboBox& combo, const juce::String& text)
    {
        // An editable juce::ComboBox keeps its text field as a label in its first child. If that
        // child is missing or read-only, the ASSERT leaves this helper only, and the calling test
        // goes on with a recorded failure.
        auto* field = dynamic_cast<juce::Label*> (combo.getChildComponent (0));
        ASSERT_NE (field, nullptr);
        ASSERT_TRUE (field->isEditable());
        // The notification is essential: without it the text would change on screen but the list
        // would not hear of it, and nothing would be stored.
        field->setText (text, juce::sendNotification);
    }

    // Inserting at the caret replaces the selection, so the old text goes and the new one arrives
    // as a single edit, through the same path as typing. An empty text just clears the editor.
    void clearAndType (juce::TextEditor& editor, const juce::String& text)
    {
        editor.selectAll();
        editor.insertTextAtCaret (text);
    }
}

//==============================================================================
TEST_F (PanelTest, EveryControlSitsAtItsBoundsWithItsTextAndTooltip)
{
    // Seeded before the panel is built, because the panel takes its values from the settings while
    // it is being made.
    seedDefaultSettings (*settings);
    auto access = makePanel();

    EXPECT_EQ (panel->getWidth(), 700);
    EXPECT_EQ (panel->getHeight(), 600);

    // Creation order is the order of the panel's children.
    // The controls, and the progress display in the free space below the Start button.
    ASSERT_EQ (panel->getNumChildComponents(), static_cast<int> (std::size (controlTable)) + 1);

    // The count was asserted above, so each index here has a child. The one extra child, the
    // progress display, comes after the rows and is not compared.
    for (int i = 0; i < static_cast<int> (std::size (controlTable)); ++i)
    {
        const auto& row = controlTable[i];
        SCOPED_TRACE (row.member);
        auto& c = access.control (row.member);

        EXPECT_EQ (panel->getChildComponent (i), &c);
        // outFileCombo is the exception: its component name is expected to be empty, while the
        // others carry their member name.
        EXPECT_EQ (c.getName(), juce::String (row.member) == "outFileCombo" ? juce::String() : juce::String (row.member));
        EXPECT_EQ (c.getBounds(), row.bounds);
        EXPECT_EQ (shownText (c), row.text);

        if (row.tooltip != nullptr)
        {
            // A component without tooltip support counts as having an empty tooltip, so such rows
            // can use "" in the table like the labels do.
            auto* client = dynamic_cast<juce::SettableTooltipClient*> (&c);
            EXPECT_EQ (client != nullptr ? client->getTooltip() : juce::String(), row.tooltip);
        }
    }

    // The build's date and time, as the compiler writes them: "Dec 13 2026 14:36:25".
    const std::regex versionTooltip (R"(version: 1\.9, build date: [A-Z][a-z]{2} [ 0-9]\d \d{4} \d{2}:\d{2}:\d{2})");
    // The title's row has a null tooltip because its text changes with every build; only its form
    // can be matched. The blank allowed in the day's first place is for days below 10, which the
    // compiler pads with a space.
    EXPECT_TRUE (std::regex_match (access.label ("titleLabel").getTooltip().toStdString(), versionTooltip))
        << access.label ("titleLabel").getTooltip();
}

TEST_F (PanelTest, ControlsOfEachClassShareTheirSettings)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();

    for (auto& [name, component] : access.controls())
    {
        SCOPED_TRACE (name);

        if (auto* label = dynamic_cast<juce::Label*> (component))
        {
            EXPECT_FLOAT_EQ (label->getFont().getHeight(), name == "titleLabel" ? 32.0f : 15.0f);
            EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centredLeft));
            EXPECT_FALSE (label->isEditable());
        }
        else if (auto* combo = dynamic_cast<juce::ComboBox*> (component))
        {
            // Only these two lists take typed values. The others offer fixed items, so their text
            // can come from an item alone.
            EXPECT_EQ (combo->isTextEditable(), name == "gapDelayCombo" || name == "sweepTimeCombo");
            EXPECT_EQ (combo->getTextWhenNoChoicesAvailable(), "(no choices)");
            EXPECT_EQ (combo->getTextWhenNothingSelected(), "");
        }
        else if (auto* editor = dynamic_cast<juce::TextEditor*> (component))
        {
            EXPECT_FALSE (editor->isMultiLine());
            EXPECT_FALSE (editor->isReadOnly());
            EXPECT_FALSE (editor->getReturnKeyStartsNewLine());
        }
    }
}

TEST_F (PanelTest, FirstRunShowsTheSeededDefaults)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();

    const std::pair<const char*, const char*> shown[] = {
        { "numPlayChanCombo", "1" }, { "numRecChanCombo", "1" }, { "typeCombo", "Sweep" },
        { "ampCombo", "-6 dB" }, { "gapDelayCombo", "5" }, { "sweepTimeCombo", "5" },
        { "mlsLenCombo", "32767" }, { "repsCombo", "2" }, { "cropThreshCombo", "-42 dB" },
        { "outFileCombo", "Single - one multichannel file with ALL responses" },
        { "initDelayCombo", "0.5" }, { "tsFmtCombo", "LL, LR, RL, RR" }, { "outFmtCombo", "WAV 24-bit" },
    };

    for (auto& [name, text] : shown)
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (access.combo (name).getText(), text);
        // Id 0 would mean that the text matches no item, so this shows that a real entry is
        // selected and not merely a text displayed.
        EXPECT_NE (access.combo (name).getSelectedId(), 0);
    }

    EXPECT_TRUE (access.button ("normButton").getToggleState());
    EXPECT_FALSE (access.button ("autoCropButton").getToggleState());
    EXPECT_EQ (access.editor ("fileText").getText(), "impulse");
    EXPECT_EQ (access.editor ("dirText").getText(), "");
    EXPECT_EQ (access.button ("startButton").getButtonText(), "Start");

    // The organisation list reports its loaded index once, so a first run stores it.
    EXPECT_EQ (stored (SettingsKeys::outFileFmt), "0");
    // The seeded "1" repetitions matches no item: the list shows its first item, the file keeps "1".
    EXPECT_EQ (stored (SettingsKeys::numReps), "1");
}

//==============================================================================
TEST_F (PanelTest, StoredValuesThatMatchNoItemAreReplacedShownAndStored)
{
    // The shown text and the stored replacement are different things. For mlsBits the file holds
    // the exponent, so 15 appears as 32767, which is 2^15 - 1; for outFileFmt it holds an index,
    // so 0 appears as the long text of the first item.
    struct Case { const char* key; const char* stored; const char* list; const char* shown; const char* replacement; };
    // A count outside the list is clamped into it; any other value the list cannot show
    // becomes its default.
    const Case cases[] = {
        { SettingsKeys::numPlayChan, "40", "numPlayChanCombo", "16", "16" },
        { SettingsKeys::numRecChan, "0", "numRecChanCombo", "1", "1" },
        { SettingsKeys::ampDb, "-7", "ampCombo", "-6 dB", "-6" },
        { SettingsKeys::mlsBits, "40", "mlsLenCombo", "32767", "15" },
        { SettingsKeys::cropThresh, "junk", "cropThreshCombo", "-42 dB", "-42" },
        { SettingsKeys::fmt, "MP3", "outFmtCombo", "WAV 24-bit", "WAV 24-bit" },
        { SettingsKeys::type, "Chirp", "typeCombo", "Sweep", "Sweep" },
        { SettingsKeys::outFileFmt, "5", "outFileCombo", "Single - one multichannel file with ALL responses", "0" },
        { SettingsKeys::outFileFmt, "-1", "outFileCombo", "Single - one multichannel file with ALL responses", "0" },
        { SettingsKeys::trueStereoFmt, "LR", "tsFmtCombo", "LL, LR, RL, RR", "LL, LR, RL, RR" },
        { SettingsKeys::gapDelay, "nan", "gapDelayCombo", "5", "5" },
        { SettingsKeys::sweepTime, "2 seconds", "sweepTimeCombo", "5", "5" },
    };
    // The stored text is a juce::String here, not a char pointer, because the overlong values are
    // built at run time.
    struct TextCase { const char* key; juce::String stored; const char* editor; const char* replacement; };
    // A file name that is empty, holds a slash or runs to 201 characters falls back to "impulse".
    // A folder of 5001 characters, the slash plus 5000, falls back to the empty one.
    const TextCase textCases[] = {
        { SettingsKeys::file, "", "fileText", "impulse" },
        { SettingsKeys::file, "a/b", "fileText", "impulse" },
        { SettingsKeys::file, juce::String::repeatedString ("n", 201), "fileText", "impulse" },
        { SettingsKeys::dir, "/" + juce::String::repeatedString ("d", 5000), "dirText", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.key) + "=" + c.stored);
        // The panel works on the settings object, so it must go before that object is replaced by
        // a freshly opened one.
        panel.reset();
        settings = openSettings();
        seedDefaultSettings (*settings);
        // Written after the defaults, so the key under test is the one holding the odd value when
        // the panel loads.
        store ({ { c.key, c.stored } });
        auto access = makePanel();

        EXPECT_EQ (access.combo (c.list).getText(), c.shown);
        EXPECT_EQ (stored (c.key), c.replacement);
        // Flushed first, as the next line reads the file through a second settings object that
        // knows nothing of changes still in memory.
        settings->saveIfNeeded();
        EXPECT_EQ (openSettings()->getValue (c.key), c.replacement);   // on disk as well
    }

    for (const auto& c : textCases)
    {
        // The trace is cut to 20 characters, since one of the values is thousands long.
        SCOPED_TRACE (juce::String (c.key) + "=" + c.stored.substring (0, 20));
        panel.reset();
        settings = openSettings();
        seedDefaultSettings (*settings);
        store ({ { c.key, c.stored } });
        auto access = makePanel();

        EXPECT_EQ (access.editor (c.editor).getText(), c.replacement);
        EXPECT_EQ (settings->getValue (c.key), c.replacement);
    }
}

TEST_F (PanelTest, TheLevelAndTheOrganisationStartMeasuresWithAreTheOnesShown)
{
    seedDefaultSettings (*settings);
    // All three values lie beyond their lists. They are read back below through the parameters a
    // measurement would use, not just through the controls.
    store ({ { SettingsKeys::ampDb, "40" }, { SettingsKeys::outFileFmt, "99" }, { SettingsKeys::numPlayChan, "10000" } });
    auto access = makePanel();

    // The level falls back to the default of -6 and is not clamped to the nearest item, which
    // would be 0 dB. The channel count is treated the other way: 10000 is clamped to 16.
    EXPECT_EQ (access.measurementParams().ampDb, -6.0f);
    EXPECT_EQ (access.outputSettings().outFileFmt, 0);
    EXPECT_EQ (access.measurementParams().numPlayChan, 16);
    EXPECT_EQ (access.combo ("numPlayChanCombo").getText(), "16");
}

TEST_F (PanelTest, LoadingACompleteFileWritesNothingBack)
{
    seedDefaultSettings (*settings);
    // Each value is valid. outFileFmt has to be among them, because a file without it gets "0"
    // stored on the first run, and that write would spoil the comparison.
    store ({ { SettingsKeys::outFileFmt, "1" }, { SettingsKeys::gapDelay, "7.5" },
             { SettingsKeys::trueStereoFmt, "LL, RR, LR, RL" }, { SettingsKeys::file, "room" },
             { SettingsKeys::dir, "/tmp/out" } });
    // A copy, not a reference: the comparison further down needs the state from before the panel
    // was built.
    const auto before = settings->getAllProperties();

    auto access = makePanel();
    // Lists may report their loaded value asynchronously, so the loop runs long enough for a late
    // write to show itself.
    runMessageLoopFor (200);

    // Stricter than comparing the properties alone, which would not notice a value that was
    // changed and then put back.
    EXPECT_FALSE (settings->needsToBeSaved());
    EXPECT_EQ (settings->getAllProperties(), before);
    EXPECT_EQ (access.editor ("dirText").getText(), "/tmp/out");
    EXPECT_EQ (access.combo ("tsFmtCombo").getText(), "LL, RR, LR, RL");
}

TEST_F (PanelTest, ATypedGapSurvivesARestartWithNoItemSelected)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();

    // 7.5 is not among the list's items, so it can come back after the restart only as free text,
    // with id 0.
    typeIntoList (access.combo ("gapDelayCombo"), "7.5");
    ASSERT_TRUE (runMessageLoopUntil ([&] { return stored (SettingsKeys::gapDelay) == "7.5"; }));

    access = restartPanel();
    EXPECT_EQ (access.combo ("gapDelayCombo").getText(), "7.5");
    EXPECT_EQ (access.combo ("gapDelayCombo").getSelectedId(), 0);
    EXPECT_EQ (stored (SettingsKeys::gapDelay), "7.5");
}

//==============================================================================
TEST_F (PanelTest, EveryControlStoresItsKeyWhenTheUserChangesIt)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();

    // Builds the action of a user picking an item. The notification is asynchronous, so the change
    // is stored only once the message loop runs. The id and the list name are captured by value,
    // as the returned function outlives this call.
    const auto chooseId = [] (const char* list, int id)
    {
        return [=] (MainComponentTestAccess& a) { a.combo (list).setSelectedId (id, juce::sendNotificationAsync); };
    };
    const auto click = [] (const char* button)
    {
        // triggerClick posts the click, so this too takes effect in the message loop.
        return [=] (MainComponentTestAccess& a) { a.button (button).triggerClick(); };
    };

    // One user action with the key it must write and the exact text expected there.
    struct Row
    {
        const char* what;
        std::function<void (MainComponentTestAccess&)> act;
        const char* key;
        const char* expected;
    };

    // Item ids are not the stored values. Item 4 of repsCombo stores 5, as that list starts at 2;
    // item 3 of outFileCombo stores index 2; item 16 of mlsLenCombo shows 65535 and stores the
    // exponent 16. Letters typed as a sweep time are stored as they are, because typed text is not
    // corrected until the next load.
    const Row rows[] = {
        { "two outputs", chooseId ("numPlayChanCombo", 2), SettingsKeys::numPlayChan, "2" },
        { "sixteen inputs", chooseId ("numRecChanCombo", 16), SettingsKeys::numRecChan, "16" },
        { "-12 dB", chooseId ("ampCombo", 3), SettingsKeys::ampDb, "-12" },
        { "0 dB", chooseId ("ampCombo", 1), SettingsKeys::ampDb, "0" },
        { "typed gap", [] (auto& a) { typeIntoList (a.combo ("gapDelayCombo"), "7.5"); }, SettingsKeys::gapDelay, "7.5" },
        { "gap item", chooseId ("gapDelayCombo", 1), SettingsKeys::gapDelay, "0.5" },
        { "typed letters", [] (auto& a) { typeIntoList (a.combo ("sweepTimeCombo"), "abc"); }, SettingsKeys::sweepTime, "abc" },
        { "sweep item", chooseId ("sweepTimeCombo", 4), SettingsKeys::sweepTime, "10" },
        { "MLS", chooseId ("typeCombo", 2), SettingsKeys::type, "MLS" },
        { "65535", chooseId ("mlsLenCombo", 16), SettingsKeys::mlsBits, "16" },
        { "5 repetitions", chooseId ("repsCombo", 4), SettingsKeys::numReps, "5" },
        { "-96 dB threshold", chooseId ("cropThreshCombo", 16), SettingsKeys::cropThresh, "-96" },
        { "per response", chooseId ("outFileCombo", 3), SettingsKeys::outFileFmt, "2" },
        { "normalize off", click ("normButton"), SettingsKeys::normalize, "0" },
        { "crop on", click ("autoCropButton"), SettingsKeys::autoCrop, "1" },
        { "20 s delay", chooseId ("initDelayCombo", 7), SettingsKeys::initDelay, "20" },
        { "second order", chooseId ("tsFmtCombo", 2), SettingsKeys::trueStereoFmt, "LL, RR, LR, RL" },
        { "float WAV", chooseId ("outFmtCombo", 4), SettingsKeys::fmt, "WAV 32-bit float" },
        { "file name", [] (auto& a) { clearAndType (a.editor ("fileText"), "room"); }, SettingsKeys::file, "room" },
        { "folder", [] (auto& a) { clearAndType (a.editor ("dirText"), "/tmp/irs"); }, SettingsKeys::dir, "/tmp/irs" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        // Taken anew for each row, since the rows build on one another: the settings left by one
        // action are the starting point of the next.
        auto expected = settings->getAllProperties();
        expected.set (row.key, row.expected);

        row.act (access);
        // The result is not tested here, because the comparison below reports a value that never
        // arrived. The extra 20 ms give a stray write to some other key time to land.
        runMessageLoopUntil ([&] { return stored (row.key) == row.expected; }, 2000);
        runMessageLoopFor (20);

        // The change lands under its own key and nowhere else.
        EXPECT_EQ (settings->getAllProperties(), expected);
    }
}

TEST_F (PanelTest, EveryChangedControlShowsItsValueAfterTheProgramRestarts)
{
    seedDefaultSettings (*settings);
    {
        // The inner block ends the life of the access object before the panel it refers to is
        // destroyed below.
        auto access = makePanel();
        const auto choose = [&] (const char* list, int id) { access.combo (list).setSelectedId (id, juce::sendNotificationAsync); };

        choose ("numPlayChanCombo", 2);
        choose ("numRecChanCombo", 2);
        choose ("typeCombo", 2);
        choose ("ampCombo", 3);
        choose ("mlsLenCombo", 16);
        choose ("repsCombo", 4);
        choose ("cropThreshCombo", 16);
        choose ("outFileCombo", 3);
        // The choices leave the values that were seeded, so a control that failed to load would
        // show its default and be caught.
        choose ("initDelayCombo", 7);
        choose ("tsFmtCombo", 3);
        choose ("outFmtCombo", 4);
        typeIntoList (access.combo ("gapDelayCombo"), "7.5");
        // Unlike 7.5, a typed 10 equals an item of its list, so this covers typed text that has a
        // matching entry.
        typeIntoList (access.combo ("sweepTimeCombo"), "10");
        access.button ("normButton").triggerClick();
        access.button ("autoCropButton").triggerClick();
        clearAndType (access.editor ("fileText"), "hall");
        clearAndType (access.editor ("dirText"), "/tmp/irs");
        // The format is the last list chosen, so its stored value marks the end of the queued list
        // changes. The further 100 ms are for the clicks and edits made after it.
        runMessageLoopUntil ([&] { return stored (SettingsKeys::fmt) == "WAV 32-bit float"; }, 2000);
        runMessageLoopFor (100);
    }

    // Quit as the application does (the panel first, then the settings file, which writes
    // itself) and start again from what is on disk.
    panel.reset();
    // Destroying the settings object makes it write to disk, so it has to happen before the file
    // is opened again.
    settings.reset();
    settings = openSettings();
    auto access = makePanel();

    const std::pair<const char*, const char*> shownTexts[] = {
        { "numPlayChanCombo", "2" }, { "numRecChanCombo", "2" }, { "typeCombo", "MLS" },
        { "ampCombo", "-12 dB" }, { "gapDelayCombo", "7.5" }, { "sweepTimeCombo", "10" },
        { "mlsLenCombo", "65535" }, { "repsCombo", "5" }, { "cropThreshCombo", "-96 dB" },
        { "outFileCombo", "Per response - one mono file per response" }, { "initDelayCombo", "20" },
        { "tsFmtCombo", "LL, LR, RR, RL" }, { "outFmtCombo", "WAV 32-bit float" },
    };
    for (auto& [list, text] : shownTexts)
        EXPECT_EQ (access.combo (list).getText(), text) << list;

    EXPECT_EQ (access.combo ("gapDelayCombo").getSelectedId(), 0);  // a typed value selects no item
    EXPECT_FALSE (access.button ("normButton").getToggleState());
    EXPECT_TRUE (access.button ("autoCropButton").getToggleState());
    EXPECT_EQ (access.editor ("fileText").getText(), "hall");
    EXPECT_EQ (access.editor ("dirText").getText(), "/tmp/irs");
    // Visibility must follow from the loaded values too: the type is MLS, and two outputs with two
    // inputs call for the true stereo order.
    EXPECT_TRUE (access.combo ("mlsLenCombo").isVisible());
    EXPECT_TRUE (access.combo ("tsFmtCombo").isVisible());
}

TEST_F (PanelTest, FileAndFolderAreStoredOnEveryKeystroke)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();

    for (auto* name : { "fileText", "dirText" })
    {
        SCOPED_TRACE (name);
        auto& editor = access.editor (name);
        const char* key = juce::String (name) == "fileText" ? SettingsKeys::file : SettingsKeys::dir;
        // With the old text selected, the first inserted character replaces it, and the editor
        // then holds exactly what has been typed so far.
        editor.selectAll();

        juce::String typed;
        // Checked after each character: "a", "ab", "ab/", "ab/c". The slash is stored in the file
        // name as well, because the name is judged when a measurement starts or the settings are
        // loaded, not while typing.
        for (auto c : juce::String ("ab/c"))
        {
            editor.insertTextAtCaret (juce::String::charToString (c));
            typed << c;
            EXPECT_TRUE (runMessageLoopUntil ([&] { return stored (key) == typed; }, 2000)) << typed;
        }
    }
}

TEST_F (PanelTest, BrowseStoresTheChosenFolderAndCancelChangesNothing)
{
    seedDefaultSettings (*settings);
    store ({ { SettingsKeys::dir, "/old" } });
    auto access = makePanel();

    // An empty juce::File stands for a cancelled folder dialog.
    dialogs.directoryChoice = [] { return juce::File(); };
    access.button ("browseButton").triggerClick();
    // Nothing is expected to happen, so there is no condition to wait for; a fixed time gives a
    // wrong change the chance to appear.
    runMessageLoopFor (100);
    EXPECT_EQ (access.editor ("dirText").getText(), "/old");
    EXPECT_EQ (stored (SettingsKeys::dir), "/old");

    // This is just a path below the test's folder and the test does not create it. Browsing takes
    // the chosen path as it is.
    const auto chosen = folder.getChildFile ("responses");
    dialogs.directoryChoice = [chosen] { return chosen; };
    access.button ("browseButton").triggerClick();
    EXPECT_TRUE (runMessageLoopUntil ([&] { return stored (SettingsKeys::dir) == chosen.getFullPathName(); }));
    EXPECT_EQ (access.editor ("dirText").getText(), chosen.getFullPathName());
}

//==============================================================================
TEST_F (PanelTest, TypeSwapsSweepTimeForMlsLengthAndRepetitions)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();

    // isVisible reports the component's own flag, not whether its parents are on screen, so it can
    // be read without opening a window.
    const auto visible = [&] (const char* name) { return access.control (name).isVisible(); };
    // Checks both groups every time, because they share the same place on the panel: showing one
    // without hiding the other would draw them on top of each other.
    const auto expectType = [&] (bool mls)
    {
        EXPECT_EQ (visible ("sweepTimeLabel"), ! mls);
        EXPECT_EQ (visible ("sweepTimeCombo"), ! mls);
        for (auto* name : { "mlsLenLabel", "mlsLenCombo", "repsLabel", "repsCombo" })
            EXPECT_EQ (visible (name), mls) << name;
    };

    expectType (false);

    access.combo ("typeCombo").setSelectedId (2, juce::sendNotificationAsync);
    // The swap follows from the list's asynchronous change, so the stored value is awaited before
    // the controls are looked at.
    runMessageLoopUntil ([&] { return stored (SettingsKeys::type) == "MLS"; });
    expectType (true);

    access.combo ("typeCombo").setSelectedId (1, juce::sendNotificationAsync);
    runMessageLoopUntil ([&] { return stored (SettingsKeys::type) == "Sweep"; });
    expectType (false);

    // A stored MLS type shows the MLS controls from the start.
    store ({ { SettingsKeys::type, "MLS" } });
    // The panel has to be rebuilt to pick up the stored type, as writing the key directly bypasses
    // the list.
    access = restartPanel();
    expectType (true);
}

TEST_F (PanelTest, TrueStereoOrderAndMetersFollowTheChannelCounts)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();

    // Chooses a channel count and waits for it to be stored, so that the meters and the visibility
    // can be read straight after the call. Item ids equal the channel counts in both lists.
    const auto choose = [&] (const char* list, int channels)
    {
        access.combo (list).setSelectedId (channels, juce::sendNotificationAsync);
        const char* key = juce::String (list) == "numPlayChanCombo" ? SettingsKeys::numPlayChan : SettingsKeys::numRecChan;
        ASSERT_TRUE (runMessageLoopUntil ([&] { return stored (key) == juce::String (channels); }));
    };
    // Label and list must appear and vanish together; the list then answers for both.
    const auto trueStereoShown = [&]
    {
        EXPECT_EQ (access.control ("tsFmtLabel").isVisible(), access.control ("tsFmtCombo").isVisible());
        return access.control ("tsFmtCombo").isVisible();
    };

    // The references stay valid through the whole test, because the panel is not restarted here.
    auto& out = access.meter ("outMeterComp");
    auto& in = access.meter ("inMeterComp");

    EXPECT_FALSE (trueStereoShown());
    EXPECT_EQ (out.getNumVisible(), 1);
    EXPECT_EQ (in.getNumVisible(), 1);
    EXPECT_EQ (out.getLabels(), juce::StringArray ("L"));

    // Two outputs with one input are not enough: the true stereo order has a meaning only for a 2
    // x 2 measurement, so it appears after the second input is chosen below and goes again at
    // twelve.
    choose ("numPlayChanCombo", 2);
    EXPECT_FALSE (trueStereoShown());
    EXPECT_EQ (out.getNumVisible(), 2);
    EXPECT_EQ (out.getLabels(), juce::StringArray ("L", "R"));

    choose ("numRecChanCombo", 2);
    EXPECT_TRUE (trueStereoShown());
    EXPECT_EQ (in.getNumVisible(), 2);

    choose ("numRecChanCombo", 12);
    EXPECT_FALSE (trueStereoShown());
    EXPECT_EQ (in.getNumVisible(), 12);
    // Beyond stereo the channels are numbered from zero, so the twelfth label reads "11", not
    // "12".
    EXPECT_EQ (in.getLabels()[11], "11");

    // All the bars exist whatever the count is; a change of channels only shows or hides them.
    for (int i = 0; i < in.getNumBars(); ++i)
        EXPECT_EQ (in.getBar (i)->isVisible(), i < 12) << i;
}

TEST_F (PanelTest, HandEditedChannelCountsAreClampedBeforeTheySizeAnything)
{
    // The labels are counted apart from the visible bars, as a label list built from the raw count
    // could grow huge even when the bars stop at 16.
    struct Case { const char* stored; int shown; int labels; const char* comboText; };
    // A count outside 1 ... 16 is clamped into it, shown and stored.
    const Case cases[] = { { "2000000000", 16, 16, "16" }, { "-5", 1, 1, "1" }, { "16", 16, 16, "16" } };

    seedDefaultSettings (*settings);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        // Both counts get the same value, so one row covers the two lists and the two meters. The
        // last row, 16, is the upper limit itself and must come through unchanged.
        store ({ { SettingsKeys::numPlayChan, c.stored }, { SettingsKeys::numRecChan, c.stored } });
        auto access = restartPanel();
        EXPECT_EQ (access.meter ("outMeterComp").getNumVisible(), c.shown);
        EXPECT_EQ (access.meter ("inMeterComp").getNumVisible(), c.shown);
        EXPECT_EQ (access.meter ("inMeterComp").getLabels().size(), c.labels);
        EXPECT_EQ (access.combo ("numPlayChanCombo").getText(), c.comboText);
        EXPECT_EQ (access.combo ("numRecChanCombo").getText(), c.comboText);
        EXPECT_EQ (stored (SettingsKeys::numPlayChan), c.comboText);
    }
}

TEST_F (PanelTest, MetersAreBuiltWithSixteenBarsInThePanelColours)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();

    EXPECT_EQ (access.meter ("inMeterComp").getTitle(), "IN");
    EXPECT_EQ (access.meter ("outMeterComp").getTitle(), "OUT");
    // Sixteen bars are built although the defaults use one channel, so choosing more channels
    // later needs no new bars.
    EXPECT_EQ (access.meter ("inMeterComp").getNumBars(), 16);
    EXPECT_EQ (access.meter ("outMeterComp").getNumBars(), 16);
}

TEST_F (PanelTest, TimerDrivesTheMetersFromFreshPeaks)
{
    seedDefaultSettings (*settings);
    // With two input channels, bars 0 and 1 are the visible ones, which makes index 2 the first
    // that must be ignored.
    store ({ { SettingsKeys::numRecChan, "2" } });
    auto access = makePanel();
    auto& engine = access.engine();

    // Peaks are linear and the bars show decibels, 20 * log10 (peak): 1.0 gives 0 dB and 0.1 gives
    // -20 dB.
    engine.inPeak[1].store (1.0f);
    engine.inPeak[2].store (1.0f);     // beyond the two visible bars: ignored
    engine.outPeak[0].store (0.1f);
    // Raised after the peaks, as it tells the panel that they are ready to be taken.
    engine.peaksFresh.store (true);
    // The message loop is not run in this test, so the real timer cannot add ticks of its own and
    // the levels below are exact.
    access.tick();

    EXPECT_FLOAT_EQ (access.meter ("inMeterComp").getBar (1)->getLevelDb(), 0.0f);
    // The hidden bar stays at -96 dB, the bottom of the scale, although a full-scale peak was
    // waiting for it.
    EXPECT_FLOAT_EQ (access.meter ("inMeterComp").getBar (2)->getLevelDb(), -96.0f);
    EXPECT_FLOAT_EQ (access.meter ("outMeterComp").getBar (0)->getLevelDb(), -20.0f);
    // The tick must take the flag down, or the same peaks would count as new on the next one and
    // the bars would not fall.
    EXPECT_FALSE (engine.peaksFresh.load());

    // Without fresh peaks the bars fall at the decay rate.
    access.tick();
    // One tick without new peaks costs 6 dB: from 0 down to -6.
    EXPECT_FLOAT_EQ (access.meter ("inMeterComp").getBar (1)->getLevelDb(), -6.0f);
}

TEST_F (PanelTest, StartWithoutADeviceAsksForAudioSettings)
{
    AlertRecorder lookAndFeel;
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    dialogs.programBoxes = true;

    seedDefaultSettings (*settings);
    // The file name is emptied as well, so the message below also shows that the device is checked
    // before the name.
    store ({ { SettingsKeys::file, "" } });
    auto access = makePanel();
    // The machine running the test may have a usable default device, so it is closed explicitly.
    access.deviceManager().closeAudioDevice();

    access.button ("startButton").triggerClick();
    runMessageLoopUntil ([&] { return ! lookAndFeel.shown.empty(); }, 2000);

    ASSERT_EQ (lookAndFeel.shown.size(), 1u);
    EXPECT_EQ (lookAndFeel.shown[0].first, "Error");
    EXPECT_EQ (lookAndFeel.shown[0].second, "No audio devices selected, check Audio Settings");
    EXPECT_FALSE (access.measuring());
    EXPECT_EQ (access.button ("startButton").getButtonText(), "Start");

    // The box is closed while the look and feel that made it is still in place; only then is the
    // default put back.
    juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    runMessageLoopFor (100);
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST_F (PanelTest, StartRefusesANameWithAFolderAndADirectoryThatDoesNotExistBeforeMeasuring)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();
    juce::StringArray errors;
    // Catches the error text in the test, so the expectations can read it without a box on screen.
    dialogs.onError = [&] (const juce::String& text) { errors.add (text); };
    const auto existing = folder.getChildFile ("out");
    ASSERT_TRUE (existing.createDirectory().wasOk());

    // The last field is a part of the message, not all of it, because the wording around it may
    // depend on the path.
    struct Case { const char* file; juce::String dir; juce::String says; };
    // Each row has a single fault. The first pairs a bad name with a folder that exists, and the
    // second with an empty directory, so neither can be blamed on the folder. The last two use a
    // good name with a missing folder, once absolute and once relative.
    const Case cases[] = {
        { "../esc2", existing.getFullPathName(), "The file name \"../esc2\" holds '/'" },
        { "sub/name", "", "holds '/'" },
        { "impulse", folder.getChildFile ("missing").getFullPathName(),
          "The directory \"" + folder.getChildFile ("missing").getFullPathName() + "\" does not exist" },
        { "impulse", "missing-relative-folder", "does not exist" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.file) + " in " + c.dir);
        clearAndType (access.editor ("fileText"), c.file);
        clearAndType (access.editor ("dirText"), c.dir);
        errors.clear();
        // Called directly and not through the button, so the error is already there when the call
        // returns and no message loop is needed.
        access.startMeasurement();
        ASSERT_EQ (errors.size(), 1);
        EXPECT_TRUE (errors[0].contains (c.says)) << errors[0];
        EXPECT_FALSE (access.measuring());
    }
}

TEST_F (PanelTest, TheWrittenBoxNamesTheFullPathOfEveryFile)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();
    juce::StringArray summaries;
    dialogs.onWritten = [&] (const juce::String& text) { summaries.add (text); };

    // The report is filled in by hand, which lets the text of the box be tested without measuring
    // anything.
    SessionReport report;
    report.outcome = SessionOutcome::written;
    report.summary = "Wrote 2 impulse response files: room_L.wav, room_R.wav";
    report.writtenNames = { "room_L.wav", "room_R.wav" };
    const auto irs = folder.getChildFile ("irs");
    ASSERT_TRUE (irs.createDirectory().wasOk());
    // The directory ends in a slash here, and the listed paths must still hold just one between
    // folder and name.
    access.showOutcome (report, irs.getFullPathName().toStdString() + "/");
    report.writtenNames = { "top.wav" };
    // For the root folder the path must come out as "/top.wav", without a doubled slash.
    access.showOutcome (report, "/");
    access.showOutcome (report, "");   // an empty Directory is the current folder

    ASSERT_EQ (summaries.size(), 3);
    EXPECT_EQ (summaries[0], juce::String (report.summary) + "\n\nFiles written:\n" + irs.getFullPathName() + "/room_L.wav\n"
                                 + irs.getFullPathName() + "/room_R.wav");
    // The summary still speaks of the two earlier files, as only the names were replaced, so from
    // here on just the end of the text is compared.
    EXPECT_TRUE (summaries[1].endsWith ("\n\nFiles written:\n/top.wav")) << summaries[1];
    EXPECT_TRUE (summaries[2].endsWith ("\n\nFiles written:\n" + juce::File::getCurrentWorkingDirectory().getFullPathName() + "/top.wav"))
        << summaries[2];
}

//==============================================================================
TEST_F (PanelTest, LogoLinkOpensTheMakersPageOnEveryPressInsideItsArea)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();

    // A reference to the live list, so its size grows with each page opened.
    const auto& opened = dialogs.pagesOpened;

    // A press goes to the component that the panel's hit test finds under the pointer.
    const auto press = [&] (juce::Point<int> at, juce::ModifierKeys::Flags button)
    {
        // The hit test gives the topmost child at that point, or the panel itself where there is
        // none. The event is then handed to that component directly, in its own coordinates, with
        // no real mouse involved.
        if (auto* target = panel->getComponentAt (at))
        {
            const auto local = target->getLocalPoint (panel.get(), at).toFloat();
            const auto now = juce::Time::getCurrentTime();
            const juce::MouseEvent event (juce::Desktop::getInstance().getMainMouseSource(), local,
                                          juce::ModifierKeys (button), juce::MouseInputSource::defaultPressure,
                                          juce::MouseInputSource::defaultOrientation,
                                          juce::MouseInputSource::defaultRotation,
                                          juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                                          target, target, now, local, now, 1, false);
            target->mouseDown (event);
        }
        // Returns the running total and not the change, so a press that must do nothing is
        // expected to repeat the previous number.
        return opened.size();
    };

    // The link area is 40, 512, 128, 64, so it covers x from 40 to 167 and y from 512 to 575. The
    // second press is on its bottom row, and uses the right button to show that any press there
    // counts, not just the left.
    EXPECT_EQ (press ({ 100, 540 }, juce::ModifierKeys::leftButtonModifier), 1);
    EXPECT_EQ (press ({ 41, 575 }, juce::ModifierKeys::rightButtonModifier), 2);
    // On the logo's strip around the link area, and elsewhere on the panel: nothing.
    EXPECT_EQ (press ({ 35, 540 }, juce::ModifierKeys::leftButtonModifier), 2);
    // x = 175 lies past the link's last column, 167, yet still on the logo picture, which reaches
    // to 181. The next press, at y = 509, is above the link's first row.
    EXPECT_EQ (press ({ 175, 520 }, juce::ModifierKeys::leftButtonModifier), 2);
    EXPECT_EQ (press ({ 100, 509 }, juce::ModifierKeys::leftButtonModifier), 2);

    ASSERT_EQ (opened.size(), 2);
    EXPECT_EQ (opened[0], LogoLinkComponent::makerPageAddress);
    EXPECT_TRUE (opened[0].startsWith ("https://"));
    // The pointer keeps its normal shape over the link.
    EXPECT_EQ (access.control ("logoLinkComp").getMouseCursor(), juce::MouseCursor());
}

TEST_F (PanelTest, SnapshotShowsBackgroundSeparatorAndLogo)
{
    seedDefaultSettings (*settings);
    auto access = makePanel();

    // The panel is drawn into an image directly, so it does not have to be visible on a desktop.
    const auto picture = panel->createComponentSnapshot (panel->getLocalBounds());
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile ("control_panel_snapshot.png");
    // A juce::FileOutputStream appends to an existing file, so the picture of an earlier run must
    // be removed first.
    file.deleteFile();
    {
        // The block closes the stream, which flushes the picture to disk before its path is
        // printed.
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }
    std::cout << "panel snapshot: " << file.getFullPathName() << std::endl;

    const juce::Colour background (0xff333e44);
    EXPECT_EQ (picture.getWidth(), 700);
    EXPECT_EQ (picture.getHeight(), 600);
    EXPECT_EQ (picture.getPixelAt (4, 4), background);
    EXPECT_EQ (picture.getPixelAt (690, 590), background);
    // Four probes pin down the separator: black at rows 205 and 207 and from column 36 on,
    // background in column 35 and in row 208.
    EXPECT_EQ (picture.getPixelAt (100, 205), juce::Colours::black);
    EXPECT_EQ (picture.getPixelAt (36, 207), juce::Colours::black);
    EXPECT_EQ (picture.getPixelAt (35, 205), background);
    EXPECT_EQ (picture.getPixelAt (100, 208), background);

    // The logo is embedded and drawn at half its size into 32, 509, 150, 67.
    ASSERT_TRUE (access.logo().isValid());
    EXPECT_EQ (access.logo().getWidth(), 300);
    EXPECT_EQ (access.logo().getHeight(), 134);
    // Counts the pixels in the logo's rectangle that are not background. It holds 150 * 67 = 10050
    // of them, and more than 5025 must differ, which proves that a picture was drawn without tying
    // the test to its exact colours or scaling.
    int differing = 0;
    for (int y = 509; y < 576; ++y)
        for (int x = 32; x < 182; ++x)
            differing += picture.getPixelAt (x, y) != background ? 1 : 0;
    EXPECT_GT (differing, 150 * 67 / 2);
    // Column 31 is just left of the logo and column 183 is past its last column, 181, so a logo
    // drawn too wide or shifted sideways would be noticed.
    EXPECT_EQ (picture.getPixelAt (31, 540), background);
    EXPECT_EQ (picture.getPixelAt (183, 540), background);
}
