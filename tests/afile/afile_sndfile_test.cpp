// Our WAV writer and reader against an independent implementation: every file we write is
// read by libsndfile (and accepted by sndfile-info and sox) with the values our conversion
// rules predict, and every file libsndfile writes is read by us as libsndfile reads it.
#include "afile/WaveNativeFileIn.h"
#include "afile/WaveNativeFileOut.h"
#include "afile/WavTestFiles.h"
#include "common/HookedAlloc.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>

namespace
{
struct Form
{
    const char* name;
    int bits, format;     // as given to our writer
    int sndfileSubtype;   // what libsndfile must see
};

const Form ourForms[] = {
    { "8-bit", 8, formatPcm, SF_FORMAT_PCM_U8 },   { "16-bit", 16, formatPcm, SF_FORMAT_PCM_16 },
    { "24-bit", 24, formatPcm, SF_FORMAT_PCM_24 }, { "32-bit", 32, formatPcm, SF_FORMAT_PCM_32 },
    { "float", 32, formatFloat, SF_FORMAT_FLOAT },
};

std::vector<float> testSignal (int frames, int channels)
{
    std::vector<float> samples (static_cast<std::size_t> (frames * channels));
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = 1.2f * std::sin (0.05f * static_cast<float> (k) + 0.3f * static_cast<float> (k % 5));
    const float edges[] = { 1.0f, -1.0f, 0.5f, -0.5f, 0.0f, 1.5f, -1.5f, 1e-9f, -1e-9f, 0.25f / 32767 };
    for (std::size_t k = 0; k < std::size (edges) && k < samples.size(); ++k)
        samples[k] = edges[k];
    return samples;
}

// What the conversion rules store for x, left-justified in 32 bits as libsndfile reads it.
int32_t predictedInt (float x, int bits)
{
    const double scale = bits == 8 ? 127.0 : bits == 16 ? 32767.0 : 2147483648.0;
    const double limit = bits == 8 ? 127.0 : bits == 16 ? 32767.0 : 2147483647.0;
    const double product = static_cast<double> (x * static_cast<float> (scale)); // single-precision product
    const auto rounded = static_cast<int64_t> (std::round (std::clamp (product, -limit, limit)));
    switch (bits)
    {
        case 8: return static_cast<int32_t> (rounded * 16777216);
        case 16: return static_cast<int32_t> (rounded * 65536);
        case 24: return static_cast<int32_t> (static_cast<int64_t> (std::floor (static_cast<double> (rounded) / 256.0)) * 256);
        default: return static_cast<int32_t> (rounded);
    }
}

// Standard output of a command, with a note when it does not exit with 0. Warnings on the
// standard error are let through: sox warns that a float file's 16-byte "fmt " chunk has
// no extension size, which is the layout our files keep on purpose.
std::string runTool (const std::string& command)
{
    std::string output;
    if (std::FILE* pipe = popen ((command + " 2>/dev/null").c_str(), "r"))
    {
        char line[512];
        while (std::fgets (line, sizeof (line), pipe) != nullptr)
            output += line;
        if (pclose (pipe) != 0)
            output += "\n(exit status not 0)";
    }
    return output;
}
} // namespace

TEST (WaveInterop, LibsndfileReadsEveryFileWeWrite)
{
    ScratchDir scratch;
    const std::string path = scratch.path ("ours.wav");
    const int frames = 1234;

    for (const Form& form : ourForms)
    {
        for (const int channels : { 1, 2, 8 })
        {
            SCOPED_TRACE (testing::Message() << form.name << ", " << channels << " channels");
            const std::vector<float> written = testSignal (frames, channels);
            WaveNativeFileOut writer;
            writer.setSampleFormat (form.format);
            ASSERT_TRUE (writer.open (path.c_str(), 44100, form.bits, channels));
            ASSERT_EQ (writer.writeFloats (written.data(), frames), frames);
            ASSERT_TRUE (writer.close());

            SF_INFO info {};
            SNDFILE* sf = sf_open (path.c_str(), SFM_READ, &info);
            ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
            EXPECT_EQ (info.format, SF_FORMAT_WAV | form.sndfileSubtype);
            EXPECT_EQ (info.channels, channels);
            EXPECT_EQ (info.samplerate, 44100);
            EXPECT_EQ (info.frames, frames);

            if (form.format == formatFloat)
            {
                std::vector<float> read (written.size());
                EXPECT_EQ (sf_readf_float (sf, read.data(), frames), frames);
                EXPECT_EQ (std::memcmp (read.data(), written.data(), read.size() * sizeof (float)), 0);
            }
            else
            {
                std::vector<int> read (written.size());
                EXPECT_EQ (sf_readf_int (sf, read.data(), frames), frames);
                for (std::size_t k = 0; k < written.size(); ++k)
                    ASSERT_EQ (read[k], predictedInt (written[k], form.bits)) << "sample " << k << " = " << written[k];
            }
            sf_close (sf);
        }
    }
}

TEST (WaveInterop, CommandLineToolsAcceptOurFiles)
{
    ASSERT_EQ (std::system ("command -v sndfile-info >/dev/null && command -v sox >/dev/null"), 0)
        << "needs sndfile-info (Debian package sndfile-programs) and sox";
    ScratchDir scratch;
    for (const Form& form : ourForms)
    {
        for (const int channels : { 1, 2, 8 })
        {
            SCOPED_TRACE (testing::Message() << form.name << ", " << channels << " channels");
            const std::string path = scratch.path ("tool.wav");
            const std::vector<float> written = testSignal (101, channels); // odd data size for 8 and 24 bits mono
            WaveNativeFileOut writer;
            writer.setSampleFormat (form.format);
            ASSERT_TRUE (writer.open (path.c_str(), 48000, form.bits, channels));
            ASSERT_EQ (writer.writeFloats (written.data(), 101), 101);
            ASSERT_TRUE (writer.close());

            const std::string info = runTool ("sndfile-info '" + path + "'");
            EXPECT_EQ (info.find ("rror"), std::string::npos) << info;
            EXPECT_NE (info.find ("Frames      : 101"), std::string::npos) << info;

            EXPECT_EQ (runTool ("sox --i -c '" + path + "'"), std::to_string (channels) + "\n");
            EXPECT_EQ (runTool ("sox --i -b '" + path + "'"), std::to_string (form.bits) + "\n");
            EXPECT_EQ (runTool ("sox --i -s '" + path + "'"), "101\n");
        }
    }
}

TEST (WaveInterop, WeReadEveryFileLibsndfileWrites)
{
    struct SndfileForm
    {
        const char* name;
        int format;
        bool withList;
    };
    const SndfileForm forms[] = {
        { "PCM U8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, false },
        { "PCM 16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false },
        { "PCM 24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false },
        { "PCM 32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, false },
        { "float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false },
        { "extensible PCM 16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, false },
        { "extensible PCM 24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, false },
        { "PCM 16 with LIST", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true },
        { "PCM 24 with LIST", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true },
    };

    ScratchDir scratch;
    const std::string path = scratch.path ("theirs.wav");
    const int frames = 777;
    for (const SndfileForm& form : forms)
    {
        for (const int channels : { 1, 2, 8 })
        {
            SCOPED_TRACE (testing::Message() << form.name << ", " << channels << " channels");
            const std::vector<float> signal = testSignal (frames, channels);
            SF_INFO info {};
            info.samplerate = 32000;
            info.channels = channels;
            info.format = form.format;
            SNDFILE* sf = sf_open (path.c_str(), SFM_WRITE, &info);
            ASSERT_NE (sf, nullptr) << sf_strerror (nullptr);
            if (form.withList)
                sf_set_string (sf, SF_STR_TITLE, "Quorvel interop");
            ASSERT_EQ (sf_writef_float (sf, signal.data(), frames), frames);
            sf_close (sf);

            // What libsndfile reads back is the reference.
            sf = sf_open (path.c_str(), SFM_READ, &info);
            ASSERT_NE (sf, nullptr);
            std::vector<int> theirInts (signal.size());
            std::vector<float> theirFloats (signal.size());
            ASSERT_EQ (sf_readf_int (sf, theirInts.data(), frames), frames);
            sf_seek (sf, 0, SEEK_SET);
            ASSERT_EQ (sf_readf_float (sf, theirFloats.data(), frames), frames);
            sf_close (sf);

            WaveNativeFileIn reader;
            ASSERT_TRUE (reader.open (path.c_str())) << reader.getErrorText();
            EXPECT_EQ (reader.getNumFrames(), frames);
            EXPECT_EQ (reader.getNumChannels(), channels);
            EXPECT_EQ (reader.getSampleRate(), 32000);

            const bool isFloat = (form.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
            if (isFloat)
            {
                std::vector<float> ours (signal.size());
                ASSERT_EQ (reader.readFloats (ours.data(), frames), frames);
                EXPECT_EQ (std::memcmp (ours.data(), theirFloats.data(), ours.size() * sizeof (float)), 0);
            }
            else
            {
                std::vector<int32_t> ours (signal.size());
                ASSERT_EQ (reader.readInts (ours.data(), frames), frames);
                EXPECT_EQ (ours, std::vector<int32_t> (theirInts.begin(), theirInts.end()));
            }

            if (form.withList)
            {
                char* data = nullptr;
                int length = 0;
                ASSERT_TRUE (reader.findChunk ("LIST", &data, &length)) << reader.getErrorText();
                EXPECT_NE (std::string (data, static_cast<std::size_t> (length)).find ("Quorvel interop"), std::string::npos);
                EXPECT_EQ (data[length], 0);
                hookedFree (data);
            }
        }
    }

    // Extensible float is not ours to read.
    SF_INFO info {};
    info.samplerate = 32000;
    info.channels = 2;
    info.format = SF_FORMAT_WAVEX | SF_FORMAT_FLOAT;
    SNDFILE* sf = sf_open (path.c_str(), SFM_WRITE, &info);
    ASSERT_NE (sf, nullptr);
    const float silence[4] = {};
    sf_writef_float (sf, silence, 2);
    sf_close (sf);
    WaveNativeFileIn reader;
    EXPECT_FALSE (reader.open (path.c_str()));
    EXPECT_STREQ (reader.getErrorText(), "unsupported WAVEFORMATEXTENSIBLE SubFormat");
}
