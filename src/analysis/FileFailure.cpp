/*
 * Translates a file library error in order of precedence: lack of memory wins whatever the step,
 * creating and writing are then reported by step alone, and only reading looks at the library's
 * code.
 */
#include "analysis/FileFailure.h"

#include "afile/AFile.h"

FailureCode failureCodeOfFile (int afileError, FileStep step)
{
    if (afileError == outOfMemory)
        return FailureCode::outOfMemory;

    switch (step)
    {
        case FileStep::creating: return FailureCode::cannotCreateFile;
        case FileStep::writing:  return FailureCode::cannotWriteFile;
        case FileStep::reading:  break;
    }

    switch (afileError)
    {
        case fileNotFound:
        case pathNotFound:  return FailureCode::fileNotFound;
        case invalidFile:
        case chunkNotFound: return FailureCode::invalidFile;
        default:            return FailureCode::cannotReadFile;
    }
}
