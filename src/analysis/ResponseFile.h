#pragma once
// An impulse-response WAV file read as a set of responses, one per channel, through the
// project's own reader. A file the reader refuses gives the reader's message.
#include "analysis/MeasuredResponses.h"

#include <string>

struct ResponseFileResult
{
    bool ok = false;
    std::string error;        // the reader's message when not ok
    MeasuredResponseSet set;  // source = the path, responses named "Channel 1" ..
};

ResponseFileResult readResponseFile (const std::string& path);
