#pragma once
// tests/session/jack_delay_client as a child process, for the tests of the loopback timing
// reference: a JACK client on the server named by JACK_DEFAULT_SERVER whose port "in" goes out
// unchanged on "plain" and `delay` samples later on "delayed". It runs until this goes away.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

class DelayClient
{
public:
    DelayClient (const std::string& program, const std::string& name, int delay)
    {
        const std::string delayText = std::to_string (delay);   // nothing is allocated after the fork
        int toChild[2], fromChild[2];
        if (pipe (toChild) != 0 || pipe (fromChild) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            prctl (PR_SET_PDEATHSIG, SIGKILL);
            dup2 (toChild[0], STDIN_FILENO);
            dup2 (fromChild[1], STDOUT_FILENO);
            close (toChild[1]);
            close (fromChild[0]);
            execl (program.c_str(), program.c_str(), name.c_str(), delayText.c_str(), static_cast<char*> (nullptr));
            _exit (127);
        }
        close (toChild[0]);
        close (fromChild[1]);
        input = toChild[1];
        FILE* output = fdopen (fromChild[0], "r");
        char line[32] = {};
        ready = output != nullptr && std::fgets (line, sizeof (line), output) != nullptr && std::string (line) == "ready\n";
        if (output != nullptr)
            std::fclose (output);
    }

    ~DelayClient()
    {
        if (input >= 0)
            close (input);
        if (pid > 0)
        {
            int status = 0;
            for (int i = 0; i < 100 && waitpid (pid, &status, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            if (waitpid (pid, &status, WNOHANG) == 0)
            {
                ::kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
            }
        }
    }

    bool ready = false;

private:
    pid_t pid = -1;
    int input = -1;
};

