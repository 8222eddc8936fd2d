// A JACK client that stalls the server once: it listens to one port (connected once it exists)
// and, delay milliseconds after the first cycle in which that port carries a signal, sleeps in
// its process callback for stall milliseconds. The server, whose cycle cannot end meanwhile,
// reports a dropout (xrun) to every client. Any later signal on the port leaves it alone.
//
//   jack_stall_client PORT DELAY_MS STALL_MS
//
// Prints "ready" once active, "connected" once listening, and on SIGTERM or SIGINT prints "stalled at frame N" (N counted
// from its first cycle, or "not stalled") and how many dropouts the server reported to it.
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace
{
std::atomic<bool> quit { false };
extern "C" void onSignal (int) { quit.store (true); }

struct Stall
{
    jack_port_t* port = nullptr;
    long long delayFrames = 0;
    int stallMs = 0;
    long long frame = 0;                     // frames since the first cycle
    long long signalFrom = -1;               // the frame where the signal began, -1 before it
    std::atomic<long long> stalledAt { -1 };
    std::atomic<int> xruns { 0 };
};

int process (jack_nframes_t frames, void* context)
{
    auto& s = *static_cast<Stall*> (context);
    const auto* in = static_cast<const float*> (jack_port_get_buffer (s.port, frames));
    if (s.signalFrom < 0)
        for (jack_nframes_t k = 0; k < frames && s.signalFrom < 0; ++k)
            if (in[k] != 0.0f)
                s.signalFrom = s.frame + k;

    if (s.signalFrom >= 0 && s.stalledAt.load() < 0 && s.frame + frames > s.signalFrom + s.delayFrames)
    {
        s.stalledAt.store (s.frame);
        std::this_thread::sleep_for (std::chrono::milliseconds (s.stallMs));
    }
    s.frame += frames;
    return 0;
}

int xrun (void* context)
{
    ++static_cast<Stall*> (context)->xruns;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: jack_stall_client PORT DELAY_MS STALL_MS\n");
        return 2;
    }
    std::signal (SIGTERM, onSignal);
    std::signal (SIGINT, onSignal);

    jack_status_t status {};
    jack_client_t* client = jack_client_open ("quorvel_stall", JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::fprintf (stderr, "no JACK server reachable\n");
        return 1;
    }

    Stall stall;
    stall.delayFrames = std::atoll (argv[2]) * static_cast<long long> (jack_get_sample_rate (client)) / 1000;
    stall.stallMs = std::atoi (argv[3]);
    stall.port = jack_port_register (client, "watch", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, process, &stall);
    jack_set_xrun_callback (client, xrun, &stall);
    if (stall.port == nullptr || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "cannot activate the client\n");
        jack_client_close (client);
        return 1;
    }
    std::printf ("ready\n");
    std::fflush (stdout);

    // The port may belong to a program that is still starting: connected once it is there.
    bool connected = false;
    while (! quit.load())
    {
        if (! connected && jack_port_by_name (client, argv[1]) != nullptr)
        {
            connected = jack_connect (client, argv[1], jack_port_name (stall.port)) == 0;
            if (connected)
                std::printf ("connected\n");
            std::fflush (stdout);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    jack_deactivate (client);
    if (stall.stalledAt.load() >= 0)
        std::printf ("stalled at frame %lld, %lld frames after the signal began\n", stall.stalledAt.load(),
                     stall.stalledAt.load() - stall.signalFrom);
    else
        std::printf ("not stalled\n");
    std::printf ("dropouts reported: %d\n", stall.xruns.load());
    jack_client_close (client);
    return 0;
}
