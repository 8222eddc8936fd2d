// File names of the three output organisations.
#include "analysis/OutputNaming.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace
{
// The buffer starts at 4096 bytes and doubles after each failed getcwd, whatever the reason for
// the failure. Eight doublings reach 1 MiB (4096 x 256); a failure at that size ends the loop with
// ".", which still resolves to the working directory.
std::string currentDirectory()
{
    std::vector<char> text (4096);

    while (getcwd (text.data(), text.size()) == nullptr)
    {
        if (text.size() >= (1u << 20))
            return ".";
        text.resize (text.size() * 2);
    }
    return text.data();
}

bool isDirectory (const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat info {};
    return ! path.empty() && stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
}

std::string withoutTrailingSeparators (std::string path)
{
    // Stopping at one character keeps the root "/" from becoming an empty path.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// A name typed with separators reaches into sub-folders; a name starting with '/' is a
// path of its own.
std::string childOf (const std::string& folder, const std::string& name)
{
    if (! name.empty() && name.front() == '/')
        return name;
    // The root already ends in the separator; without this case the result would be "//name".
    if (folder == "/")
        return folder + name;
    return folder + "/" + name;
}
}

const char* fileExtension (int formatIndex)
{
    return formatIndex == 0 ? "txt" : "wav";
}

std::string outputDirectory (const std::string& dirText)
{
    if (dirText.empty())
        return currentDirectory();

    // With the trailing separators gone, childOf can add its own: "out//" under "/home" gives
    // "/home/out", and a file in it "/home/out/name".
    const auto folder = withoutTrailingSeparators (dirText.front() == '/' ? dirText
                                                                          : childOf (currentDirectory(), dirText));
    return isDirectory (folder) ? folder : currentDirectory();
}

std::string channelTag (int channel, int count)
{
    // A single channel 0 is "L" too; from three channels on, the tags are the zero-based numbers.
    if (count <= 2 && (channel == 0 || channel == 1))
        return channel == 0 ? "L" : "R";
    return std::to_string (channel);
}

std::string makeSingleFile (const std::string& dirText, const std::string& fileText,
                            const std::string& extension)
{
    // A fileText that starts with '/' overrides the folder, because childOf then returns it alone.
    return childOf (outputDirectory (dirText), fileText + "." + extension);
}

std::string makePerOutputFile (const std::string& dirText, const std::string& fileText,
                               int output, int numOutputs, const std::string& extension)
{
    return childOf (outputDirectory (dirText),
                    fileText + "_" + channelTag (output, numOutputs) + "." + extension);
}

std::string makePerResponseFile (const std::string& dirText, const std::string& fileText,
                                 int output, int numOutputs, int input, int numInputs,
                                 const std::string& extension)
{
    // Two numbers run together would be ambiguous: output 1 with input 12 and output 11 with input
    // 2 would both give "112". A letter beside a number needs no separator, as in "3L".
    const char* separator = numOutputs > 2 && numInputs > 2 ? "_" : "";
    return childOf (outputDirectory (dirText),
                    fileText + "_" + channelTag (output, numOutputs) + separator
                        + channelTag (input, numInputs) + "." + extension);
}

std::string fileNameOf (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    // A path that ends in '/' gives an empty name, which withDefaultExtension relies on.
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

std::string responsePathName (int output, int numOutputs, int input, int numInputs)
{
    return channelTag (output, numOutputs) + " \xe2\x86\x92 " + channelTag (input, numInputs);
}

std::string companionFile (const std::string& path, const std::string& suffix)
{
    const auto slash = path.find_last_of ('/');
    const auto dot = path.find_last_of ('.');
    // A dot before the last '/' belongs to a folder: "a.b/impulse" has no extension, so the suffix
    // goes at the very end.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return hasExtension ? path.substr (0, dot) + suffix + path.substr (dot) : path + suffix;
}

std::string withDefaultExtension (const std::string& path, const std::string& extension)
{
    const auto name = fileNameOf (path);
    if (name.empty())
        return path;
    // A leading dot begins a hidden file's name, not an extension; a trailing one is an
    // extension left empty, which gets the format's.
    const auto dot = name.find_last_of ('.');
    // Only the name is searched, so dots in folder names don't count; ".plot" becomes ".plot.png".
    if (dot == std::string::npos || dot == 0)
        return path + "." + extension;
    if (dot + 1 == name.size())
        return path + extension;
    return path;
}
