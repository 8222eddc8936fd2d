#pragma once
// RIFF WAVE writer: integer PCM of 1 to 4 bytes per sample or 32-bit IEEE float, from
// interleaved floats, 16-bit or 32-bit integers or raw bytes. The headers are written by
// open with sizes of 0 and completed by close (a streamed file keeps the zeros).
#include "afile/AFile.h"
#include "afile/ChunkFile.h"

class WaveNativeFileOut : public AFileOut
{
public:
    WaveNativeFileOut() = default;
    ~WaveNativeFileOut() override;

    int getNumChannels() override { return numChannels; }
    int getBitsPerSample() override { return bitsPerSample; }
    int getBytesPerSample() override { return bytesPerSample; }
    int getReservedValue() override { return 0; }
    int getBytesPerFrame() override { return bytesPerFrame; }
    int getSampleRate() override { return sampleRate; }

    bool addCustomChunk (const char* id, const void* data, int length) override;
    bool open (const char* path, int sampleRate, int bitsPerSample, int numChannels) override;
    bool setSampleFormat (int format) override;
    int writeBytes (const void* data, int length) override;
    int writeShorts (const int16_t* samples, int numFrames) override;
    int writeInts (const int32_t* samples, int numFrames) override;
    int writeFloats (const float* samples, int numFrames) override;
    bool close() override;

private:
    ChunkInfo riffChunk {};
    ChunkInfo currentChunk {};
    ChunkFile* file = nullptr;
    int32_t numChannels = 0;
    int32_t bitsPerSample = 0;
    int32_t bytesPerSample = 0;
    int32_t bytesPerFrame = 0;
    int32_t sampleRate = 0;
    int32_t sampleFormat = formatPcm;

    bool fail (const char* text);
    bool fail (int code);   // an AFileError, with its text
    int failWrite (const char* text);
    bool checkWritable();
    bool canCopyDirectly (int fileBytesPerSample, bool wantFloat) const;
    int writeDirect (const void* samples, int numFrames);
    template <typename Sample, typename ConvertBlock>
    int writeConverted (const Sample* samples, int numFrames, ConvertBlock convertBlock);
};
