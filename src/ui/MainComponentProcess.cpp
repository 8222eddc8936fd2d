// MainComponent's analysis of a finished measurement: gathers the recording, the
// parameters and the output settings, runs the pipeline and shows what it wrote.
#include "ui/MainComponent.h"

#include "analysis/Pipeline.h"
#include "settings/SettingsKeys.h"

void MainComponent::processMeasurement()
{
    OutputSettings output;
    output.normalize = properties->getBoolValue (SettingsKeys::normalize, false);
    output.autoCrop = properties->getBoolValue (SettingsKeys::autoCrop, false);
    output.cropThreshDb = static_cast<float> (properties->getDoubleValue (SettingsKeys::cropThresh, -96.0));
    output.outFileFmt = properties->getIntValue (SettingsKeys::outFileFmt, 0);
    output.formatIndex = outFmtCombo->getSelectedId() - 1;
    output.trueStereoIndex = tsFmtCombo->getSelectedItemIndex();
    output.dirText = dirText->getText().toStdString();
    output.fileText = fileText->getText().toStdString();

    const RecordingView recording { engine.recordBuffer, engine.numDeviceInputs, engine.totalSamples,
                                    engine.slotSamples, engine.mlsSequence };

    const auto result = processRecording (params, recording, output);

    if (! result.success)
    {
        showErrorBox (juce::String::fromUTF8 (result.error.c_str()));
        return;
    }

    const auto summary = juce::String::fromUTF8 (result.summary.c_str());

    if (writtenSink)
        return writtenSink (summary);

    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                            "Impulse response written", summary, "OK");
}
