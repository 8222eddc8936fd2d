#pragma once
// RIFF WAVE reader: integer PCM of 8, 16, 24 or 32 bits, 32-bit IEEE float or extensible
// PCM, from 1 channel to as many as a frame of the transfer buffer holds (512 of 32 bits, the
// same limit as the writer's), at a sample rate of 1 to 2^31 - 1 Hz, delivered as interleaved
// floats, 16-bit or 32-bit integers or raw bytes. Reads seekable files and unseekable streams; any other chunk can be fetched whole.
#include "afile/AFile.h"
#include "afile/ChunkFile.h"

class WaveNativeFileIn : public AFileIn
{
public:
    WaveNativeFileIn() = default;
    ~WaveNativeFileIn() override;

    bool open (const char* path) override;
    // Reads from a stream that is already open (an in-memory one from fmemopen, say); the
    // reader owns it from here on and closes it, also when the open fails.
    bool openStream (std::FILE* stream);
    int getNumFrames() override { return numFrames; }
    int getNumChannels() override { return numChannels; }
    int getBitsPerSample() override { return bitsPerSample; }
    int getReservedValue() override { return 0; }
    int getBytesPerSample() override { return (bitsPerSample + 7) / 8; }
    int getBytesPerFrame() override { return bytesPerFrame; }
    int getSampleRate() override { return sampleRate; }
    bool findChunk (const char* id, char** data, int* length) override;
    int readBytes (void* dest, int length) override;
    int readShorts (int16_t* samples, int numFrames) override;
    int readInts (int32_t* samples, int numFrames) override;
    int readFloats (float* samples, int numFrames) override;
    bool seek (int frame, int whence) override;
    int getPosition() override { return position; }
    bool close() override;

private:
    ChunkFile* file = nullptr;
    int32_t numChannels = 0;
    int32_t bitsPerSample = 0;
    int32_t bytesPerSample = 0;
    int32_t bytesPerFrame = 0;
    int32_t sampleRate = 0;
    int32_t numFrames = 0;
    int32_t position = 0;
    int16_t formatTag = 0;

    bool fail (const char* text);
    bool fail (int code);   // an AFileError, with its text
    int failRead (const char* text);
    void discardFile();
    bool openFile (ChunkFile* opened, int error);
    bool parse();
    bool readFormatChunk (const ChunkInfo& chunk);
    template <typename Sample, typename ConvertBlock>
    int readConverted (Sample* samples, int numFrames, ConvertBlock convertBlock);
};
