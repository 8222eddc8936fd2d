/*
 * Starts the built program as a child process and lets a test act while it runs. Program spawns it
 * in its constructor; the test may then signal it, wait polls for its end, and out and err read
 * the files its output goes to. A child that has not been waited for to its end is killed by the
 * destructor, so a Program must be destroyed before the TempFolder it runs in. The remaining
 * functions read WAV files into interleaved samples, giving an empty result when a file does not
 * open.
 */
#pragma once
// quorvel measure run as a user runs it, for the tests through audio devices: the built program
// started in a folder with its output in files there, signals sent to it, and the files it
// writes read back with libsndfile.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
extern char** environ;

namespace measure_program
{
struct TempFolder
{
    fs::path path;
    TempFolder()
    {
        std::string pattern = (fs::temp_directory_path() / "quorvel-measure-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, hence the writable string.
        path = mkdtemp (pattern.data());
    }
    ~TempFolder() { fs::remove_all (path); }
};

inline std::string readText (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// The program, started in folder with its output in files there.
class Program
{
public:
    Program (const fs::path& folderToUse, const std::vector<std::string>& arguments) : folder (folderToUse)
    {
        std::vector<std::string> all { QUORVEL_CONSOLE_PROGRAM };
        all.insert (all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        // The pointers refer into all, which must stay unchanged until posix_spawn has returned.
        for (auto& argument : all)
            argv.push_back (argument.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // The child opens these files itself, after the folder change below, so folder should be
        // an absolute path.
        posix_spawn_file_actions_addopen (&actions, 1, (folder / ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, (folder / ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child inherits the current folder of this process, which is changed around the spawn
        // and put back. The change is process-wide: other threads using relative paths meanwhile
        // would be affected.
        const auto previous = fs::current_path();
        fs::current_path (folder);
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        fs::current_path (previous);
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Program()
    {
        if (pid > 0 && status == -2)
        {
            // The waitpid after the kill collects the child, which would otherwise remain as a
            // zombie.
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    // The exit status, or -1 when the program has not ended within the time (it is then killed).
    int wait (std::chrono::milliseconds limit)
    {
        // After a timeout status is still -2, so wait can be called again; the killing is left to
        // the destructor.
        const auto end = std::chrono::steady_clock::now() + limit;
        while (status == -2 && pid > 0)
        {
            int raw = 0;
            if (waitpid (pid, &raw, WNOHANG) == pid)
                status = WIFEXITED (raw) ? WEXITSTATUS (raw) : 128 + WTERMSIG (raw);
            else if (std::chrono::steady_clock::now() > end)
                return -1;
            else
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return status;
    }

    void interrupt (int signal = SIGINT) const { kill (pid, signal); }
    // Read anew at each call, so during a run this is what has been written so far.
    std::string out() const { return readText (folder / ".out"); }
    std::string err() const { return readText (folder / ".err"); }

private:
    fs::path folder;
    pid_t pid = -1;
    // -2 until wait has collected the child.
    int status = -2;
};

struct Audio
{
    int channels = 0, frames = 0;
    std::vector<float> samples;
    float at (int frame, int channel) const
    {
        return frame < frames && channel < channels ? samples[static_cast<size_t> (frame * channels + channel)] : 0.0f;
    }
    int peakIndex (int channel) const
    {
        int best = 0;
        // The strict comparison keeps the first of equal peaks; an empty or silent channel gives
        // 0.
        for (int k = 0; k < frames; ++k)
            if (std::fabs (at (k, channel)) > std::fabs (at (best, channel)))
                best = k;
        return best;
    }
};

inline Audio readAudio (const fs::path& path)
{
    SF_INFO info {};
    Audio audio;
    if (SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info))
    {
        audio.channels = info.channels;
        audio.frames = static_cast<int> (info.frames);
        audio.samples.resize (static_cast<size_t> (info.frames * info.channels));
        sf_readf_float (file, audio.samples.data(), info.frames);
        sf_close (file);
    }
    return audio;
}

// The kept recording, exactly: 16-bit frames.
inline std::vector<int16_t> readFrames (const fs::path& path, int& channels)
{
    SF_INFO info {};
    std::vector<int16_t> frames;
    if (SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info))
    {
        // Set only when the file opens; otherwise the caller's value stays.
        channels = info.channels;
        frames.resize (static_cast<size_t> (info.frames * info.channels));
        sf_readf_short (file, frames.data(), info.frames);
        sf_close (file);
    }
    return frames;
}
} // namespace measure_program
