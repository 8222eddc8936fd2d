#pragma once
// The loopback timing reference: one input records the measured output through a cable, and
// its response's peak is the moment the signal left that output as the inputs see it. Every
// response of the output is moved so that this moment lands on one fixed index: the
// interface's and the server's latency drop out, and a response's peak sits at the true delay
// of its path. The reference's own responses are not written.
#include "analysis/ResponseExtraction.h"

#include <string>
#include <vector>

// Samples kept ahead of time zero in the responses of a run with a reference: 1 ms (48 at
// 48 kHz), the same for every output, room for what a converter's filters put ahead of a
// peak. Time zero is this index.
int referenceTimeZero (int sampleRate);

// The inputs written: every recorded one but the reference.
int writtenInputCount (const MeasurementParams& params);

// The recorded input (0-based) that written input `written` (0-based) is.
int recordedInputOf (const MeasurementParams& params, int written);

struct ReferenceTiming
{
    int timeZero = 0;             // index of time zero in the written responses
    std::vector<int> latencies;   // per output: samples from its slot's start to its reference's peak
};

// The reference's response (o, params.referenceInput - 1) of every output in the set (as the
// analysis made it, numRecChan inputs) gives that output's latency; all responses of the
// output are then moved by latency - timeZero (zeros fill what comes in at either end), the
// harmonic sets (when given) by the same, and the reference's responses and curves are taken
// out: the set then has numRecChan - 1 inputs. Fails (badInput, nothing changed) when a
// reference response has no peak that stands out of its noise, or outOfMemory.
Failure applyTimingReference (const MeasurementParams& params, ResponseSet& set, HarmonicSets* harmonics,
                              ReferenceTiming& timing);

// "Time zero at sample 48 (the loopback reference, input 1); latency 512 samples." for the summary.
std::string referenceSummary (const MeasurementParams& params, const ReferenceTiming& timing);
