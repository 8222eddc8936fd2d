// The file library's failures as the analysis reads them: the code each file class keeps beside
// its text, and the common code every AFileError becomes for each step.
#include "analysis/FileFailure.h"

#include "afile/WaveNativeFileIn.h"
#include "afile/WaveNativeFileOut.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

TEST (FileFailureCodes, EveryFileLibraryCodeMapsByStep)
{
    using C = FailureCode;
    struct Case
    {
        int afileError;
        C creating, writing, reading;
    };
    const Case cases[] = {
        { outOfMemory,      C::outOfMemory,      C::outOfMemory,     C::outOfMemory },
        { fileNotFound,     C::cannotCreateFile, C::cannotWriteFile, C::fileNotFound },
        { pathNotFound,     C::cannotCreateFile, C::cannotWriteFile, C::fileNotFound },
        { invalidFile,      C::cannotCreateFile, C::cannotWriteFile, C::invalidFile },
        { chunkNotFound,    C::cannotCreateFile, C::cannotWriteFile, C::invalidFile },
        { cantOpen,         C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { cantClose,        C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { cantRead,         C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { cantWrite,        C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { cantSeek,         C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { cantExpandFile,   C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { unbuffered,       C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { accessDenied,     C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { sharingViolation, C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { networkError,     C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { tooManyFilesOpen, C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
        { 0,                C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },   // a text of the class's own
        { 99,               C::cannotCreateFile, C::cannotWriteFile, C::cannotReadFile },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (failureCodeOfFile (c.afileError, FileStep::creating), c.creating) << c.afileError;
        EXPECT_EQ (failureCodeOfFile (c.afileError, FileStep::writing), c.writing) << c.afileError;
        EXPECT_EQ (failureCodeOfFile (c.afileError, FileStep::reading), c.reading) << c.afileError;
    }
}

// The code goes with the text it belongs to: a later failure with a text of the class's own
// clears it, one of the chunk layer sets it anew.
TEST (FileFailureCodes, TheFileClassesKeepTheCodeOfTheirLastFailure)
{
    const auto folder = fs::temp_directory_path() / ("quorvel-file-failure-" + std::to_string (::getpid()));
    fs::create_directories (folder);
    const auto notWav = (folder / "not.wav").string();
    if (std::FILE* file = std::fopen (notWav.c_str(), "wb"))
    {
        std::fputs ("plain text, no RIFF header", file);
        std::fclose (file);
    }

    WaveNativeFileIn reader;
    EXPECT_FALSE (reader.open ((folder / "missing.wav").string().c_str()));
    EXPECT_STREQ (reader.getErrorText(), "Can't open");
    EXPECT_EQ (reader.getErrorCode(), cantOpen);
    EXPECT_FALSE (reader.open (notWav.c_str()));
    EXPECT_STREQ (reader.getErrorText(), "Can't find 'WAVE' chunk");
    EXPECT_EQ (reader.getErrorCode(), 0);

    std::unique_ptr<WaveNativeFileOut> writer (createWaveNativeFileOut());
    ASSERT_NE (writer, nullptr);
    EXPECT_FALSE (writer->open ((folder / "no-such-folder" / "ir.wav").string().c_str(), 48000, 16, 1));
    EXPECT_STREQ (writer->getErrorText(), "Can't open");
    EXPECT_EQ (writer->getErrorCode(), cantOpen);
    writer->setErrorText ("something else");
    EXPECT_EQ (writer->getErrorCode(), 0);

    fs::remove_all (folder);
}

// A writer or reader without its transfer buffer says so with the code as well as the text.
TEST (FileFailureCodes, AnObjectWithoutItsBufferReportsOutOfMemory)
{
    ScopedAllocFailure failing (0);
    WaveNativeFileIn reader;
    EXPECT_STREQ (reader.getErrorText(), "Out of memory");
    EXPECT_EQ (failureCodeOfFile (reader.getErrorCode(), FileStep::reading), FailureCode::outOfMemory);
    EXPECT_FALSE (reader.open ("anything.wav"));
    EXPECT_EQ (failureCodeOfFile (reader.getErrorCode(), FileStep::reading), FailureCode::outOfMemory);
}
