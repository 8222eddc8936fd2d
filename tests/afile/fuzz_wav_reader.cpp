// libFuzzer target of the WAV reader: every input is written to a scratch file and opened
// seekable and as a stream, then read in every form, positioned and searched for chunks.
// Output arrays are sized exactly, so the sanitizers see any write past what was asked for.
#include "afile/WaveNativeFileIn.h"
#include "common/HookedAlloc.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::string scratchPath;

bool writeInput (const uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen (scratchPath.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = size == 0 || std::fwrite (data, 1, size, f) == size;
    return std::fclose (f) == 0 && ok;
}

// Frame counts for the reads, taken from the input so that they vary.
int readSize (const uint8_t* data, std::size_t size, std::size_t index)
{
    return size == 0 ? 1 : 1 + data[(index * 7919) % size] % 700;
}

template <typename Sample, typename Read>
void readAll (WaveNativeFileIn& reader, int framesPerCall, Read read)
{
    std::vector<Sample> samples (static_cast<std::size_t> (framesPerCall) * static_cast<std::size_t> (reader.getNumChannels()));
    for (int calls = 0; calls < 100000; ++calls)
        if (read (samples.data(), framesPerCall) <= 0)
            break;
}

void exerciseOpenReader (WaveNativeFileIn& reader, const uint8_t* data, std::size_t size)
{
    readAll<float> (reader, readSize (data, size, 1), [&] (float* s, int n) { return reader.readFloats (s, n); });
    reader.seek (readSize (data, size, 2), 0);
    readAll<int32_t> (reader, readSize (data, size, 3), [&] (int32_t* s, int n) { return reader.readInts (s, n); });
    reader.seek (readSize (data, size, 4), 2);
    readAll<int16_t> (reader, readSize (data, size, 5), [&] (int16_t* s, int n) { return reader.readShorts (s, n); });
    reader.seek (-readSize (data, size, 6), 1);
    reader.seek (INT_MIN, 2);
    reader.seek (INT_MAX, 1);
    reader.seek (0, 0);

    std::vector<uint8_t> bytes (static_cast<std::size_t> (readSize (data, size, 7)));
    reader.readBytes (bytes.data(), static_cast<int> (bytes.size()));

    for (const char* id : { "LIST", "fmt ", "data", "RIFF", "JUNK" })
    {
        char* chunk = nullptr;
        int length = 0;
        reader.findChunk (id, &chunk, &length);
        hookedFree (chunk);
    }
    readAll<float> (reader, 64, [&] (float* s, int n) { return reader.readFloats (s, n); });
    reader.getPosition();
    reader.close();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    char pattern[] = "/tmp/quorvel-fuzz-wav-XXXXXX";
    const int fd = mkstemp (pattern);
    if (fd < 0)
        std::abort();
    ::close (fd);
    scratchPath = pattern;
    std::atexit ([] { std::remove (scratchPath.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, std::size_t size)
{
    if (! writeInput (data, size))
        return 0;

    for (const bool streaming : { false, true })
    {
        WaveNativeFileIn reader;
        reader.setStreaming (streaming);
        if (reader.open (scratchPath.c_str()))
            exerciseOpenReader (reader, data, size);
        reader.getErrorText();
    }
    return 0;
}
