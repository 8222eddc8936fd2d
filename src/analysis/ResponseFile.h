#pragma once
// An impulse-response WAV file read as a set of responses, one per channel, through the
// project's own reader. A file the reader refuses gives the reader's message.
#include "analysis/MeasuredResponses.h"

#include <functional>
#include <string>

struct ResponseFileResult
{
    bool ok = false;
    std::string error;        // the reader's message when not ok
    MeasuredResponseSet set;  // source = the path, responses named "Channel 1" ..
};

// A file that holds a sample that is not a finite number (NaN or infinity) is refused: no
// analysis can use it, and the message says where the first one is.
// progress, when given, is called with the share of the samples read (0 .. 1) after every
// block; returning false stops the reading ("Reading stopped").
ResponseFileResult readResponseFile (const std::string& path,
                                     const std::function<bool (double fractionRead)>& progress = {});

// That message, for frame (counted from 0) of channel (counted from 0).
std::string nonFiniteSampleMessage (int channel, long long frame, int sampleRate);
