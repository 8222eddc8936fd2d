// Writes small WAV files into a folder, as seeds for the fuzz target of the reader: every
// form of our writer (also streamed and with a custom chunk) and the forms libsndfile writes.
#include "afile/WaveNativeFileOut.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
std::vector<float> signal (int frames, int channels)
{
    std::vector<float> samples (static_cast<std::size_t> (frames * channels));
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = 1.1f * std::sin (0.3f * static_cast<float> (k));
    return samples;
}

bool writeOurs (const std::string& path, int bits, int format, int channels, bool streaming, bool custom)
{
    const int frames = 13;
    const std::vector<float> samples = signal (frames, channels);
    WaveNativeFileOut writer;
    writer.setSampleFormat (format);
    writer.setStreaming (streaming);
    if (custom)
        writer.addCustomChunk ("LIST", "INFOabc", 7);
    return writer.open (path.c_str(), 44100, bits, channels) && writer.writeFloats (samples.data(), frames) == frames
        && writer.close();
}

bool writeTheirs (const std::string& path, int format, int channels, bool withList)
{
    const int frames = 11;
    const std::vector<float> samples = signal (frames, channels);
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* sf = sf_open (path.c_str(), SFM_WRITE, &info);
    if (sf == nullptr)
        return false;
    if (withList)
        sf_set_string (sf, SF_STR_TITLE, "seed");
    const bool ok = sf_writef_float (sf, samples.data(), frames) == frames;
    return sf_close (sf) == 0 && ok;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: make_wav_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    int failures = 0;

    struct OurForm { const char* name; int bits, format; };
    const OurForm ourForms[] = { { "u8", 8, formatPcm }, { "s16", 16, formatPcm }, { "s24", 24, formatPcm },
                                 { "s32", 32, formatPcm }, { "f32", 32, formatFloat } };
    for (const OurForm& form : ourForms)
        for (const int channels : { 1, 2, 8 })
        {
            const std::string stem = folder + "/ours-" + form.name + "-" + std::to_string (channels) + "ch";
            failures += ! writeOurs (stem + ".wav", form.bits, form.format, channels, false, false);
            failures += ! writeOurs (stem + "-stream.wav", form.bits, form.format, channels, true, false);
        }
    failures += ! writeOurs (folder + "/ours-s16-custom.wav", 16, formatPcm, 2, false, true);

    struct TheirForm { const char* name; int format; };
    const TheirForm theirForms[] = {
        { "u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8 },       { "s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "s24", SF_FORMAT_WAV | SF_FORMAT_PCM_24 },      { "s32", SF_FORMAT_WAV | SF_FORMAT_PCM_32 },
        { "f32", SF_FORMAT_WAV | SF_FORMAT_FLOAT },       { "x16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16 },
        { "x24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24 },    { "xf32", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT },
    };
    for (const TheirForm& form : theirForms)
        for (const int channels : { 1, 2 })
            for (const bool withList : { false, true })
                failures += ! writeTheirs (folder + "/sndfile-" + form.name + "-" + std::to_string (channels) + "ch"
                                               + (withList ? "-list" : "") + ".wav",
                                           form.format, channels, withList);

    if (failures != 0)
        std::fprintf (stderr, "make_wav_seeds: %d files not written\n", failures);
    return failures == 0 ? 0 : 1;
}
