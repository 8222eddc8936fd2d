#pragma once
// What the console program's tests share: running the built program in a folder as a user
// would (its output and status kept), temporary folders, and WAV files read with libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// ---- running the program ------------------------------------------------------------------
struct Run
{
    int status = -1;
    std::string out, err;
};

inline std::string quoted (const std::string& text)
{
    std::string q = "'";
    for (const char c : text)
        q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
    return q + "'";
}

inline std::string readText (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

inline Run runQuorvel (const fs::path& folder, const std::vector<std::string>& arguments)
{
    std::string line = "cd " + quoted (folder.string()) + " && " + quoted (QUORVEL_CONSOLE_PROGRAM);
    for (const auto& argument : arguments)
        line += " " + quoted (argument);
    line += " >" + quoted ((folder / ".out").string()) + " 2>" + quoted ((folder / ".err").string());

    Run run;
    const int raw = std::system (line.c_str());
    run.status = WIFEXITED (raw) ? WEXITSTATUS (raw) : -1;
    run.out = readText (folder / ".out");
    run.err = readText (folder / ".err");
    fs::remove (folder / ".out");
    fs::remove (folder / ".err");
    return run;
}

inline std::vector<std::string> filesIn (const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator (folder))
        names.push_back (entry.path().filename().string());
    std::sort (names.begin(), names.end());
    return names;
}

struct TempFolder
{
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quorvel-console-XXXXXX").string();
        path = mkdtemp (pattern.data());
    }
    ~TempFolder() { fs::remove_all (path); }
};

// ---- WAV files through libsndfile ----------------------------------------------------------
struct Audio
{
    int rate = 0, channels = 0, frames = 0;
    std::vector<double> samples;   // interleaved, full scale 1
    // 0 outside the file (a missing file reads as empty), so that a wrong name fails the check.
    double at (int frame, int channel) const
    {
        return frame < frames && channel < channels ? samples[static_cast<size_t> (frame * channels + channel)] : 0.0;
    }
};

inline Audio readAudio (const fs::path& path)
{
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    Audio audio;
    if (file == nullptr)
        return audio;
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.frames = static_cast<int> (info.frames);
    audio.samples.resize (static_cast<size_t> (info.frames * info.channels));
    sf_readf_double (file, audio.samples.data(), info.frames);
    sf_close (file);
    return audio;
}
