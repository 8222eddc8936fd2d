#pragma once
// A private JACK server for one test: jackd with the dummy driver under a name of its own.
#include <jack/jack.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

// A jackd with the dummy driver under a name of its own, stopped when this goes away (and
// by the kernel if the test process dies first). It becomes the server JUCE's JACK device
// type talks to; the previous JACK_DEFAULT_SERVER comes back afterwards.
class JackServer
{
public:
    explicit JackServer (int periodFrames, int portCount = 2)
        : name ("quorvel_e2e_" + std::to_string (getpid()) + "_" + std::to_string (periodFrames)),
          serverPeriod (periodFrames), serverPorts (portCount)
    {
        if (const char* previous = std::getenv ("JACK_DEFAULT_SERVER"))
            previousName = previous;

        launch();
        setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
        jack_set_error_function ([] (const char*) {});   // no noise while the server comes up
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        ready = waitUntilReady();
    }

    ~JackServer()
    {
        stop();
        if (killed)
        {
            launch();
            waitUntilReady();
            stop();
        }
        if (previousName)
            setenv ("JACK_DEFAULT_SERVER", previousName->c_str(), 1);
        else
            unsetenv ("JACK_DEFAULT_SERVER");
    }

    void stop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100 && waitpid (pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            if (waitpid (pid, &status, WNOHANG) == 0)
            {
                ::kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
            }
            pid = -1;
        }
    }

    // Ends the server as a crash would: no word to its clients. A killed server keeps its
    // entry in JACK's machine-wide registry of servers (a handful at most); a server of the
    // same name reclaims it, so one is started and stopped cleanly when this goes away.
    void kill()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            waitpid (pid, &status, 0);
            pid = -1;
            killed = true;
        }
    }

    // Wires Quorvel:out_N to Quorvel:in_N for N = 1 ... channels and takes the inputs off
    // the server's capture ports, so that the inputs hear exactly the outputs.
    bool loopOutputsToInputs (int channels) const
    {
        auto* client = jack_client_open ("quorvel_patch", static_cast<jack_options_t> (JackNoStartServer | JackServerName),
                                         nullptr, name.c_str());
        if (client == nullptr)
            return false;

        bool ok = true;
        for (int n = 1; n <= channels; ++n)
        {
            const auto in = "Quorvel:in_" + std::to_string (n);
            const auto out = "Quorvel:out_" + std::to_string (n);
            jack_disconnect (client, ("system:capture_" + std::to_string (n)).c_str(), in.c_str());
            const int result = jack_connect (client, out.c_str(), in.c_str());
            ok = ok && (result == 0 || result == EEXIST);
        }
        jack_client_close (client);
        return ok;
    }

    const std::string name;
    bool ready = false;

private:
    void launch()
    {
        const std::string period = std::to_string (serverPeriod);
        const std::string ports = std::to_string (serverPorts);
        pid = fork();
        if (pid == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGKILL);
            if (const int devNull = ::open ("/dev/null", O_WRONLY); devNull >= 0)
            {
                dup2 (devNull, STDOUT_FILENO);
                dup2 (devNull, STDERR_FILENO);
            }
            const char* argv[] = { "jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r", "48000",
                                   "-p", period.c_str(), "-C", ports.c_str(), "-P", ports.c_str(), nullptr };
            execvp ("jackd", const_cast<char* const*> (argv));
            _exit (127);
        }
    }

    // Ready once a client can connect.
    bool waitUntilReady() const
    {
        for (int attempt = 0; attempt < 100 && pid > 0; ++attempt)
        {
            if (auto* client = jack_client_open ("quorvel_probe", static_cast<jack_options_t> (JackNoStartServer | JackServerName),
                                                 nullptr, name.c_str()))
            {
                jack_client_close (client);
                return true;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }
        return false;
    }

    int serverPeriod = 0, serverPorts = 0;
    bool killed = false;
    pid_t pid = -1;
    std::optional<std::string> previousName;
};
