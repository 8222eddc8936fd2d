#pragma once
// The first step of the analysis: every (output, input) part of the recording deconvolved with
// the sweep's inverse filter or correlated with the MLS into the set's responses, and the
// harmonics of a sweep deconvolved from the lags the linear responses leave out.
#include "analysis/ResponseSet.h"

#include <string>
#include <vector>

// Samples of one response as the measurement makes it: the sweep and its gap, or one period.
long long responseLengthOf (const MeasurementParams& params);

// Fill set (allocated, numPlayChan x numRecChan of responseLengthOf) from the recording; false
// when a buffer could not be had or the run was stopped (the set keeps what was made).
bool analyseMls (const MeasurementParams& p, const RecordingView& rec, ResponseSet& set,
                 const PipelineControl& control, ProgressSpan span);
bool analyseSweep (const MeasurementParams& p, const RecordingView& rec, ResponseSet& set,
                   const PipelineControl& control, ProgressSpan span);

// The exponential sweep puts each harmonic's response ahead of the linear one, into lags the
// linear deconvolution leaves out: the segment of every path is deconvolved once more over
// those lags. Each order's responses have one length across the paths, so each order is a
// set of its own, written like the linear one.
struct HarmonicSets
{
    ResponseSet orders[highestHarmonic - 1];    // harmonic k at k - 2, when kept
    std::vector<DistortionCurves> curves;       // per response, when asked for
    Failure problem;                            // why there are none
};

// The harmonic sets (keepOrders) and the distortion curves (makeCurves) of every path; false
// with sets.problem set when they cannot be had.
bool analyseHarmonics (const MeasurementParams& p, const RecordingView& rec, int segmentLength, bool keepOrders,
                       bool makeCurves, HarmonicSets& sets, const PipelineControl& control, ProgressSpan span);
