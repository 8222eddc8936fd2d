#include "ui/MainComponent.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "log/Log.h"
#include "settings/ChoiceLists.h"
#include "settings/Defaults.h"
#include "settings/SettingsKeys.h"
#include "settings/JuceSettingsReader.h"

#include <juce_audio_utils/juce_audio_utils.h>

#if QUORVEL_HAS_BINARY_DATA
 #include "BinaryData.h"
#endif

namespace
{
// An object deliberately never deleted: the process's end releases it. Under the leak checker
// it (and all it holds) is not a leak.
void leaveToTheSystem (const void* object)
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_ignore_object (object);
#else
    (void) object;
#endif
}

    const juce::Colour panelBackground { 0xff333e44 };
    const juce::Rectangle<int> separatorBar { 36, 204, 628, 4 };
    const juce::Rectangle<int> logoArea { 32, 509, 150, 67 };

    const juce::Colour meterBarBackground { 0xff273236 };
    const juce::Colour meterFrame { 0xff8e989b };

    constexpr int maxDeviceChannels = 16;

    constexpr float labelFontHeight = 15.0f;
    constexpr float titleFontHeight = 32.0f;

    std::unique_ptr<juce::Label> createLabel (juce::Component& parent, const char* name,
                                              const juce::String& text, juce::Rectangle<int> bounds,
                                              float fontHeight = labelFontHeight)
    {
        auto label = std::make_unique<juce::Label> (name, text);
        label->setComponentID (name);
        parent.addAndMakeVisible (*label);
        label->setFont (juce::Font (fontHeight, juce::Font::plain).withTypefaceStyle ("Regular"));
        label->setJustificationType (juce::Justification::centredLeft);
        label->setEditable (false, false, false);
        label->setColour (juce::TextEditor::textColourId, juce::Colour (0xff000000));
        label->setColour (juce::TextEditor::backgroundColourId, juce::Colour (0x00000000));
        label->setBounds (bounds);
        return label;
    }

    std::unique_ptr<juce::ComboBox> createCombo (juce::Component& parent, juce::ComboBox::Listener& listener,
                                                 const char* name, const char* tooltip,
                                                 juce::Rectangle<int> bounds, bool editable = false)
    {
        auto combo = std::make_unique<juce::ComboBox> (name);
        combo->setComponentID (name);
        parent.addAndMakeVisible (*combo);
        combo->setTooltip (tooltip);
        combo->setEditableText (editable);
        combo->setJustificationType (juce::Justification::centredLeft);
        combo->setTextWhenNothingSelected ({});
        combo->setTextWhenNoChoicesAvailable ("(no choices)");
        combo->addListener (&listener);
        combo->setBounds (bounds);
        return combo;
    }

    template <typename ButtonType>
    std::unique_ptr<ButtonType> createButton (juce::Component& parent, juce::Button::Listener& listener,
                                              const char* name, const char* tooltip,
                                              const juce::String& text, juce::Rectangle<int> bounds)
    {
        auto button = std::make_unique<ButtonType> (name);
        button->setComponentID (name);
        parent.addAndMakeVisible (*button);
        button->setTooltip (tooltip);
        button->addListener (&listener);
        button->setButtonText (text);
        button->setBounds (bounds);
        return button;
    }

    std::unique_ptr<juce::TextEditor> createEditor (juce::Component& parent, const char* name,
                                                    const char* tooltip, juce::Rectangle<int> bounds)
    {
        auto editor = std::make_unique<juce::TextEditor> (name);
        editor->setComponentID (name);
        parent.addAndMakeVisible (*editor);
        editor->setTooltip (tooltip);
        editor->setMultiLine (false, true);
        editor->setReturnKeyStartsNewLine (false);
        editor->setReadOnly (false);
        editor->setScrollbarsShown (true);
        editor->setCaretVisible (true);
        editor->setPopupMenuEnabled (true);
        editor->setText ({});
        editor->setBounds (bounds);
        return editor;
    }

    std::unique_ptr<MultiMeterComponent> createMeter (juce::Component& parent, const char* name,
                                                      juce::Rectangle<int> bounds)
    {
        auto meter = std::make_unique<MultiMeterComponent>();
        meter->setName (name);
        meter->setComponentID (name);
        parent.addAndMakeVisible (*meter);
        meter->setBounds (bounds);
        return meter;
    }

    void addItems (juce::ComboBox& combo, const char* const* texts, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            combo.addItem (texts[i], static_cast<int> (i) + 1);
    }

    template <size_t N>
    void addItems (juce::ComboBox& combo, const std::array<const char*, N>& texts)
    {
        addItems (combo, texts.data(), N);
    }

    void applyMeterColours (MultiMeterComponent& meter)
    {
        meter.setBackgroundColour (juce::Colour (0x00000000));
        meter.setBarBackgroundColour (meterBarBackground);
        meter.setTextColour (juce::Colours::white);
        meter.setFrameColour (meterFrame);
    }
}

//==============================================================================
MainComponent::MainComponent (juce::PropertiesFile* settingsFile, UserDialogs& dialogsToUse)
    : properties (settingsFile),
      dialogs (dialogsToUse)
{
    // The application refuses to start without a settings file, so there always is one.
    jassert (properties != nullptr);

    createControls();

   #if QUORVEL_HAS_BINARY_DATA
    logo = juce::ImageCache::getFromMemory (BinaryData::logo_png, BinaryData::logo_pngSize);
   #endif

    setSize (700, 600);

    titleLabel->setTooltip (juce::String ("version: ") + JUCE_APPLICATION_VERSION_STRING
                            + ", build date: " + __DATE__ + " " + __TIME__);

    inMeterComp->setNumBars (maxDeviceChannels);
    inMeterComp->setTitle ("IN");
    outMeterComp->setNumBars (maxDeviceChannels);
    outMeterComp->setTitle ("OUT");

    loadSettings();

    applyMeterColours (*inMeterComp);
    applyMeterColours (*outMeterComp);

    refreshControls ("type");
    refreshControls ("numChan");

    startTimer (100);
}

MainComponent::~MainComponent()
{
    // The measurement's callback may be running on the device; it must stop before any buffer
    // it touches goes away. A running analysis is cancelled when the session goes.
    sessionDevice.stop();
    if (sessionDevice.mayCloseDevice())
        deviceManager.closeAudioDevice();
    else
        leaveToTheSystem (ownedDeviceManager.release());   // its thread is stuck in the driver
    stopTimer();
}

void MainComponent::createControls()
{
    titleLabel = createLabel (*this, "titleLabel", "Quorvel", { 32, 8, 152, 40 }, titleFontHeight);
    audioSettingsButton = createButton<juce::TextButton> (*this, *this, "audioSettingsButton",
        "Open audio device settings", "Audio Settings...", { 40, 64, 128, 24 });

    numPlayChanLabel = createLabel (*this, "numPlayChanLabel", "#Chan to play:", { 256, 64, 104, 24 });
    numPlayChanCombo = createCombo (*this, *this, "numPlayChanCombo",
        "Select the number of output channels to measure: 1 = left, 2 = (left, right), etc.",
        { 384, 64, 64, 24 });
    numRecChanLabel = createLabel (*this, "numRecChanLabel", "#Chan to rec:", { 488, 64, 104, 24 });
    numRecChanCombo = createCombo (*this, *this, "numRecChanCombo",
        "Select the number of recorded measurement channels: 1 = left, 2 = (left, right), etc.",
        { 600, 64, 64, 24 });

    typeLabel = createLabel (*this, "typeLabel", "Type:", { 32, 112, 56, 24 });
    typeCombo = createCombo (*this, *this, "typeCombo",
        "Type of measurement: either swept sine wave or MLS noise", { 120, 112, 112, 24 });
    ampLabel = createLabel (*this, "ampLabel", "Amp:", { 264, 112, 40, 24 });
    ampCombo = createCombo (*this, *this, "ampCombo",
        "The amplitude of the measurement signal.", { 336, 112, 112, 24 });
    gapDelayLabel = createLabel (*this, "gapDelayLabel", "Gap (sec):", { 488, 112, 88, 24 });
    gapDelayCombo = createCombo (*this, *this, "gapDelayCombo",
        "Gap delay, in seconds, between each channel measurement. This should be as long as the "
        "decay time of the system being measured. You can enter a value by clicking and typing.",
        { 584, 112, 80, 24 }, true);

    sweepTimeLabel = createLabel (*this, "sweepTimeLabel", "Time (sec):", { 32, 160, 72, 24 });
    sweepTimeCombo = createCombo (*this, *this, "sweepTimeCombo",
        "Sweep time in seconds. The computed impulse response length will be equal to the sweep "
        "time plus the gap time. You can enter a value by clicking and typing.",
        { 120, 160, 112, 24 }, true);
    mlsLenLabel = createLabel (*this, "mlsLenLabel", "MLS Len:", { 32, 160, 72, 24 });
    mlsLenCombo = createCombo (*this, *this, "mlsLenCombo",
        "The length of the MLS sequence in samples. This determines the length of the resulting "
        "impulse response. This should be at least as long as the decay time of the system being "
        "measured.", { 120, 160, 112, 24 });
    repsLabel = createLabel (*this, "repsLabel", "#Reps:", { 256, 160, 64, 24 });
    repsCombo = createCombo (*this, *this, "repsCombo",
        "Number of repetitions of the MLS sequence, at least 2. More repetitions will increase the "
        "signal to noise ratio of the response, like averaging multiple measurements.",
        { 336, 160, 112, 24 });

    autoCropButton = createButton<juce::ToggleButton> (*this, *this, "autoCropButton",
        "Automatically crop start and end of response.", "Automatically crop", { 32, 232, 150, 24 });
    cropThreshLabel = createLabel (*this, "cropThreshLabel", "Thresh:", { 200, 232, 80, 24 });
    cropThreshCombo = createCombo (*this, *this, "cropThreshCombo",
        "If auto crop is enabled, response signal below threshold (relative to peak) is cropped at "
        "start and end of responses. All channels are cropped the same.", { 288, 232, 80, 24 });
    outFileCombo = createCombo (*this, *this, "",
        "Select how to organize responses into one or more output files.", { 504, 232, 158, 24 });
    outFileCombo->setComponentID ("outFileCombo");
    outFileLabel = createLabel (*this, "outFileLabel", "Output files:", { 392, 232, 104, 24 });

    normButton = createButton<juce::ToggleButton> (*this, *this, "normButton",
        "Normalize outputs so that peak across all channels is 0 dB. The same gain is applied to "
        "all channels.", "Normalize output", { 32, 264, 150, 24 });
    initDelayLabel = createLabel (*this, "initDelayLabel", "Delay (sec):", { 200, 264, 80, 24 });
    initDelayCombo = createCombo (*this, *this, "initDelayCombo",
        "Initial delay, in seconds, before the first measurement playback.", { 288, 264, 80, 24 });
    tsFmtLabel = createLabel (*this, "tsFmtLabel", "True Stereo fmt:", { 392, 264, 104, 24 });
    tsFmtCombo = createCombo (*this, *this, "tsFmtCombo",
        "If measuring stereo recording from stereo playback, a 4-channel 'true stereo' response "
        "will be created. This specifies the order of channels in the file. Sonarquill expects "
        "format (LL, LR, RL, RR).", { 504, 264, 160, 24 });

    dirLabel = createLabel (*this, "dirLabel", "Directory:", { 32, 304, 64, 24 });
    dirText = createEditor (*this, "dirText",
        "The directory where impulse response files are written.", { 104, 304, 368, 24 });
    browseButton = createButton<juce::TextButton> (*this, *this, "browseButton",
        "Click this to navigate to the desired output directory.", "browse", { 488, 304, 64, 24 });
    fileLabel = createLabel (*this, "fileLabel", "File:", { 32, 344, 55, 24 });
    fileText = createEditor (*this, "fileText",
        "Enter the filename (without directory or extension) for the impulse response file.",
        { 104, 344, 368, 24 });
    outFmtLabel = createLabel (*this, "outFmtLabel", "Fmt:", { 480, 344, 40, 24 });
    outFmtCombo = createCombo (*this, *this, "outFmtCombo",
        "Selects the output file format. Text files are stored in ASCII with one channel per tab "
        "separated columns.", { 528, 344, 136, 24 });

    startButton = createButton<juce::TextButton> (*this, *this, "startButton",
        "Click to start measurement. During measurement you can click to stop and abort the "
        "current measurement.", "Start", { 40, 392, 128, 24 });
    inMeterComp = createMeter (*this, "inMeterComp", { 440, 392, 224, 184 });
    outMeterComp = createMeter (*this, "outMeterComp", { 200, 392, 224, 184 });

    logoLinkComp = std::make_unique<LogoLinkComponent> (dialogs);
    addAndMakeVisible (*logoLinkComp);
    logoLinkComp->setName ("logoLinkComp");
    logoLinkComp->setComponentID ("logoLinkComp");
    logoLinkComp->setBounds (40, 512, 128, 64);

    // Not one of the panel's settings controls: the free space between the Start button, the
    // logo and the meters.
    progressComp = std::make_unique<MeasurementProgressComponent>();
    progressComp->setComponentID ("progressComp");
    addAndMakeVisible (*progressComp);
    progressComp->setBounds (40, 422, 152, 78);
}

//==============================================================================
void MainComponent::selectItemByText (juce::ComboBox& combo, const juce::String& text)
{
    for (int i = 0; i < combo.getNumItems(); ++i)
    {
        if (combo.getItemText (i) == text)
        {
            combo.setSelectedId (combo.getItemId (i), juce::dontSendNotification);
            return;
        }
    }

    combo.setSelectedId (combo.getNumItems() > 0 ? combo.getItemId (0) : 0, juce::dontSendNotification);
}

void MainComponent::correctLoadedValues()
{
    for (const auto& note : ::correctStoredValues (*properties))
        if (logLevel > 0)
            logMessage ("Settings", "%s", note.c_str());
}

void MainComponent::loadSettings()
{
    namespace Keys = SettingsKeys;
    auto& settings = *properties;

    // A hand-edited value the panel cannot show is replaced first: what the panel shows is then
    // what Start measures with, and the file keeps the replacement.
    correctLoadedValues();

    for (auto* combo : { numPlayChanCombo.get(), numRecChanCombo.get() })
        for (int n = 1; n <= ChoiceLists::numChannelItems; ++n)
            combo->addItem (juce::String (n), n);

    selectItemByText (*numPlayChanCombo, juce::String (settings.getIntValue (Keys::numPlayChan, Defaults::numPlayChan)));
    selectItemByText (*numRecChanCombo, juce::String (settings.getIntValue (Keys::numRecChan, Defaults::numRecChan)));

    typeCombo->addItem (MeasurementTypes::sweep, 1);
    typeCombo->addItem (MeasurementTypes::mls, 2);
    selectItemByText (*typeCombo, settings.getValue (Keys::type, Defaults::isMls ? MeasurementTypes::mls : MeasurementTypes::sweep));

    // The time lists hold whatever text was last chosen or typed; each stores its text on
    // every change through its onChange function.
    const auto loadTimeList = [this, &settings] (juce::ComboBox& combo, const char* key, const char* defaultText)
    {
        combo.setText (settings.getValue (key, defaultText), juce::sendNotificationAsync);
        combo.onChange = [this, &combo, key] { properties->setValue (key, combo.getText()); };
    };

    addItems (*gapDelayCombo, ChoiceLists::gapDelayItems);
    loadTimeList (*gapDelayCombo, Keys::gapDelay, Defaults::gapSecondsText);

    addItems (*sweepTimeCombo, ChoiceLists::sweepTimeItems);
    loadTimeList (*sweepTimeCombo, Keys::sweepTime, Defaults::sweepSecondsText);

    for (int bits = ChoiceLists::minMlsBits; bits <= ChoiceLists::maxMlsBits; ++bits)
        mlsLenCombo->addItem (juce::String (ChoiceLists::mlsLengthForBits (bits)), bits);

    {
        // An order outside the list would shift past the width of an int.
        const auto bits = settings.getIntValue (Keys::mlsBits, Defaults::mlsOrder);
        const auto length = juce::isPositiveAndBelow (bits, 31) ? ChoiceLists::mlsLengthForBits (bits) : 0;
        selectItemByText (*mlsLenCombo, juce::String (length));
    }

    for (size_t i = 0; i < ChoiceLists::ampLevelsDb.size(); ++i)
        ampCombo->addItem (juce::String (static_cast<double> (ChoiceLists::ampLevelsDb[i])) + " dB",
                           static_cast<int> (i) + 1);
    selectItemByText (*ampCombo, settings.getValue (Keys::ampDb, juce::String (Defaults::levelDb)) + " dB");

    for (int id = 1; id <= ChoiceLists::numCropThresholds; ++id)
        cropThreshCombo->addItem (juce::String (static_cast<double> (ChoiceLists::cropThresholdForId (id))) + " dB", id);
    selectItemByText (*cropThreshCombo, settings.getValue (Keys::cropThresh, juce::String (Defaults::cropThresholdDb)) + " dB");

    addItems (*initDelayCombo, ChoiceLists::initDelayItems);
    loadTimeList (*initDelayCombo, Keys::initDelay, Defaults::initialDelaySecondsText);

    for (int reps = ChoiceLists::minReps; reps <= ChoiceLists::maxReps; ++reps)
        repsCombo->addItem (juce::String (reps), reps - 1);
    selectItemByText (*repsCombo, settings.getValue (Keys::numReps, juce::String (Defaults::mlsRepetitions)));

    addItems (*outFmtCombo, ChoiceLists::outFmtItems);
    selectItemByText (*outFmtCombo, settings.getValue (Keys::fmt, ChoiceLists::outFmtItems[Defaults::formatIndex]));

    addItems (*tsFmtCombo, ChoiceLists::trueStereoFmtItems);
    selectItemByText (*tsFmtCombo, settings.getValue (Keys::trueStereoFmt, ChoiceLists::trueStereoFmtItems[Defaults::trueStereoIndex]));

    addItems (*outFileCombo, ChoiceLists::outFileItems);
    outFileCombo->setSelectedItemIndex (settings.getIntValue (Keys::outFileFmt, Defaults::fileOrganisation), juce::sendNotificationAsync);

    normButton->setToggleState (settings.getBoolValue (Keys::normalize, Defaults::normalise), juce::dontSendNotification);
    autoCropButton->setToggleState (settings.getBoolValue (Keys::autoCrop, Defaults::autoCrop), juce::dontSendNotification);

    fileText->setText (settings.getValue (Keys::file, Defaults::fileName), false);
    dirText->setText (settings.getValue (Keys::dir, Defaults::folder), false);
    fileText->addListener (this);
    dirText->addListener (this);

    // Empty or malformed text gives no element, and the default device opens instead.
    const auto savedState = juce::parseXML (settings.getValue (Keys::audioSettings));
    deviceManager.initialise (maxDeviceChannels, maxDeviceChannels, savedState.get(), true, {}, nullptr);
}

//==============================================================================
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (panelBackground);

    g.setColour (juce::Colours::black);
    g.fillRect (separatorBar);

    if (logo.isValid())
        g.drawImage (logo, logoArea.getX(), logoArea.getY(), logoArea.getWidth(), logoArea.getHeight(),
                     0, 0, logo.getWidth(), logo.getHeight(), false);
}

void MainComponent::resized()
{
    // Every control has fixed bounds and the window cannot be resized.
}

//==============================================================================
void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == browseButton.get())
    {
        browseForDirectory();
    }
    else if (button == startButton.get())
    {
        if (session.isBusy())
            stopMeasurement();
        else
            startMeasurement();
    }
    else if (button == normButton.get())
    {
        properties->setValue (SettingsKeys::normalize, normButton->getToggleState());
    }
    else if (button == autoCropButton.get())
    {
        properties->setValue (SettingsKeys::autoCrop, autoCropButton->getToggleState());
    }
    else if (button == audioSettingsButton.get())
    {
        showAudioSettings();
    }
}

void MainComponent::comboBoxChanged (juce::ComboBox* combo)
{
    namespace Keys = SettingsKeys;

    const auto index = combo->getSelectedItemIndex();
    const auto selectedText = combo->getItemText (index);   // empty when nothing is selected

    if (combo == numPlayChanCombo.get())
    {
        properties->setValue (Keys::numPlayChan, selectedText);
        refreshControls ("numChan");
    }
    else if (combo == numRecChanCombo.get())
    {
        properties->setValue (Keys::numRecChan, selectedText);
        refreshControls ("numChan");
    }
    else if (combo == mlsLenCombo.get())
    {
        properties->setValue (Keys::mlsBits, combo->getItemId (index));
    }
    else if (combo == ampCombo.get())
    {
        // No selection has no level; it is stored as an empty text like the other lists.
        const auto levels = ChoiceLists::ampLevelsDb;
        properties->setValue (Keys::ampDb, juce::isPositiveAndBelow (index, static_cast<int> (levels.size()))
                                               ? juce::String (static_cast<double> (levels[static_cast<size_t> (index)]))
                                               : juce::String());
    }
    else if (combo == repsCombo.get())
    {
        properties->setValue (Keys::numReps, selectedText);
    }
    else if (combo == typeCombo.get())
    {
        properties->setValue (Keys::type, combo->getSelectedId() == 2 ? MeasurementTypes::mls
                                                                       : MeasurementTypes::sweep);
        refreshControls ("type");
    }
    else if (combo == outFmtCombo.get())
    {
        properties->setValue (Keys::fmt, selectedText);
    }
    else if (combo == tsFmtCombo.get())
    {
        properties->setValue (Keys::trueStereoFmt, combo->getText());
    }
    else if (combo == cropThreshCombo.get())
    {
        const auto id = combo->getSelectedId();
        properties->setValue (Keys::cropThresh, id > 0 ? juce::String (static_cast<double> (ChoiceLists::cropThresholdForId (id)))
                                                       : juce::String());
    }
    else if (combo == outFileCombo.get())
    {
        properties->setValue (Keys::outFileFmt, index);
    }
    // The three time lists store their text through their onChange functions.
}

void MainComponent::textEditorTextChanged (juce::TextEditor& editor)
{
    if (&editor == fileText.get())
        properties->setValue (SettingsKeys::file, editor.getText());
    else if (&editor == dirText.get())
        properties->setValue (SettingsKeys::dir, editor.getText());
}

void MainComponent::refreshControls (const juce::String& whatChanged)
{
    if (whatChanged == "type")
    {
        const bool isMls = properties->getValue (SettingsKeys::type) == MeasurementTypes::mls;

        for (auto* c : std::initializer_list<juce::Component*> { mlsLenLabel.get(), mlsLenCombo.get(),
                                                                 repsLabel.get(), repsCombo.get() })
            c->setVisible (isMls);

        sweepTimeLabel->setVisible (! isMls);
        sweepTimeCombo->setVisible (! isMls);
    }
    else if (whatChanged == "numChan")
    {
        updateMeterChannels();

        const bool trueStereo = properties->getIntValue (SettingsKeys::numPlayChan, Defaults::numPlayChan) == 2
                             && properties->getIntValue (SettingsKeys::numRecChan, Defaults::numRecChan) == 2;
        tsFmtLabel->setVisible (trueStereo);
        tsFmtCombo->setVisible (trueStereo);
    }
}

void MainComponent::updateMeterChannels()
{
    const auto configure = [] (MultiMeterComponent& meter, int numChannels)
    {
        meter.setNumVisible (numChannels);
        meter.setLabels (makeChannelLabels (numChannels));
        meter.repaint();
    };

    configure (*outMeterComp, storedChannelCount (SettingsKeys::numPlayChan));
    configure (*inMeterComp, storedChannelCount (SettingsKeys::numRecChan));
}

//==============================================================================
struct MainComponent::ModalLoopScope
{
    explicit ModalLoopScope (MainComponent& c) : owner (c) { ++owner.modalLoopDepth; }
    ~ModalLoopScope() { --owner.modalLoopDepth; }
    MainComponent& owner;
};

bool MainComponent::insideModalLoop() const
{
    return modalLoopDepth > 0 || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0;
}

int MainComponent::storedChannelCount (const char* key) const
{
    const int defaultCount = juce::String (key) == SettingsKeys::numPlayChan ? Defaults::numPlayChan : Defaults::numRecChan;
    return juce::jlimit (0, maxDeviceChannels, properties->getIntValue (key, defaultCount));
}

void MainComponent::showAudioSettings()
{
    // The device must not change under a measurement or its analysis.
    if (session.isBusy())
        return progressComp->showNotice ("Audio Settings: wait until the measurement ends");
    if (! sessionDevice.mayCloseDevice())
        return progressComp->showNotice ("Audio Settings: the audio device stopped responding; restart Quorvel");

    // The dialog works on the device as the manager runs it. After a measurement the device
    // has no callback of the manager's (its test tone and meters would stay silent), and after
    // a server that went away it is closed: then it is reopened. JACK's ports come back wired
    // as the user left them, then and after the dialog, unless another device was chosen.
    const auto wiring = sessionDevice.saveWiring();
    if (auto* device = deviceManager.getCurrentAudioDevice(); device == nullptr || ! device->isOpen() || ! device->isPlaying())
    {
        deviceManager.closeAudioDevice();
        deviceManager.restartLastAudioDevice();
        sessionDevice.restoreWiring (wiring);
    }

    // A hand-edited count outside the device manager's range would break the selector.
    const auto numPlay = storedChannelCount (SettingsKeys::numPlayChan);
    const auto numRec = storedChannelCount (SettingsKeys::numRecChan);

    juce::AudioDeviceSelectorComponent selector (deviceManager, 0, numRec, 0, numPlay,
                                                 false, false, true, false);
    selector.setSize (500, 500);

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = "Audio Settings";
    options.dialogBackgroundColour = panelBackground;
    options.content.setNonOwned (&selector);
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = false;
    options.resizable = false;
    {
        const ModalLoopScope modalLoop (*this);
        options.runModal();
    }

    sessionDevice.restoreWiring (wiring);
    storeAudioSettings();
}

void MainComponent::storeAudioSettings()
{
    if (auto state = deviceManager.createStateXml())
    {
        juce::XmlElement::TextFormat format;
        format.newLineChars = "\n";
        properties->setValue (SettingsKeys::audioSettings, state->toString (format));
    }
}

void MainComponent::browseForDirectory()
{
    // The chooser may run a loop of its own; a measurement that ends meanwhile waits for it.
    juce::File folder;
    {
        const ModalLoopScope modalLoop (*this);
        folder = dialogs.chooseDirectory();
    }

    if (folder != juce::File())
        dirText->setText (folder.getFullPathName(), true);
}

void MainComponent::stopMeasurement()
{
    // The device stays open, with its ports wired as they are, for the next Start.
    session.stop();
    showOutcome (session.report(), startedDirText);
}
