#pragma once
// Whether each measured input brought anything back: an input left unconnected records digital
// silence (a soundcard's or JACK's zeros) or only its own noise, and its responses, written
// like any other, would look like a measurement that worked.
#include "analysis/NoiseRange.h"
#include "analysis/Pipeline.h"
#include "common/Failure.h"

#include <string>
#include <vector>

// A response's peak magnitude at or above this many times the median magnitude of its noise
// lags stands out of the noise. For Gaussian noise the median of |h| is 0.674 sigma, and the
// largest of n samples lies near sigma sqrt (2 ln n): 4.9 sigma for a million samples, 5.9 for
// a hundred million, so a response of nothing but noise reads 7 to 9. 20 leaves more than
// twice that (7 dB) for noise that is not quite Gaussian; a response that was measured stands
// tens of dB above its noise even in a noisy room, and a reverberant tail, spread over
// thousands of samples, keeps the median far below the direct sound's peak.
constexpr double signalOverNoiseRatio = 20.0;

// Whether every sample the recording holds of input channel `channel` is zero.
bool recordedDigitalSilence (const RecordingView& recording, int channel);

// The peak magnitude of response[0 .. length) over the median magnitude of the later half of
// noiseLags (clamped to the response), where the response itself has decayed most; the median
// is taken of at most a few thousand lags spread evenly over that half. Infinite when that
// median is 0 and the peak is not, 0 for a response of zeros; negative when there are too
// few lags to tell.
double peakOverNoiseMedian (const float* response, int length, SampleRange noiseLags);

// One warning per measured input that recorded digital silence (digitalSilence) or none of whose
// responses rises above its noise (noSignal), in the order of the inputs (numbered from 1). responses: the set as
// the analysis made it, before any gain or crop, (o, i) at o * numRecChan + i, each of
// responseLength samples.
std::vector<Warning> signalPresenceWarnings (const MeasurementParams& params, const RecordingView& recording,
                                          const float* const* responses, int responseLength);
