// The system under measurement for the end-to-end tests.
#include "JackTestSystem.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

// The vector holds delay + 1 + tailLength taps, so the last index written is delay + tailLength.
// With delay 2, gain 1, tailLength 2 and decay 0.5 the taps are 0, 0, 1, 0.5, -0.25: the tail
// starts at half the gain with the same sign, and the sign flips from there on.
PathResponse delayWithTail (int delay, float gain, int tailLength, float decay)
{
    PathResponse path;
    path.taps.assign (static_cast<size_t> (delay + 1 + tailLength), 0.0f);
    path.taps[static_cast<size_t> (delay)] = gain;
    float value = gain * 0.5f;
    for (int k = 1; k <= tailLength; ++k, value *= -decay)
        path.taps[static_cast<size_t> (delay + k)] = value;
    return path;
}

JackTestSystem::JackTestSystem (std::vector<std::vector<PathResponse>> pathsToUse)
    : paths (std::move (pathsToUse))
{
    // history becomes the tap count of the longest path, one more than its largest lag, so
    // process() can look back over any path without leaving its buffer.
    for (const auto& row : paths)
        for (const auto& path : row)
            history = std::max (history, static_cast<int> (path.taps.size()));
}

JackTestSystem::~JackTestSystem()
{
    // client is still null if open() was never called or found no server. Otherwise the callbacks
    // use this object's members, so the client has to be stopped before those are destroyed.
    if (client != nullptr)
    {
        jack_deactivate (client);
        jack_client_close (client);
    }
}

bool JackTestSystem::open (std::string& message)
{
    jack_status_t status {};
    client = jack_client_open ("quorvel_test_system", JackNoStartServer, &status);
    if (client == nullptr)
    {
        message = "no JACK server reachable (status " + std::to_string (static_cast<int> (status)) + ")";
        return false;
    }

    // The past buffers are sized once here, before activation, so that the process callback never
    // has to allocate.
    maxBlock = std::max (maxBlock, static_cast<int> (jack_get_buffer_size (client)));
    const size_t numOutputs = paths.size();
    // The first row sets the number of ports, and process() reads paths[o][i] for each of them, so
    // no row may be shorter than the first.
    const size_t numInputs = paths.empty() ? 0 : paths.front().size();

    for (size_t o = 0; o < numOutputs; ++o)
    {
        inputs.push_back (jack_port_register (client, ("from_out_" + std::to_string (o + 1)).c_str(),
                                              JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        past.emplace_back (static_cast<size_t> (history + maxBlock), 0.0f);
    }
    for (size_t i = 0; i < numInputs; ++i)
        outputs.push_back (jack_port_register (client, ("to_in_" + std::to_string (i + 1)).c_str(),
                                               JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

    // On failure the client stays open and the destructor closes it.
    if (std::find (inputs.begin(), inputs.end(), nullptr) != inputs.end()
        || std::find (outputs.begin(), outputs.end(), nullptr) != outputs.end())
    {
        message = "cannot register the test system's ports";
        return false;
    }

    // JACK accepts callbacks only while the client is inactive, and process() may run as soon as
    // it is activated, so ports and buffers must be complete by now.
    jack_set_process_callback (client, &JackTestSystem::process, this);
    jack_set_xrun_callback (client, &JackTestSystem::xrun, this);
    if (jack_activate (client) != 0)
    {
        message = "cannot activate the test system";
        return false;
    }
    return true;
}

// y_i[n] = sum over o and k of taps_oi[k] x_o[n - k], with x_o kept for the longest path,
// then the polynomial if one is set.
int JackTestSystem::process (jack_nframes_t frames, void* context)
{
    auto& self = *static_cast<JackTestSystem*> (context);
    // A cycle longer than maxBlock is cut to what past has room for; the remaining output frames
    // keep the zeros filled in below.
    const int n = std::min (static_cast<int> (frames), self.maxBlock);

    // Each stalled cycle uses up one count and sleeps once. stallCycles() stores the duration
    // before the count, so a count seen here already has its duration.
    if (self.cyclesToStall.load() > 0)
    {
        self.cyclesToStall.fetch_sub (1);
        std::this_thread::sleep_for (std::chrono::microseconds (self.stallMicroseconds.load()));
    }
    const int h = self.history;
    const float a2 = self.squareGain.load (std::memory_order_acquire);
    const float a3 = self.cubeGain.load (std::memory_order_acquire);

    for (size_t o = 0; o < self.inputs.size(); ++o)
    {
        auto* in = static_cast<const float*> (jack_port_get_buffer (self.inputs[o], frames));
        // The new block goes right behind the h older samples. After the convolution the buffer is
        // shifted left by n, with memmove because the two ranges overlap whenever n is less than
        // h.
        std::memcpy (self.past[o].data() + h, in, static_cast<size_t> (n) * sizeof (float));
    }

    for (size_t i = 0; i < self.outputs.size(); ++i)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (self.outputs[i], frames));
        std::fill (out, out + frames, 0.0f);

        for (size_t o = 0; o < self.inputs.size(); ++o)
        {
            const auto& taps = self.paths[o][i].taps;
            const float* x = self.past[o].data() + h;   // x[t] is sample t of this block
            for (int t = 0; t < n; ++t)
            {
                float sum = 0.0f;
                // Negative indices of x reach into the history. With h = 5, t = 0 and k = 4, x[-4]
                // is element 1 of the buffer.
                for (size_t k = 0; k < taps.size(); ++k)
                    sum += taps[k] * x[t - static_cast<int> (k)];
                out[t] += sum;
            }
        }
        // Applied to the finished sum of all outputs, not per path. For s = 0.5, a2 = 0.1 and a3 =
        // 0.2 it gives 0.5 + 0.25 * (0.1 + 0.1) = 0.55.
        if (a2 != 0.0f || a3 != 0.0f)
            for (int t = 0; t < n; ++t)
                out[t] += out[t] * out[t] * (a2 + a3 * out[t]);
    }

    // Keep the last h samples for the next block.
    for (auto& buffer : self.past)
        std::memmove (buffer.data(), buffer.data() + n, static_cast<size_t> (h) * sizeof (float));
    return 0;
}

int JackTestSystem::xrun (void* context)
{
    ++static_cast<JackTestSystem*> (context)->xrunCount;
    return 0;
}

std::vector<std::string> JackTestSystem::ports (const std::string& pattern) const
{
    std::vector<std::string> names;
    // JACK returns null when nothing matches, which gives an empty result; otherwise the list ends
    // with a null pointer and must be released with jack_free.
    if (const char** found = jack_get_ports (client, pattern.c_str(), nullptr, 0))
    {
        for (const char** name = found; *name != nullptr; ++name)
            names.emplace_back (*name);
        jack_free (found);
    }
    return names;
}

std::vector<std::string> JackTestSystem::connections (const std::string& port) const
{
    std::vector<std::string> names;
    // An unknown port gives the same empty list as an unconnected one. The "all connections" call
    // is used because it also works for ports owned by other clients.
    if (auto* handle = jack_port_by_name (client, port.c_str()))
        if (const char** list = jack_port_get_all_connections (client, handle))
        {
            for (auto** name = list; *name != nullptr; ++name)
                names.emplace_back (*name);
            jack_free (list);
        }
    return names;
}

void JackTestSystem::disconnectAll (const std::string& port) const
{
    jack_port_t* handle = jack_port_by_name (client, port.c_str());
    if (handle == nullptr)
        return;

    // jack_disconnect takes the source first, so the argument order depends on the direction of
    // the named port.
    const bool isOutput = (jack_port_flags (handle) & JackPortIsOutput) != 0;
    if (const char** connected = jack_port_get_all_connections (client, handle))
    {
        for (const char** other = connected; *other != nullptr; ++other)
            isOutput ? jack_disconnect (client, port.c_str(), *other) : jack_disconnect (client, *other, port.c_str());
        jack_free (connected);
    }
}

bool JackTestSystem::connect (const std::string& source, const std::string& destination) const
{
    const int result = jack_connect (client, source.c_str(), destination.c_str());
    // EEXIST means the two ports were already connected, which is the state asked for.
    return result == 0 || result == EEXIST;
}

std::string JackTestSystem::inputPort (int output) const
{
    // The name is asked from JACK because the server may alter the requested one if it is taken.
    // Index 0 maps to from_out_1.
    return std::string (jack_get_client_name (client)) + ":from_out_" + std::to_string (output + 1);
}

std::string JackTestSystem::outputPort (int input) const
{
    return std::string (jack_get_client_name (client)) + ":to_in_" + std::to_string (input + 1);
}
