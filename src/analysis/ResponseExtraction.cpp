#include "analysis/ResponseExtraction.h"

#include "analysis/Convolution.h"
#include "measure/MeasurementEngine.h"

#include <algorithm>
#include <climits>
#include <new>

namespace
{
// count samples of one input channel from startFrame on. Frames outside the recording (a
// segment whose rounding reaches past its end) read as silence.
void copySegment (const RecordingView& rec, int channel, long long startFrame, int count, int16_t* segment)
{
    for (int k = 0; k < count; ++k)
    {
        const long long frame = startFrame + k;
        segment[k] = frame >= 0 && frame < rec.totalSamples
                         ? rec.recordBuffer[frame * rec.numDeviceInputs + channel]
                         : int16_t { 0 };
    }
}

long long slotStart (const MeasurementParams& p, const RecordingView& rec, int output)
{
    return static_cast<long long> (p.initDelaySamples) + static_cast<long long> (output) * rec.slotSamples;
}

// Whether the 16-bit recording's samples can be read as they are: one sweep per output and
// no float recording.
bool readsRecordingDirectly (const MeasurementParams& p, const RecordingView& rec)
{
    return rec.floatBuffer == nullptr && sweepsPerSlot (p) == 1;
}

// Sample of input channel at frame on the 16-bit scale, silence outside the recording.
inline float recordedAt (const RecordingView& rec, long long frame, int channel)
{
    if (frame < 0 || frame >= rec.totalSamples)
        return 0.0f;
    const long long at = frame * rec.numDeviceInputs + channel;
    return rec.floatBuffer != nullptr ? rec.floatBuffer[at] : static_cast<float> (rec.recordBuffer[at]);
}

// count samples of one input channel from an output slot's start, at full scale 1.0 (the
// 16-bit scale over 32767, as the deconvolution reads it): the synchronous average of the slot's
// sweeps, each one response (sweep and gap) after the one before. Noise uncorrelated with the
// sweep falls by the number of sweeps in power; the response stays.
void averagedSegment (const MeasurementParams& p, const RecordingView& rec, int channel, long long startFrame,
                      int count, float* segment)
{
    const int sweeps = sweepsPerSlot (p);
    const long long spacing = responseLengthOf (p);
    std::fill (segment, segment + count, 0.0f);
    for (int j = 0; j < sweeps; ++j)
        for (int k = 0; k < count; ++k)
            segment[k] += recordedAt (rec, startFrame + j * spacing + k, channel);
    const float scale = static_cast<float> (1.0 / (32767.0 * sweeps));
    for (int k = 0; k < count; ++k)
        segment[k] *= scale;
}

// Computes every response of the set with makeResponse (o, i, segment), each on whichever
// worker is free, with a segment buffer of segmentLength samples per response (none, and a
// null segment, for 0). False when a buffer could not be had or the run was cancelled (the
// set keeps what was made; its destructor releases it).
template <typename Sample, typename MakeResponse>
bool analyseAll (ResponseSet& set, long long segmentLength, const PipelineControl& control,
                 ProgressSpan span, MakeResponse makeResponse)
{
    if (segmentLength > INT_MAX)
        return false;

    return forEachResponse (set.count(), control, span, [&] (int r)
    {
        HookedBlock<Sample> segment (segmentLength > 0 ? hookedAllocArray<Sample> (static_cast<std::size_t> (segmentLength))
                                                        : nullptr);
        float* response = segment.data != nullptr || segmentLength == 0
                              ? makeResponse (r / set.numInputs, r % set.numInputs, segment.data)
                              : nullptr;
        set.arrays[r] = response;
        return response != nullptr;
    });
}
} // namespace

long long responseLengthOf (const MeasurementParams& params)
{
    return params.isMls ? static_cast<long long> (params.mlsLength)
                        : static_cast<long long> (params.sweepSamples) + params.gapSamples;
}

bool analyseMls (const MeasurementParams& p, const RecordingView& rec, ResponseSet& set,
                 const PipelineControl& control, ProgressSpan span)
{
    const int L = p.mlsLength;
    const long long segmentLength = static_cast<long long> (L) * p.mlsPeriods;

    // The first period only brings the room into its steady state.
    if (rec.floatBuffer != nullptr)
        return analyseAll<float> (set, segmentLength, control, span, [&] (int o, int i, float* segment)
        {
            const long long first = slotStart (p, rec, o) + L;
            for (int k = 0; k < static_cast<int> (segmentLength); ++k)
                segment[k] = recordedAt (rec, first + k, i);
            return correlateMlsFloats (rec.mlsSequence, L, segment, p.mlsPeriods);
        });

    return analyseAll<int16_t> (set, segmentLength, control, span, [&] (int o, int i, int16_t* segment)
    {
        copySegment (rec, i, slotStart (p, rec, o) + L, static_cast<int> (segmentLength), segment);
        return correlateMls (rec.mlsSequence, L, segment, p.mlsPeriods);
    });
}

bool analyseSweep (const MeasurementParams& p, const RecordingView& rec, ResponseSet& set,
                  const PipelineControl& control, ProgressSpan span)
{
    // One inverse filter, transformed and divided by the energy once, before any pair; the
    // workers only read it.
    KernelSpectrum inverse;
    if (! beginSweepDeconvolution (p.sweep, set.length, inverse))
        return false;
    if (! finishSweepDeconvolution (inverse))
    {
        releaseKernelSpectrum (inverse);
        return false;
    }

    // Each segment is read from the recording as it is transformed, or averaged first.
    const bool ok = readsRecordingDirectly (p, rec)
                        ? analyseAll<int16_t> (set, 0, control, span, [&] (int o, int i, int16_t*)
                          {
                              return deconvolveSweep (inverse, rec.recordBuffer + i, rec.numDeviceInputs, rec.totalSamples,
                                                      slotStart (p, rec, o), set.length);
                          })
                        : analyseAll<float> (set, set.length, control, span, [&] (int o, int i, float* segment)
                          {
                              averagedSegment (p, rec, i, slotStart (p, rec, o), set.length, segment);
                              return deconvolveSweepFloats (inverse, segment, set.length);
                          });
    releaseKernelSpectrum (inverse);
    return ok;
}

bool analyseHarmonics (const MeasurementParams& p, const RecordingView& rec, int segmentLength, bool keepOrders,
                       bool makeCurves, HarmonicSets& sets, const PipelineControl& control, ProgressSpan span)
{
    const HarmonicExtractor extractor (p.sweep, segmentLength);
    if (! extractor.ready())
    {
        sets.problem = extractor.problem();
        return false;
    }

    const int count = p.numPlayChan * p.numRecChan;
    std::vector<Failure> problems (static_cast<std::size_t> (count));
    for (int k = 2; keepOrders && k <= highestHarmonic; ++k)
        if (! sets.orders[k - 2].allocate (p.numPlayChan, p.numRecChan, extractor.responseLength (k)))
        {
            sets.problem = { FailureCode::outOfMemory, outOfMemoryMessage };
            return false;
        }
    if (makeCurves)
        sets.curves.resize (static_cast<std::size_t> (count));

    const bool allDone = forEachResponse (count, control, span, [&] (int r)
    {
        auto& problem = problems[static_cast<std::size_t> (r)];
        try
        {
            const int channel = r % p.numRecChan;
            const long long first = slotStart (p, rec, r / p.numRecChan);
            HarmonicResponses harmonics;
            if (readsRecordingDirectly (p, rec))
            {
                HookedBlock<int16_t> segment (static_cast<std::size_t> (segmentLength));
                if (segment.data == nullptr)
                    throw std::bad_alloc();
                copySegment (rec, channel, first, segmentLength, segment.data);
                harmonics = extractor.extract (segment.data, segmentLength);
            }
            else
            {
                HookedBlock<float> segment (static_cast<std::size_t> (segmentLength));
                if (segment.data == nullptr)
                    throw std::bad_alloc();
                averagedSegment (p, rec, channel, first, segmentLength, segment.data);
                harmonics = extractor.extract (segment.data, segmentLength);
            }
            if (! harmonics.valid)
                problem = harmonics.error;

            for (int k = 2; keepOrders && ! problem.failed() && k <= highestHarmonic; ++k)
            {
                const auto& samples = harmonics.responses[static_cast<std::size_t> (k - 1)];
                float* copy = hookedAllocArray<float> (samples.size());
                if (copy == nullptr)
                    throw std::bad_alloc();
                std::copy (samples.begin(), samples.end(), copy);
                sets.orders[k - 2].arrays[r] = copy;
            }
            if (makeCurves && ! problem.failed())
                sets.curves[static_cast<std::size_t> (r)] = extractor.curves (harmonics);
        }
        catch (const std::bad_alloc&)
        {
            problem = { FailureCode::outOfMemory, outOfMemoryMessage };
        }

        return ! problem.failed();
    });

    for (const auto& problem : problems)
        if (problem.failed())
        {
            sets.problem = problem;
            break;
        }
    if (! allDone && ! sets.problem.failed())
        sets.problem = { FailureCode::cancelled, analysisStoppedMessage };
    if (sets.problem.failed())
        sets.curves.clear();
    return ! sets.problem.failed();
}
