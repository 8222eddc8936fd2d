// A JACK client for the tests of the loopback timing reference: what comes in on its port "in"
// goes out unchanged on "plain" (the loopback) and a fixed number of samples later on
// "delayed" (a path of known delay). It runs on the server named by JACK_DEFAULT_SERVER until
// its standard input closes, and says "ready" on its standard output once active.
//     jack_delay_client CLIENT_NAME DELAY_SAMPLES
#include <jack/jack.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
struct DelayLine
{
    std::vector<float> ring;   // a power of two, longer than the delay plus a period
    unsigned mask = 0;
    unsigned writePos = 0;
    unsigned delay = 0;
    jack_port_t* in = nullptr;
    jack_port_t* plain = nullptr;
    jack_port_t* delayed = nullptr;
};

int process (jack_nframes_t frames, void* arg)
{
    auto& line = *static_cast<DelayLine*> (arg);
    const auto* in = static_cast<const float*> (jack_port_get_buffer (line.in, frames));
    auto* plain = static_cast<float*> (jack_port_get_buffer (line.plain, frames));
    auto* delayed = static_cast<float*> (jack_port_get_buffer (line.delayed, frames));
    std::memcpy (plain, in, frames * sizeof (float));
    for (jack_nframes_t k = 0; k < frames; ++k)
    {
        line.ring[line.writePos & line.mask] = in[k];
        delayed[k] = line.ring[(line.writePos - line.delay) & line.mask];
        ++line.writePos;
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: jack_delay_client CLIENT_NAME DELAY_SAMPLES\n");
        return 2;
    }
    DelayLine line;
    line.delay = static_cast<unsigned> (std::atoi (argv[2]));
    unsigned size = 1;
    while (size < line.delay + 65536u)
        size *= 2;
    line.ring.assign (size, 0.0f);
    line.mask = size - 1;

    jack_status_t status {};
    jack_client_t* client = jack_client_open (argv[1], JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::fprintf (stderr, "jack_delay_client: no JACK server (status 0x%x)\n", static_cast<unsigned> (status));
        return 1;
    }
    line.in = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    line.plain = jack_port_register (client, "plain", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    line.delayed = jack_port_register (client, "delayed", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (line.in == nullptr || line.plain == nullptr || line.delayed == nullptr
        || jack_set_process_callback (client, process, &line) != 0 || jack_activate (client) != 0)
    {
        std::fprintf (stderr, "jack_delay_client: cannot register or activate\n");
        jack_client_close (client);
        return 1;
    }
    std::printf ("ready\n");
    std::fflush (stdout);

    char buffer[64];
    while (std::fgets (buffer, sizeof (buffer), stdin) != nullptr) {}
    jack_deactivate (client);
    jack_client_close (client);
    return 0;
}
