#include "measure/MeasurementEngine.h"

#include "common/HookedAlloc.h"

void EngineState::releaseBuffers()
{
    hookedFree (playBuffer);
    hookedFree (recordBuffer);
    hookedFree (mlsSequence);
    hookedFree (sweepSignal);
    playBuffer = recordBuffer = mlsSequence = sweepSignal = nullptr;
}

// Placeholders until the engine lands: nothing can be laid out or played yet.
std::string checkMeasurementParams (const MeasurementParams&) { return {}; }

bool buildPlayBuffer (EngineState&, const MeasurementParams&, int, int, std::string& error)
{
    error = "Measurement engine not available";
    return false;
}

void resetPlayback (EngineState& engine)
{
    engine.playPos.store (0, std::memory_order_release);
    engine.playDone.store (false, std::memory_order_release);
}

void processAudioBlock (EngineState&, const float* const*, int, float* const*, int, int) noexcept {}
