// Shared state of the file classes and the error-code texts.
#include "afile/AFile.h"

#include "common/HookedAlloc.h"

#include <cstring>

const char* afileErrorText (int code)
{
    switch (code)
    {
        case fileNotFound:     return "File not found";
        case outOfMemory:      return "Out of memory";
        case cantOpen:         return "Can't open";
        case cantClose:        return "Can't close";
        case cantRead:         return "Can't read";
        case cantWrite:        return "Can't write";
        case cantSeek:         return "Can't seek";
        case cantExpandFile:   return "Can't expand file";
        case chunkNotFound:    return "Chunk not found";
        case unbuffered:       return "Unbuffered";
        case pathNotFound:     return "Path not found";
        case accessDenied:     return "Access denied";
        case sharingViolation: return "Sharing violation";
        case networkError:     return "Network error";
        case tooManyFilesOpen: return "Too many files open";
        case invalidFile:      return "invalid file";
        default:               return "Unknown WAV error";
    }
}

// Both file classes keep their last error as a text and a code (0 for a text of their own).
static void storeError (char* errorText, int& errorCode, const char* text, int code)
{
    if (text == nullptr)
        text = "";
    std::strncpy (errorText, text, afileErrorTextSize - 1);
    errorText[afileErrorTextSize - 1] = 0;
    errorCode = code;
}

// --- AFileOut -------------------------------------------------------------------------------

// Without a transfer buffer the object starts with the error text "Out of memory" and
// refuses to open; a new object otherwise has an empty error text.
AFileOut::AFileOut()
{
    buffer = static_cast<uint8_t*> (hookedAlloc (afileTransferBufferSize));
    bufferSize = buffer != nullptr ? afileTransferBufferSize : 0;
    if (buffer == nullptr)
        setError (outOfMemory);
}

AFileOut::~AFileOut() { hookedFree (buffer); }

void* AFileOut::operator new (std::size_t numBytes) noexcept { return hookedAlloc (numBytes); }
void AFileOut::operator delete (void* block) noexcept { hookedFree (block); }

bool AFileOut::isOpen() { return opened; }
int AFileOut::getFileType() { return fileType; }
void AFileOut::setErrorText (const char* text) { storeError (errorText, errorCode, text, 0); }
void AFileOut::setError (int code) { storeError (errorText, errorCode, afileErrorText (code), code); }

const char* AFileOut::getErrorText() { return errorText; }
void AFileOut::noOpHook (int) {}
void AFileOut::setStreaming (bool shouldStream) { streaming = shouldStream; }

bool AFileOut::addCustomChunk (const char* id, const void* data, int length)
{
    if (hasCustomChunk)
    {
        setErrorText ("only one custom chunk supported");
        return false;
    }

    std::memcpy (customChunkId, id, 4);
    customChunkData = static_cast<const uint8_t*> (data);
    customChunkLength = length;
    hasCustomChunk = true;
    setErrorText ("not implemented");
    return false;
}

// --- AFileIn --------------------------------------------------------------------------------

AFileIn::AFileIn()
{
    // At least one frame of 8 channels x 4 bytes fits.
    buffer = static_cast<uint8_t*> (hookedAlloc (afileTransferBufferSize));
    bufferSize = buffer != nullptr ? afileTransferBufferSize : 0;
    if (buffer == nullptr)
        setError (outOfMemory);
}

AFileIn::~AFileIn() { hookedFree (buffer); }

void* AFileIn::operator new (std::size_t numBytes) noexcept { return hookedAlloc (numBytes); }
void AFileIn::operator delete (void* block) noexcept { hookedFree (block); }

bool AFileIn::isOpen() { return opened; }
int AFileIn::getFileType() { return fileType; }
void AFileIn::setErrorText (const char* text) { storeError (errorText, errorCode, text, 0); }
void AFileIn::setError (int code) { storeError (errorText, errorCode, afileErrorText (code), code); }

const char* AFileIn::getErrorText() { return errorText; }
void AFileIn::noOpHook (int, int, int) {}
void AFileIn::setStreaming (bool shouldStream) { streaming = shouldStream; }

bool AFileIn::findChunk (const char*, char** data, int* length)
{
    if (data != nullptr)
        *data = nullptr;
    if (length != nullptr)
        *length = 0;
    setErrorText ("not implemented");
    return false;
}
