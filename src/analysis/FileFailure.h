#pragma once
// Where the file library's failures enter the analysis: its own codes (AFileError) become the
// common ones the pipeline, the session and the console decide on.
#include "common/Failure.h"

#include <string>

// What was being done with the file when it failed.
enum class FileStep { creating, writing, reading };

// The common code of a failure of the file library: its AFileError (getErrorCode; 0 for a
// failure that has only its text) during step.
FailureCode failureCodeOfFile (int afileError, FileStep step);
