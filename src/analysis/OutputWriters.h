#pragma once
// The two writers of impulse response files. Channel c of the file is channels[c]; every
// channel holds frames samples. The arrays are read only.
//
// Each returns true when the whole file is on disk; otherwise false with the failure in error:
// its code (cannotCreateFile, cannotWriteFile, outOfMemory) and the message for the user's
// "Error" box, which names shownPath (path when empty: a file written
// under a temporary name is named by the name it will have). The message ends with the
// system's reason where it gives one ("No space left on device"). Memory for a WAV file is
// taken before the file is created, so running out of it leaves no file behind.
//
// They write path directly; StagedFiles puts a set of files in place whole.
#include "common/Failure.h"

#include <string>

// Tab-separated text, one line per sample index, each value printed with "%g".
bool writeTextFile (const std::string& path, const float* const* channels, int frames,
                    int numChannels, Failure& error, const std::string& shownPath = {});

// WAV at sampleRate: bits 16 or 24 give integer PCM, 32 gives IEEE float.
bool writeWavFile (const std::string& path, const float* const* channels, int frames,
                   int numChannels, int sampleRate, int bits, Failure& error,
                   const std::string& shownPath = {});
