#pragma once
// The controlling thread's part of a run in a test: update until the session has finished.
#include "session/MeasurementSession.h"
#include "support/MessageLoop.h"

inline bool runUntilFinished (MeasurementSession& session, int timeoutMs)
{
    return runMessageLoopUntil ([&]
    {
        session.update();
        return session.state() == SessionState::finished;
    }, timeoutMs);
}
