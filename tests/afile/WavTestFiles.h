#pragma once
// Small helpers for the audio file tests: a scratch folder, whole-file reads and writes,
// and a builder for hand-made RIFF files (little-endian fields appended in order).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A fresh folder under the temp directory, removed with its files at the end.
class ScratchDir
{
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/quorvel-afile-XXXXXX";
        const char* made = mkdtemp (pattern);
        dir = made != nullptr ? made : "/tmp";
    }

    ~ScratchDir()
    {
        const std::string command = "rm -rf '" + dir + "'";
        if (std::system (command.c_str()) != 0) {}
    }

    std::string path (const std::string& name) const { return dir + "/" + name; }

    ScratchDir (const ScratchDir&) = delete;
    ScratchDir& operator= (const ScratchDir&) = delete;

private:
    std::string dir;
};

inline Bytes readFileBytes (const std::string& path)
{
    Bytes bytes;
    if (std::FILE* f = std::fopen (path.c_str(), "rb"))
    {
        uint8_t block[4096];
        for (std::size_t n; (n = std::fread (block, 1, sizeof (block), f)) > 0;)
            bytes.insert (bytes.end(), block, block + n);
        std::fclose (f);
    }
    return bytes;
}

inline bool writeFileBytes (const std::string& path, const Bytes& bytes)
{
    std::FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = bytes.empty() || std::fwrite (bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose (f) == 0 && ok;
}

inline uint32_t little32At (const Bytes& bytes, std::size_t offset)
{
    return static_cast<uint32_t> (bytes.at (offset)) | static_cast<uint32_t> (bytes.at (offset + 1)) << 8
         | static_cast<uint32_t> (bytes.at (offset + 2)) << 16 | static_cast<uint32_t> (bytes.at (offset + 3)) << 24;
}

inline uint16_t little16At (const Bytes& bytes, std::size_t offset)
{
    return static_cast<uint16_t> (bytes.at (offset) | bytes.at (offset + 1) << 8);
}

struct RiffBuilder
{
    Bytes bytes;

    RiffBuilder& tag (const char* fourChars)
    {
        bytes.insert (bytes.end(), fourChars, fourChars + 4);
        return *this;
    }
    RiffBuilder& u16 (uint16_t v)
    {
        bytes.push_back (static_cast<uint8_t> (v));
        bytes.push_back (static_cast<uint8_t> (v >> 8));
        return *this;
    }
    RiffBuilder& u32 (uint32_t v)
    {
        u16 (static_cast<uint16_t> (v));
        return u16 (static_cast<uint16_t> (v >> 16));
    }
    RiffBuilder& raw (const Bytes& more)
    {
        bytes.insert (bytes.end(), more.begin(), more.end());
        return *this;
    }
    RiffBuilder& zeros (std::size_t count)
    {
        bytes.insert (bytes.end(), count, 0);
        return *this;
    }

    // A 16-byte "fmt " chunk (block align and bytes per second filled in).
    RiffBuilder& fmt (uint16_t formatTag, uint16_t channels, uint32_t rate, uint16_t bits)
    {
        const auto align = static_cast<uint16_t> (channels * ((bits + 7) / 8));
        return tag ("fmt ").u32 (16).u16 (formatTag).u16 (channels).u32 (rate).u32 (align * rate).u16 (align).u16 (bits);
    }

    // RIFF header for the body built so far; riffSize defaults to the true size.
    Bytes wave (int64_t riffSize = -1) const
    {
        RiffBuilder whole;
        whole.tag ("RIFF").u32 (static_cast<uint32_t> (riffSize >= 0 ? riffSize : static_cast<int64_t> (bytes.size()) + 4)).tag ("WAVE");
        return whole.raw (bytes).bytes;
    }
};
