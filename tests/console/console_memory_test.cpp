// The console program on large and unusual input: a 10-minute file analysed and aligned under
// limits on its address space (it succeeds, or fails with a message; it never aborts), files
// of more than eight channels that the program writes itself read back by it, and file names
// that are not UTF-8 in its JSON.
#include "ConsoleRun.h"
#include "ParseJson.h"
#include "console/Json.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <random>

namespace
{
constexpr int rate = 48000;

// The program with its address space limited to limitBytes, in folder; status is the exit
// status, or -signal when a signal ended it.
Run runWithAddressSpace (const fs::path& folder, long long limitBytes, const std::vector<std::string>& arguments)
{
    Run run;
    const fs::path out = folder / ".out", err = folder / ".err";
    const pid_t child = fork();
    if (child == 0)
    {
        const rlimit limit { static_cast<rlim_t> (limitBytes), static_cast<rlim_t> (limitBytes) };
        const int outFile = open (out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFile = open (err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (outFile < 0 || errFile < 0 || chdir (folder.c_str()) != 0 || dup2 (outFile, 1) < 0 || dup2 (errFile, 2) < 0
            || setrlimit (RLIMIT_AS, &limit) != 0)
            _exit (120);
        std::vector<char*> argv { const_cast<char*> (QUORVEL_CONSOLE_PROGRAM) };
        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        execv (argv[0], argv.data());
        _exit (121);
    }
    int status = 0;
    if (child < 0 || waitpid (child, &status, 0) != child)
        return run;
    run.status = WIFEXITED (status) ? WEXITSTATUS (status) : WIFSIGNALED (status) ? -WTERMSIG (status) : -1000;
    run.out = readText (out);
    run.err = readText (err);
    fs::remove (out);
    fs::remove (err);
    return run;
}

void writeShortWav (const fs::path& path, int channels, const std::vector<short>& interleaved)
{
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
    const auto frames = static_cast<sf_count_t> (interleaved.size() / static_cast<size_t> (channels));
    ASSERT_EQ (sf_writef_short (file, interleaved.data(), frames), frames);
    sf_close (file);
}

// The signal file of `quorvel signal` with these options, every output into every input:
// each of `inputs` channels is the sum of the signal's channels, at half scale, starting
// `leadFrames` into a recording `frames` long, with a little noise everywhere.
void writeLoopbackRecording (const fs::path& folder, const std::vector<std::string>& signalOptions, int inputs,
                             long long leadFrames, long long frames, const fs::path& recording)
{
    std::vector<std::string> arguments { "signal" };
    arguments.insert (arguments.end(), signalOptions.begin(), signalOptions.end());
    arguments.push_back ("signal.wav");
    const Run made = runQuorvel (folder, arguments);
    ASSERT_EQ (made.status, 0) << made.err;
    const Audio signal = readAudio (folder / "signal.wav");
    ASSERT_GT (signal.frames, 0);
    ASSERT_LE (leadFrames + signal.frames, frames);

    std::mt19937 random (9);
    std::uniform_int_distribution<int> noise (-8, 8);
    std::vector<short> samples (static_cast<size_t> (frames) * static_cast<size_t> (inputs));
    for (long long n = 0; n < frames; ++n)
    {
        double sum = 0.0;
        const long long at = n - leadFrames;
        if (at >= 0 && at < signal.frames)
            for (int o = 0; o < signal.channels; ++o)
                sum += signal.at (static_cast<int> (at), o);
        for (int c = 0; c < inputs; ++c)
            samples[static_cast<size_t> (n) * static_cast<size_t> (inputs) + static_cast<size_t> (c)]
                = static_cast<short> (std::lround (std::clamp (16000.0 * sum / signal.channels + noise (random), -32767.0, 32767.0)));
    }
    writeShortWav (recording, inputs, samples);
    fs::remove (folder / "signal.wav");
}

bool underAddressSanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}
} // namespace

// Ten minutes at 48 kHz: a mono response (a decay into a floor that lasts to the end) and a
// mono recording that holds a 10-second sweep after 200 s, each run under limits from far too
// little to the 1.2 GB that the analysis of such files once needed several times over. Every
// run ends with status 0 or 1, and a failure says that memory was short.
TEST (ConsoleMemory, LongFilesUnderAnAddressSpaceLimitSucceedOrFailWithAMessage)
{
    if (underAddressSanitizer())
        GTEST_SKIP() << "the address sanitizer reserves more address space than these limits allow";

    TempFolder folder;
    constexpr long long frames = 600LL * rate;
    {
        std::mt19937 random (5);
        std::normal_distribution<double> normal;
        std::vector<short> response (static_cast<size_t> (frames));
        for (long long n = 0; n < frames; ++n)
        {
            const double t = static_cast<double> (n) / rate;
            response[static_cast<size_t> (n)] = static_cast<short> (std::lround (std::clamp ((8000.0 * std::exp (-6.9 * t / 0.8) + 3.0) * normal (random), -32767.0, 32767.0)));
        }
        response[100] = 32000;
        writeShortWav (folder.path / "response.wav", 1, response);
    }
    writeLoopbackRecording (folder.path, { "--seconds", "10" }, 1, 200LL * rate, frames, folder.path / "recording.wav");
    fs::create_directory (folder.path / "out");

    struct Command
    {
        const char* name;
        std::vector<std::string> arguments;
        const char* written;   // the file a success leaves, or nullptr
    };
    const Command commands[] = {
        { "acoustics", { "acoustics", "response.wav" }, nullptr },
        { "deconvolve --align", { "deconvolve", "--seconds", "10", "--align", "-o", "out", "recording.wav" }, "out/impulse.wav" },
    };
    constexpr long long megabyte = 1LL << 20;
    for (const auto& command : commands)
        for (const long long limit : { 80 * megabyte, 200 * megabyte, 1200 * megabyte })
        {
            SCOPED_TRACE (std::string (command.name) + " within " + std::to_string (limit / megabyte) + " MB");
            fs::remove (folder.path / "out" / "impulse.wav");
            const ::Run run = runWithAddressSpace (folder.path, limit, command.arguments);
            ASSERT_TRUE (run.status == 0 || run.status == 1) << "status " << run.status << "\n" << run.err;
            if (run.status == 1)
            {
                EXPECT_NE (run.err.find ("memory"), std::string::npos) << run.err;
            }
            if (command.written != nullptr)
            {
                EXPECT_EQ (fs::exists (folder.path / command.written), run.status == 0);
            }
            // 1.2 GB holds these files many times over.
            if (limit == 1200 * megabyte)
            {
                EXPECT_EQ (run.status, 0) << run.err;
            }
        }
}

// Three outputs into three inputs: the one file of nine responses that deconvolve writes is
// read back by acoustics; a recording of nine inputs is deconvolved into nine responses.
TEST (ConsoleMemory, FilesOfMoreThanEightChannelsThatTheProgramWritesAreReadBack)
{
    TempFolder folder;
    const std::vector<std::string> options { "--seconds", "1", "--delay", "0.1", "--gap", "1", "--outputs", "3" };
    writeLoopbackRecording (folder.path, options, 3, 0, static_cast<long long> (6.5 * rate), folder.path / "three.wav");
    std::vector<std::string> deconvolve { "deconvolve", "--name", "three_ir" };
    deconvolve.insert (deconvolve.end(), options.begin(), options.end());
    deconvolve.push_back ("three.wav");
    const ::Run nine = runQuorvel (folder.path, deconvolve);
    ASSERT_EQ (nine.status, 0) << nine.err;
    ASSERT_EQ (readAudio (folder.path / "three_ir.wav").channels, 9);

    const ::Run acoustics = runQuorvel (folder.path, { "acoustics", "--json", "three_ir.wav" });
    EXPECT_EQ (acoustics.status, 0) << acoustics.err;
    EXPECT_EQ (acoustics.err.find ("Unsupported"), std::string::npos) << acoustics.err;
    nlohmann::json json;
    ASSERT_TRUE (parseJson (acoustics.out, json)) << acoustics.out;
    EXPECT_EQ (json.at ("responses").size(), 9u);

    const std::vector<std::string> one { "--seconds", "1", "--delay", "0.1", "--gap", "1" };
    writeLoopbackRecording (folder.path, one, 9, 0, static_cast<long long> (2.5 * rate), folder.path / "nine.wav");
    std::vector<std::string> deconvolveNine { "deconvolve", "--name", "nine_ir" };
    deconvolveNine.insert (deconvolveNine.end(), one.begin(), one.end());
    deconvolveNine.push_back ("nine.wav");
    const ::Run fromNine = runQuorvel (folder.path, deconvolveNine);
    ASSERT_EQ (fromNine.status, 0) << fromNine.err;
    EXPECT_EQ (readAudio (folder.path / "nine_ir.wav").channels, 9);
}

// The summaries' numbers: ten significant digits, whole numbers without a fraction, null for
// what is not finite; fields in the order they were added.
TEST (ConsoleMemory, JsonNumbersAndFieldOrder)
{
    struct Case
    {
        const char* name;
        double number;
        const char* json;
    };
    const Case cases[] = {
        { "whole", 48000.0, "48000" },
        { "negative whole", -3.0, "-3" },
        { "tenth", 0.1, "0.1" },
        { "third", 1.0 / 3.0, "0.3333333333" },
        { "rounded up", 2.99999999999, "3" },
        { "negative", -12.25, "-12.25" },
        { "small", 1.5e-5, "1.5e-05" },
        { "not a number", std::nan (""), "null" },
        { "infinite", -HUGE_VAL, "null" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (jsonLine (jsonNumber (c.number)), c.json);
        EXPECT_EQ (JsonObject().add ("x", c.number).text(), std::string ("{\"x\":") + c.json + "}");
    }
    EXPECT_EQ (JsonObject().add ("z", 1).add ("a", "text").addNull ("m").add ("b", true).add ("n", 7LL)
                   .add ("list", std::vector<std::string> { "p", "q" }).add ("o", JsonObject().add ("k", false)).text(),
               R"({"z":1,"a":"text","m":null,"b":true,"n":7,"list":["p","q"],"o":{"k":false}})");
}

// JSON text is UTF-8; a file name need not be. Well-formed sequences pass unchanged, every
// byte of a malformed one becomes the character of its number, written in UTF-8 like any other.
TEST (ConsoleMemory, JsonQuotesBytesThatAreNotUtf8AsCharacters)
{
    struct Case
    {
        const char* name;
        std::string text, json;
    };
    const Case cases[] = {
        { "two-, three- and four-byte characters", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"" },
        { "a lone continuation byte", "a\x80z", "\"a\xc2\x80z\"" },
        { "a sequence cut short", "\xe2\x82", "\"\xc3\xa2\xc2\x82\"" },
        { "an overlong slash", "\xc0\xaf", "\"\xc3\x80\xc2\xaf\"" },
        { "a surrogate", "\xed\xa0\x80", "\"\xc3\xad\xc2\xa0\xc2\x80\"" },
        { "beyond U+10FFFF", "\xf4\x90\x80\x80", "\"\xc3\xb4\xc2\x90\xc2\x80\xc2\x80\"" },
        { "Latin-1 e acute", "caf\xe9.wav", "\"caf\xc3\xa9.wav\"" },
        { "quote, backslash and control", "\"\\\x01", "\"\\\"\\\\\\u0001\"" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (jsonQuoted (c.text), c.json);
        nlohmann::json value;
        EXPECT_TRUE (parseJson (c.json, value));
    }

    // The whole summary of a command on a file so named.
    TempFolder folder;
    writeLoopbackRecording (folder.path, { "--seconds", "1", "--delay", "0.1", "--gap", "1" }, 1, 0,
                            static_cast<long long> (2.5 * rate), folder.path / "take\xff\xfe.wav");
    const ::Run run = runQuorvel (folder.path, { "acoustics", "--json", "take\xff\xfe.wav" });
    ASSERT_NE (run.status, 2) << run.err;
    nlohmann::json json;
    ASSERT_TRUE (parseJson (run.out, json)) << run.out;
    EXPECT_EQ (json.at ("file").get<std::string>(), "take\xc3\xbf\xc3\xbe.wav");
}
