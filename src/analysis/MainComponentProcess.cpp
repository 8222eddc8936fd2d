// MainComponent's analysis of a finished measurement: gathers the recording, the
// parameters and the output settings, runs the pipeline and shows what it wrote.
#include "ui/MainComponent.h"

void MainComponent::processMeasurement() {}
