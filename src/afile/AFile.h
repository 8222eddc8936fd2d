#pragma once
// The audio file library's two abstract classes: AFileOut for writers and AFileIn for
// readers, the state they share, and the numeric error codes of the chunked file layer
// with their texts.
//
// Nothing here throws. Operations return false or -1 and keep the text of the last
// failure in errorText, which the caller reads with getErrorText, and its AFileError in
// errorCode (getErrorCode; 0 when the failure is the class's own and has only its text,
// such as a format the reader refuses). Objects and their
// transfer buffers come from hookedAlloc: a `new` of a file class gives nullptr when
// memory runs out, and an object whose transfer buffer could not be allocated starts
// with the error text "Out of memory" (code outOfMemory) and refuses to open.
#include <cstddef>
#include <cstdint>

// File-type codes. WAV is the only type with classes.
constexpr int fileTypeWav = 1;

// Sample formats for AFileOut::setSampleFormat.
constexpr int formatPcm = 0;
constexpr int formatFloat = 1;

// Failure codes of the chunked file layer (0 is success).
enum AFileError : int
{
    fileNotFound = 33,
    outOfMemory = 34,
    cantOpen = 35,
    cantClose = 36,
    cantRead = 37,
    cantWrite = 38,
    cantSeek = 39,
    cantExpandFile = 40,
    chunkNotFound = 41,
    unbuffered = 42,
    pathNotFound = 43,
    accessDenied = 44,
    sharingViolation = 45,
    networkError = 46,
    tooManyFilesOpen = 47,
    invalidFile = 48
};

// Text of a code; anything outside 33..48 (0 included) is "Unknown WAV error".
const char* afileErrorText (int code);

constexpr int afileErrorTextSize = 128;
constexpr int afileTransferBufferSize = 2048;

class AFileOut
{
public:
    AFileOut();
    virtual ~AFileOut();

    AFileOut (const AFileOut&) = delete;
    AFileOut& operator= (const AFileOut&) = delete;

    // File objects live in hookedAlloc memory; nullptr when it runs out.
    static void* operator new (std::size_t numBytes) noexcept;
    static void operator delete (void* block) noexcept;

    virtual bool isOpen();
    virtual int getFileType();
    // A text of the class's own: the code goes back to 0.
    virtual void setErrorText (const char* text);
    virtual const char* getErrorText();
    // The AFileError of the last failure, 0 when it has only a text.
    int getErrorCode() const { return errorCode; }
    virtual int getNumChannels() = 0;
    virtual int getBitsPerSample() = 0;
    virtual int getBytesPerSample() = 0;
    virtual int getReservedValue() = 0;
    virtual int getBytesPerFrame() = 0;
    virtual int getSampleRate() = 0;
    virtual void noOpHook (int);
    virtual void setStreaming (bool shouldStream);
    // id: four characters; data: length bytes, not copied, read by open.
    virtual bool addCustomChunk (const char* id, const void* data, int length);
    // path goes unchanged to fopen; "-" and "stdout" with streaming write to standard output.
    virtual bool open (const char* path, int sampleRate, int bitsPerSample, int numChannels) = 0;
    virtual bool setSampleFormat (int format) = 0;
    virtual int writeBytes (const void* data, int length) = 0;
    // Interleaved frames in, frames written (or -1) out.
    virtual int writeShorts (const int16_t* samples, int numFrames) = 0;
    virtual int writeInts (const int32_t* samples, int numFrames) = 0;
    virtual int writeFloats (const float* samples, int numFrames) = 0;
    virtual bool close() = 0;

protected:
    int32_t fileType = fileTypeWav;
    bool opened = false;
    uint8_t* buffer = nullptr;
    int32_t bufferSize = 0;
    bool streaming = false;
    bool hasCustomChunk = false;
    char customChunkId[4] = {};
    const uint8_t* customChunkData = nullptr;
    int32_t customChunkLength = 0;
    char errorText[afileErrorTextSize] = {};
    int32_t errorCode = 0;

    // The failure of that code, with its text.
    void setError (int code);
};

class AFileIn
{
public:
    AFileIn();
    virtual ~AFileIn();

    AFileIn (const AFileIn&) = delete;
    AFileIn& operator= (const AFileIn&) = delete;

    static void* operator new (std::size_t numBytes) noexcept;
    static void operator delete (void* block) noexcept;

    virtual bool isOpen();
    virtual int getFileType();
    // A text of the class's own: the code goes back to 0.
    virtual void setErrorText (const char* text);
    virtual const char* getErrorText();
    // The AFileError of the last failure, 0 when it has only a text.
    int getErrorCode() const { return errorCode; }
    virtual void noOpHook (int, int, int);
    virtual void setStreaming (bool shouldStream);
    virtual bool open (const char* path) = 0;
    virtual int getNumFrames() = 0;
    virtual int getNumChannels() = 0;
    virtual int getBitsPerSample() = 0;
    virtual int getReservedValue() = 0;
    virtual int getBytesPerSample() = 0;
    virtual int getBytesPerFrame() = 0;
    virtual int getSampleRate() = 0;
    // On success *data is a hookedAlloc block of *length + 1 bytes (the chunk, then a 0)
    // that the caller releases with hookedFree.
    virtual bool findChunk (const char* id, char** data, int* length);
    virtual int readBytes (void* dest, int length) = 0;
    // Interleaved frames out; frames delivered, 0 at the end of the data, or -1.
    virtual int readShorts (int16_t* samples, int numFrames) = 0;
    virtual int readInts (int32_t* samples, int numFrames) = 0;
    virtual int readFloats (float* samples, int numFrames) = 0;
    // whence 0: from the start, 1: from the current position, 2: back from the end.
    virtual bool seek (int frame, int whence) = 0;
    virtual int getPosition() = 0;
    virtual bool close() = 0;

protected:
    int32_t fileType = fileTypeWav;
    bool opened = false;
    int32_t dataSize = 0;
    int32_t dataOffset = 0;
    uint8_t* buffer = nullptr;
    int32_t bufferSize = 0;
    bool streaming = false;
    char errorText[afileErrorTextSize] = {};
    int32_t errorCode = 0;

    // The failure of that code, with its text.
    void setError (int code);
};

class WaveNativeFileOut;

// A new WAV writer in its initial state, owned by the caller; nullptr when memory runs out.
WaveNativeFileOut* createWaveNativeFileOut();
