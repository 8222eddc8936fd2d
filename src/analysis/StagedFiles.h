#pragma once
// Files written as one set: each under a temporary name in its target's folder
// (".impulse.wav.Ab3xQz"), renamed into place only when every file of the set is complete.
// A failure before that removes the temporaries and nothing else, so a file that was there
// before is either left as it was or replaced by a complete file, never by a part of one.
//
// The renames of a set happen under an exclusive lock (flock) on each target folder, so two
// programs writing the same names at once leave the whole set of one of them. An existing
// file is kept under a hidden hard link while the set is renamed, and put back when a later
// rename of the set fails.
//
// Plain POSIX; nothing here throws. Messages are the system's own texts ("No space left on
// device", "Read-only file system") or say what is in the way.
#include <string>
#include <vector>

class StagedFiles
{
public:
    StagedFiles() = default;
    ~StagedFiles();   // whatever was not committed is discarded

    StagedFiles (const StagedFiles&) = delete;
    StagedFiles& operator= (const StagedFiles&) = delete;

    // Checks that target can be written and creates its empty temporary, for the caller to
    // write (by path). A target that exists and is neither a file nor a folder (a device such
    // as /dev/null) is written directly. False with the reason when it cannot be done.
    bool add (const std::string& target, std::string& temporary, std::string& reason);

    // Writes every temporary through to the disk, then renames the set into place. False
    // with the path that failed and the reason; nothing of the set is in place then.
    bool commit (std::string& failedPath, std::string& reason);

    // Removes the temporaries.
    void discard();

    bool empty() const { return entries.empty(); }

private:
    struct Entry
    {
        std::string target, temporary;
        bool direct = false;   // written in place: a device, not a file
    };
    std::vector<Entry> entries;
};

// Why target cannot be written, or empty: a folder in the way, a file made read-only, a
// folder that does not exist, a name too long. What only creating the file can tell (a
// read-only disk, a folder without write permission) is told by StagedFiles::add.
std::string writeProblem (const std::string& target);

// What tells a file from every other: its device and inode when it exists, else its absolute
// path with every link resolved. Two paths name the same file when their identities are equal.
std::string fileIdentity (const std::string& path);

bool sameFile (const std::string& a, const std::string& b);

// The folder of a path ("." for a bare name) and the part after its last '/'.
std::string folderOfPath (const std::string& path);

// The path from the root with every link resolved; for a file not there yet, its folder's
// resolved path and its name.
std::string absolutePath (const std::string& path);

// Whether the path names a folder (following links).
bool isFolder (const std::string& path);
bool isRegularFile (const std::string& path);   // a file (or a link to one) that exists
