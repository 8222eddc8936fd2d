// The text and WAV writers of impulse responses: exact text, exact float bytes, and
// what a file that cannot be created or memory that runs out leaves behind.
#include "analysis/OutputWriters.h"

#include "afile/WaveNativeFileIn.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Runs the text and WAV writers against real files and checks what ends up on disk, or what the
// Failure says when nothing does. Each test gets its own fixture object: SetUp creates the folder,
// the test writes below it through path() and reads back with contents() or a WaveNativeFileIn,
// and TearDown deletes the folder with all it holds, so no test sees another's files.
class OutputWriters : public ::testing::Test
{
protected:
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path folder = fs::temp_directory_path() / ("quorvel-writers-" + std::to_string (::getpid()));

    void SetUp() override { fs::create_directories (folder); }
    void TearDown() override { fs::remove_all (folder); }

    std::string path (const char* name) const { return (folder / name).string(); }

    // A missing file reads as an empty string, just like an empty one, so callers check the
    // writer's return value first.
    static std::string contents (const std::string& file)
    {
        std::ifstream in (file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A regular file standing where a folder is expected: creation below it fails, for root too.
    std::string pathBelowAFile (const char* name) const
    {
        // The temporary stream is closed at the end of this statement, so the file exists before
        // the path below it is used.
        std::ofstream (folder / "notAFolder") << "x";
        return (folder / "notAFolder" / name).string();
    }
};
}

TEST_F (OutputWriters, TextHasOneLinePerSampleAndOneColumnPerChannel)
{
    struct Case { std::vector<std::vector<float>> channels; const char* text; };
    // Numbers carry six significant digits, so 123456789 becomes 1.23457e+08. Two channels without
    // frames give an empty file, not blank lines.
    const std::vector<Case> cases = {
        { { { 0.5f, 1.0f }, { -0.25f, 0.0f } }, "0.5\t-0.25\n1\t0\n" },
        { { { 0.5f, -0.0123457f, 1.5e-05f } }, "0.5\n-0.0123457\n1.5e-05\n" },
        { { { 123456789.0f }, { 1.0f }, { -2.0f } }, "1.23457e+08\t1\t-2\n" },
        { { {}, {} }, "" },
    };

    for (const auto& c : cases)
    {
        std::vector<const float*> channels;
        for (const auto& channel : c.channels)
            channels.push_back (channel.data());
        // The first channel's length stands for all, so the channels of a case must be equally
        // long.
        const auto frames = static_cast<int> (c.channels.front().size());

        Failure error;
        ASSERT_TRUE (writeTextFile (path ("ir.txt"), channels.data(), frames, static_cast<int> (channels.size()), error)) << error.text;
        EXPECT_EQ (contents (path ("ir.txt")), c.text);
    }
}

TEST_F (OutputWriters, FloatWavHoldsTheResponsesByteForByteInFrameOrder)
{
    // The values run from -0.1 to 1.22 (c = 3, k = 99: 3.66 / 3), so clipping or scaling at full
    // scale would change the bytes.
    std::vector<std::vector<float>> responses (4);
    for (int c = 0; c < 4; ++c)
        for (int k = 0; k < 100; ++k)
            responses[static_cast<size_t> (c)].push_back (static_cast<float> ((c + 1) * 0.01 * k - 0.3) / 3.0f);
    const float* channels[4] = { responses[0].data(), responses[1].data(), responses[2].data(), responses[3].data() };

    Failure error;
    ASSERT_TRUE (writeWavFile (path ("ir.wav"), channels, 100, 4, 44100, 32, error)) << error.text;

    std::vector<float> interleaved;
    for (int k = 0; k < 100; ++k)
        for (int c = 0; c < 4; ++c)
            interleaved.push_back (channels[c][k]);

    const auto bytes = contents (path ("ir.wav"));
    // 400 samples of 4 bytes after 44 bytes of header make 1644. The assertion also keeps memcmp
    // from reading past the end of a short file.
    ASSERT_EQ (bytes.size(), 44 + interleaved.size() * 4);
    EXPECT_EQ (std::memcmp (bytes.data() + 44, interleaved.data(), interleaved.size() * 4), 0);

    auto* reader = new WaveNativeFileIn;
    ASSERT_TRUE (reader->open (path ("ir.wav").c_str()));
    EXPECT_EQ (reader->getNumChannels(), 4);
    EXPECT_EQ (reader->getSampleRate(), 44100);
    EXPECT_EQ (reader->getNumFrames(), 100);
    delete reader;
}

TEST_F (OutputWriters, SixteenBitWavStoresTheNormalisedPeakAsFullScale)
{
    const float response[3] = { 1.0f, -1.0f, 0.25f };
    const float* channels[1] = { response };

    Failure error;
    ASSERT_TRUE (writeWavFile (path ("ir.wav"), channels, 3, 1, 48000, 16, error)) << error.text;

    auto* reader = new WaveNativeFileIn;
    ASSERT_TRUE (reader->open (path ("ir.wav").c_str()));
    EXPECT_EQ (reader->getBitsPerSample(), 16);
    int16_t samples[3] = {};
    EXPECT_EQ (reader->readShorts (samples, 3), 3);
    delete reader;
    EXPECT_EQ (samples[0], 32767);
    EXPECT_EQ (samples[1], -32767);
    EXPECT_EQ (samples[2], 8192);
}

TEST_F (OutputWriters, AFileThatCannotBeCreatedIsNamedInFull)
{
    const float response[2] = { 0.5f, 0.25f };
    const float* channels[1] = { response };

    Failure error;
    const auto textPath = pathBelowAFile ("ir.txt");
    EXPECT_FALSE (writeTextFile (textPath, channels, 2, 1, error));
    EXPECT_EQ (error.text, "Error creating file " + textPath + " : Not a directory");
    EXPECT_EQ (error.code, FailureCode::cannotCreateFile);

    // The error still holds the text writer's failure, so the WAV writer has to replace its text
    // with its own path.
    const auto wavPath = pathBelowAFile ("ir.wav");
    EXPECT_FALSE (writeWavFile (wavPath, channels, 2, 1, 48000, 24, error));
    EXPECT_EQ (error.text, "Error creating file " + wavPath + " : Not a directory");
    EXPECT_EQ (error.code, FailureCode::cannotCreateFile);
}

TEST_F (OutputWriters, AFullDeviceIsAFailedWriteNotASuccess)
{
    // This Linux device opens normally and fails writes with "No space left on device", which gets
    // past creation to the write errors.
    if (! fs::exists ("/dev/full"))
        GTEST_SKIP() << "no /dev/full";

    std::vector<float> response (100000, 0.5f);
    const float* channels[1] = { response.data() };
    Failure error;

    EXPECT_FALSE (writeTextFile ("/dev/full", channels, 100000, 1, error));
    // A write error names only the last part of the path, unlike a creation error.
    EXPECT_EQ (error.text, "Error writing file full : No space left on device");
    EXPECT_EQ (error.code, FailureCode::cannotWriteFile);
    // Cleared so that the checks below can't pass on the text writer's failure.
    error = {};
    // Ten 16-bit samples are only 20 bytes, so with buffered output the failure may not show
    // before the flush or close.
    EXPECT_FALSE (writeWavFile ("/dev/full", channels, 10, 1, 48000, 16, error));
    EXPECT_FALSE (error.text.empty());
    EXPECT_NE (error.code, FailureCode::none) << error.text;
    EXPECT_NE (error.code, FailureCode::outOfMemory) << error.text;
}

TEST_F (OutputWriters, RunningOutOfMemoryLeavesNoFile)
{
    const float response[2] = { 0.5f, 0.25f };
    const float* channels[1] = { response };
    // Built outside the callback, so that its own allocation is not among those made to fail.
    const auto file = path ("ir.wav");

    const long total = forEachAllocationFailure (
        [&]
        {
            // A file left by an earlier round would otherwise be taken for one this round left
            // behind.
            fs::remove (file);
            Failure error;
            if (! writeWavFile (file, channels, 2, 1, 48000, 32, error))
            {
                EXPECT_EQ (error.text, "Error creating file " + file + " : Out of memory");
                EXPECT_EQ (error.code, FailureCode::outOfMemory);
            }
        },
        [&] (long failed) { EXPECT_FALSE (fs::exists (file)) << "allocation " << failed; });

    EXPECT_GE (total, 4);   // interleave buffer, writer, its transfer buffer, the file handle...
}
