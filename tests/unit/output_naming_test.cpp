// Names of the output files in the three organisations, and the folder they go to.
#include "analysis/OutputNaming.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// Gives a test a real folder and removes it with all its contents at the end of the scope, so the
// next test in this process, which uses the same path, starts with an empty one. The process ID
// keeps runs at the same time apart.
struct ScratchFolder
{
    fs::path path = fs::temp_directory_path() / ("quorvel-naming-" + std::to_string (::getpid()));
    ScratchFolder() { fs::create_directories (path); }
    ~ScratchFolder() { fs::remove_all (path); }
};

struct NamingCase
{
    // namesOf takes any text other than the first two as one file per response.
    const char* organisation;   // "single", "output", "response"
    int outputs, inputs;
    std::vector<std::string> names;
};

// Inputs run fastest, so 3 outputs by 2 inputs give 0L, 0R, 1L and so on. The counts go along with
// each index because the tag depends on them: index 0 is L of two channels but 0 of three.
std::vector<std::string> namesOf (const NamingCase& c, const std::string& dir)
{
    std::vector<std::string> names;
    if (std::string (c.organisation) == "single")
        names.push_back (makeSingleFile (dir, "room", "wav"));
    else if (std::string (c.organisation) == "output")
        for (int o = 0; o < c.outputs; ++o)
            names.push_back (makePerOutputFile (dir, "room", o, c.outputs, "wav"));
    else
        for (int o = 0; o < c.outputs; ++o)
            for (int i = 0; i < c.inputs; ++i)
                names.push_back (makePerResponseFile (dir, "room", o, c.outputs, i, c.inputs, "wav"));
    return names;
}
}

TEST (OutputNaming, EveryOrganisationNamesItsFilesInOrder)
{
    ScratchFolder folder;
    const auto dir = folder.path.string();

    // Outputs and inputs choose letters or numbers separately: 2 by 4 starts with L0, 4 by 1 with
    // 0L. An underscore parts the two tags only where both are numbers, as in 0_1. With one file
    // per output the number of inputs has no effect on the name.
    const std::vector<NamingCase> cases = {
        { "single", 2, 2, { "room.wav" } },
        { "response", 1, 1, { "room_LL.wav" } },
        { "output", 1, 1, { "room_L.wav" } },
        { "response", 3, 2, { "room_0L.wav", "room_0R.wav", "room_1L.wav", "room_1R.wav", "room_2L.wav", "room_2R.wav" } },
        { "response", 2, 2, { "room_LL.wav", "room_LR.wav", "room_RL.wav", "room_RR.wav" } },
        { "response", 4, 4, { "room_0_0.wav", "room_0_1.wav", "room_0_2.wav", "room_0_3.wav",
                              "room_1_0.wav", "room_1_1.wav", "room_1_2.wav", "room_1_3.wav",
                              "room_2_0.wav", "room_2_1.wav", "room_2_2.wav", "room_2_3.wav",
                              "room_3_0.wav", "room_3_1.wav", "room_3_2.wav", "room_3_3.wav" } },
        { "response", 2, 4, { "room_L0.wav", "room_L1.wav", "room_L2.wav", "room_L3.wav",
                              "room_R0.wav", "room_R1.wav", "room_R2.wav", "room_R3.wav" } },
        { "response", 4, 1, { "room_0L.wav", "room_1L.wav", "room_2L.wav", "room_3L.wav" } },
        { "output", 2, 3, { "room_L.wav", "room_R.wav" } },
        { "output", 4, 2, { "room_0.wav", "room_1.wav", "room_2.wav", "room_3.wav" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.organisation) + " " + std::to_string (c.outputs) + "x" + std::to_string (c.inputs));
        std::vector<std::string> expected;
        for (const auto& name : c.names)
            expected.push_back (dir + "/" + name);
        // Whole lists are compared, so a missing file or a different order fails as well as a
        // wrong name.
        EXPECT_EQ (namesOf (c, dir), expected);
    }
}

TEST (OutputNaming, ChannelTagsAndExtensions)
{
    EXPECT_EQ (channelTag (0, 1), "L");
    EXPECT_EQ (channelTag (1, 2), "R");
    EXPECT_EQ (channelTag (0, 3), "0");
    // Numbers are not padded to the width of the highest channel; the index counts from 0, so 12
    // is the 13th of 16.
    EXPECT_EQ (channelTag (12, 16), "12");
    EXPECT_STREQ (fileExtension (0), "txt");
    for (int format : { 1, 2, 3 })
        EXPECT_STREQ (fileExtension (format), "wav");
}

TEST (OutputNaming, FolderFallsBackToTheWorkingDirectory)
{
    ScratchFolder folder;
    // Read before the working directory is changed below, as the fallbacks are compared with it.
    const auto cwd = fs::current_path().string();
    const auto aFile = folder.path / "plain.txt";
    std::fclose (std::fopen (aFile.c_str(), "w"));

    EXPECT_EQ (outputDirectory (""), cwd);
    EXPECT_EQ (outputDirectory ((folder.path / "missing").string()), cwd);
    EXPECT_EQ (outputDirectory (aFile.string()), cwd);                 // a file, not a folder
    // The slash at the end is dropped, so that adding "/" and a file name does not double it.
    EXPECT_EQ (outputDirectory (folder.path.string() + "/"), folder.path.string());
    EXPECT_EQ (makeSingleFile ("", "room", "txt"), cwd + "/room.txt");

    // A relative folder is taken from the working directory.
    const auto saved = fs::current_path();
    // The working directory belongs to the whole process, so it is put back before the scratch
    // folder goes and other tests run. The check between is an EXPECT, which carries on after a
    // mismatch and so still reaches the restoring line.
    fs::current_path (folder.path.parent_path());
    EXPECT_EQ (outputDirectory (folder.path.filename().string()), folder.path.string());
    fs::current_path (saved);
}

TEST (OutputNaming, SeparatorsInTheFileNameReachIntoSubFolders)
{
    // The root keeps its slash but gets no second one: "/room.wav", not "//room.wav".
    EXPECT_EQ (makeSingleFile ("/", "room", "wav"), "/room.wav");
    // The tag follows the whole name, after "room" and not after "sub". Only the text is compared
    // here; the test creates no such folder.
    EXPECT_EQ (makePerOutputFile ("/", "sub/room", 0, 2, "wav"), "/sub/room_L.wav");
    EXPECT_EQ (fileNameOf ("/a/b/room_L.wav"), "room_L.wav");
    EXPECT_EQ (fileNameOf ("room 100%.wav"), "room 100%.wav");
}

TEST (OutputNaming, ANameWithoutExtensionGetsTheFormats)
{
    // An extension is what follows a dot in the last part of the path, provided the dot is not
    // that part's first character and something comes after it. So "room.v2" stays as it is,
    // ".hidden" gets ".csv", and "table." gets only "csv" after the dot it already has.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        { "/home/a/plot", "png", "/home/a/plot.png" },
        { "/home/a/plot.png", "png", "/home/a/plot.png" },
        { "/home/a/plot.PNG", "png", "/home/a/plot.PNG" },
        { "/home/a/table.txt", "csv", "/home/a/table.txt" },   // an extension of the user's own
        { "/home/a/room.v2", "csv", "/home/a/room.v2" },
        { "/home/a/table.", "csv", "/home/a/table.csv" },
        { "/home/a.b/table", "csv", "/home/a.b/table.csv" },   // a dot in a folder's name
        { "/home/a/.hidden", "csv", "/home/a/.hidden.csv" },
        { "table", "csv", "table.csv" },
        { "/home/a/", "csv", "/home/a/" },                     // no file name to extend
    };
    for (const auto& [path, extension, expected] : cases)
        EXPECT_EQ (withDefaultExtension (path, extension), expected) << path;
}
