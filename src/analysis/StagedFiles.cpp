// Temporaries beside their targets, renamed into place as one set.
#include "analysis/StagedFiles.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string nameOfPath (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

std::string systemText (int code) { return code != 0 ? std::strerror (code) : "unknown failure"; }

// Letters for the temporary names: unpredictable enough that two programs (or two sets of one
// program) never pick the same name twice in a row; O_EXCL settles the rare collision.
uint64_t nextRandom()
{
    static std::atomic<uint64_t> counter { 0 };
    timespec now {};
    clock_gettime (CLOCK_REALTIME, &now);
    uint64_t x = static_cast<uint64_t> (now.tv_nsec) ^ (static_cast<uint64_t> (now.tv_sec) << 30)
                 ^ (static_cast<uint64_t> (getpid()) << 44) ^ (counter.fetch_add (1) * 0x9E3779B97F4A7C15ull);
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// ".NAME.XXXXXX" in the folder of target; NAME is shortened so that the whole stays a legal name.
std::string hiddenNameBeside (const std::string& target)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const auto slash = target.rfind ('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr (0, slash + 1);
    auto name = nameOfPath (target);
    name.resize (std::min<std::size_t> (name.size(), NAME_MAX - 8));

    auto bits = nextRandom();
    std::string tag (6, 'x');
    for (auto& c : tag)
    {
        c = letters[bits % (sizeof (letters) - 1)];
        bits /= sizeof (letters) - 1;
    }
    return folder + "." + name + "." + tag;
}

// The path a write to target reaches: through a link to the file it points at.
std::string followedLink (const std::string& target)
{
    struct stat info {};
    if (lstat (target.c_str(), &info) != 0 || ! S_ISLNK (info.st_mode))
        return target;
    char* resolved = realpath (target.c_str(), nullptr);
    if (resolved == nullptr)
        return target;
    std::string path (resolved);
    std::free (resolved);
    return path;
}

bool syncPath (const std::string& path, int flags, int& code)
{
    const int fd = open (path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
    {
        code = errno;
        return false;
    }
    const bool synced = fsync (fd) == 0;
    code = synced ? 0 : errno;
    return close (fd) == 0 && synced;
}

// Exclusive locks on the target folders, held while a set is renamed.
struct FolderLocks
{
    std::vector<int> fds;

    explicit FolderLocks (std::vector<std::string> folders)
    {
        std::sort (folders.begin(), folders.end());   // one order for every program: no deadlock
        folders.erase (std::unique (folders.begin(), folders.end()), folders.end());
        for (const auto& folder : folders)
        {
            const int fd = open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
                continue;
            while (flock (fd, LOCK_EX) != 0 && errno == EINTR) {}
            fds.push_back (fd);
        }
    }
    ~FolderLocks()
    {
        for (const int fd : fds)
            close (fd);   // releases the lock
    }

    FolderLocks (const FolderLocks&) = delete;
    FolderLocks& operator= (const FolderLocks&) = delete;
};

} // namespace

std::string absolutePath (const std::string& path)
{
    if (char* resolved = realpath (path.c_str(), nullptr))
    {
        std::string text (resolved);
        std::free (resolved);
        return text;
    }
    // Not there yet: its folder resolved, then its name.
    const auto folder = folderOfPath (path);
    if (char* resolved = realpath (folder.c_str(), nullptr))
    {
        std::string text (resolved);
        std::free (resolved);
        return text + (text == "/" ? "" : "/") + nameOfPath (path);
    }
    return path;
}

std::string folderOfPath (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? std::string (".") : slash == 0 ? std::string ("/") : path.substr (0, slash);
}

bool isFolder (const std::string& path)
{
    struct stat info {};
    return stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

bool isRegularFile (const std::string& path)
{
    struct stat info {};
    return stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
}

std::string writeProblem (const std::string& target)
{
    const auto name = nameOfPath (target);
    if (name.empty())
        return "no file name";
    if (name.size() > NAME_MAX)
        return systemText (ENAMETOOLONG);

    struct stat info {};
    if (stat (target.c_str(), &info) == 0)
    {
        if (S_ISDIR (info.st_mode))
            return "a folder of that name is in the way";
        // A file its owner made read-only is kept, even from a program that could replace it.
        if (S_ISREG (info.st_mode) && ((info.st_mode & 0222) == 0 || access (target.c_str(), W_OK) != 0))
            return "the file is read-only";
        return {};
    }
    if (errno != ENOENT)
        return systemText (errno);

    if (stat (folderOfPath (target).c_str(), &info) != 0)
        return errno == ENOENT ? std::string ("no such folder") : systemText (errno);
    if (! S_ISDIR (info.st_mode))
        return systemText (ENOTDIR);
    return {};
}

std::string fileIdentity (const std::string& path)
{
    struct stat info {};
    if (stat (path.c_str(), &info) == 0)
        return "inode " + std::to_string (info.st_dev) + ":" + std::to_string (info.st_ino);
    return "path " + absolutePath (path);
}

bool sameFile (const std::string& a, const std::string& b) { return fileIdentity (a) == fileIdentity (b); }

StagedFiles::~StagedFiles() { discard(); }

bool StagedFiles::add (const std::string& requested, std::string& temporary, std::string& reason)
{
    const auto target = followedLink (requested);
    if (auto problem = writeProblem (target); ! problem.empty())
    {
        reason = problem;
        return false;
    }
    for (const auto& entry : entries)
        if (entry.target == target)   // the names of a set are made, not typed: the text is enough
        {
            reason = "written twice in one set";
            return false;
        }

    struct stat existing {};
    const bool exists = stat (target.c_str(), &existing) == 0;
    if (exists && ! S_ISREG (existing.st_mode))
    {
        entries.push_back ({ target, target, true });
        temporary = target;
        return true;
    }

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = hiddenNameBeside (target);
        // 0666 less the umask, as the file would have had when written directly.
        const int fd = open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            reason = systemText (errno);
            return false;
        }
        // A file that is replaced keeps its permissions.
        if (exists)
            (void) fchmod (fd, existing.st_mode & 07777);
        close (fd);
        entries.push_back ({ target, candidate, false });
        temporary = candidate;
        return true;
    }
    reason = systemText (EEXIST);
    return false;
}

bool StagedFiles::commit (std::string& failedPath, std::string& reason)
{
    int code = 0;
    for (const auto& entry : entries)
        if (! entry.direct && ! syncPath (entry.temporary, O_RDONLY, code))
        {
            failedPath = entry.target;
            reason = systemText (code);
            discard();
            return false;
        }

    std::vector<std::string> folders;
    for (const auto& entry : entries)
        folders.push_back (folderOfPath (entry.target));
    const FolderLocks locks (folders);

    // What each target was: kept under a hidden link until the whole set is in place.
    std::vector<std::string> kept (entries.size());
    std::size_t renamed = 0;
    bool failed = false;

    for (; renamed < entries.size(); ++renamed)
    {
        const auto& entry = entries[renamed];
        if (entry.direct)
            continue;

        // Checked again: another program may have put something in the way since.
        if (auto problem = writeProblem (entry.target); ! problem.empty())
        {
            failedPath = entry.target;
            reason = problem;
            failed = true;
            break;
        }

        struct stat existing {};
        if (lstat (entry.target.c_str(), &existing) == 0 && S_ISREG (existing.st_mode))
            for (int attempt = 0; attempt < 100; ++attempt)
            {
                const auto candidate = hiddenNameBeside (entry.target);
                if (link (entry.target.c_str(), candidate.c_str()) == 0)
                {
                    kept[renamed] = candidate;
                    break;
                }
                if (errno != EEXIST)
                    break;   // a file system without hard links: replaced without a way back
            }

        if (rename (entry.temporary.c_str(), entry.target.c_str()) != 0)
        {
            failedPath = entry.target;
            reason = errno == EISDIR ? std::string ("a folder of that name is in the way") : systemText (errno);
            if (! kept[renamed].empty())
                unlink (kept[renamed].c_str());
            kept[renamed].clear();
            failed = true;
            break;
        }
    }

    if (failed)
    {
        // The set's files that are in place go; what they replaced comes back.
        for (std::size_t k = 0; k < renamed; ++k)
        {
            if (entries[k].direct)
                continue;
            if (! kept[k].empty())
                rename (kept[k].c_str(), entries[k].target.c_str());
            else
                unlink (entries[k].target.c_str());
        }
        entries.erase (entries.begin(), entries.begin() + static_cast<std::ptrdiff_t> (renamed));
        discard();
        return false;
    }

    for (const auto& link : kept)
        if (! link.empty())
            unlink (link.c_str());
    // The new names reach the disk with their folders.
    std::sort (folders.begin(), folders.end());
    folders.erase (std::unique (folders.begin(), folders.end()), folders.end());
    for (const auto& folder : folders)
        syncPath (folder, O_RDONLY | O_DIRECTORY, code);
    entries.clear();
    return true;
}

void StagedFiles::discard()
{
    for (const auto& entry : entries)
        if (! entry.direct)
            unlink (entry.temporary.c_str());
    entries.clear();
}
