#pragma once
// A system with known impulse responses, as a JACK client of its own: it takes what the
// program plays on its outputs and feeds the program's inputs with every output filtered by
// the response of its (output, input) path, a direct FIR convolution in the process callback.
// The same client also wires ports (a plain loopback, or the program through this system).
#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

// Path response: a delay, then a decaying tail. taps[k] is the response at lag k.
struct PathResponse
{
    std::vector<float> taps;
};

// delay samples of silence, gain at the delay, then tailLength samples decaying by decay
// per sample with alternating sign.
PathResponse delayWithTail (int delay, float gain, int tailLength, float decay);

class JackTestSystem
{
public:
    // paths[o][i]: from the program's output o to its input i.
    explicit JackTestSystem (std::vector<std::vector<PathResponse>> paths);
    ~JackTestSystem();
    JackTestSystem (const JackTestSystem&) = delete;
    JackTestSystem& operator= (const JackTestSystem&) = delete;

    // Opens the client on the server named by JACK_DEFAULT_SERVER and activates it; the
    // message says why not.
    bool open (std::string& message);

    // Full names of the ports matching a pattern (jack_get_ports).
    std::vector<std::string> ports (const std::string& pattern) const;

    // Full names of the ports the named port is connected to.
    std::vector<std::string> connections (const std::string& port) const;

    // Removes every connection of the named port.
    void disconnectAll (const std::string& port) const;
    bool connect (const std::string& source, const std::string& destination) const;

    // This client's ports: system input o listens to program output o, system output i feeds
    // program input i.
    std::string inputPort (int output) const;
    std::string outputPort (int input) const;

    // Cycles the server reported as late since the client opened: a measurement that saw one
    // was disturbed by the machine, not by the program.
    int xruns() const { return xrunCount.load(); }

    // Makes the system nonlinear: every input of the program is fed y = s + a2 s^2 + a3 s^3 of
    // what its paths sum to (s), a memoryless system of known harmonics.
    void setPolynomial (float a2, float a3)
    {
        squareGain.store (a2, std::memory_order_release);
        cubeGain.store (a3, std::memory_order_release);
    }

    // Makes the next cycles' processing take longer than a server period (sleeping in the
    // process callback), so that the server reports dropouts to every client.
    void stallCycles (int cycles, int microseconds)
    {
        stallMicroseconds.store (microseconds);
        cyclesToStall.store (cycles);
    }

private:
    static int process (jack_nframes_t frames, void* self);
    static int xrun (void* self);

    std::vector<std::vector<PathResponse>> paths;
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> inputs, outputs;

    // Per input port: the last history samples followed by room for one block.
    int history = 0;
    int maxBlock = 8192;
    std::vector<std::vector<float>> past;
    std::atomic<int> xrunCount { 0 };
    std::atomic<int> cyclesToStall { 0 };
    std::atomic<int> stallMicroseconds { 0 };
    std::atomic<float> squareGain { 0.0f };
    std::atomic<float> cubeGain { 0.0f };
};
