/*
 * Runs a measurement session on the device manager's current audio device and, separately, reads
 * and rebuilds the JACK connections of the program's ports. The atomic session pointer steers the
 * run: start sets it before the device starts, the audio callback passes each block to it, and
 * stop clears it before the device stops. Errors and unexpected stops arrive through the callback
 * methods, are kept in atomic flags, and are found when hasFailed is polled. The wiring methods
 * share only the device manager with the run: each opens its own short-lived JACK client.
 */
#include "session/JuceSessionDevice.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

#ifndef JUCE_JACK_CLIENT_NAME
 // programClient finds the device's ports by this name, so it must equal the name JUCE's JACK code
 // is built with.
 #define JUCE_JACK_CLIENT_NAME "Quorvel"
#endif

namespace
{
// JACK's library, loaded the way JUCE loads it: at run time, so that the program starts on a
// machine without JACK. Only the calls the wiring needs; jack_get_client_pid is JACK2's own.
struct JackLibrary
{
    // decltype takes each signature from JACK's header without evaluating the expression, so no
    // link-time reference to the library arises.
    decltype (&::jack_client_open) clientOpen = nullptr;
    decltype (&::jack_client_close) clientClose = nullptr;
    decltype (&::jack_get_client_name) clientName = nullptr;
    decltype (&::jack_get_ports) getPorts = nullptr;
    decltype (&::jack_port_by_name) portByName = nullptr;
    decltype (&::jack_port_flags) portFlags = nullptr;
    decltype (&::jack_port_get_all_connections) allConnections = nullptr;
    decltype (&::jack_connect) connect = nullptr;
    decltype (&::jack_disconnect) disconnect = nullptr;
    decltype (&::jack_free) free = nullptr;
    decltype (&::jack_get_client_pid) clientPid = nullptr;

    // True only when every required call was found. The search ends at the first one missing and
    // leaves the later pointers null, so nothing here may be called before this is checked.
    bool loaded = false;

    static const JackLibrary& get()
    {
        static const JackLibrary library;
        return library;
    }

private:
    JackLibrary()
    {
        void* handle = dlopen ("libjack.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        const auto find = [handle] (auto& function, const char* name)
        {
            // The auto& parameter makes decltype a reference to the member pointer; the reference
            // has to come off before the type can serve as the cast's target.
            function = reinterpret_cast<std::remove_reference_t<decltype (function)>> (dlsym (handle, name));
            return function != nullptr;
        };
        loaded = find (clientOpen, "jack_client_open") && find (clientClose, "jack_client_close")
                 && find (clientName, "jack_get_client_name") && find (getPorts, "jack_get_ports")
                 && find (portByName, "jack_port_by_name") && find (portFlags, "jack_port_flags")
                 && find (allConnections, "jack_port_get_all_connections") && find (connect, "jack_connect")
                 && find (disconnect, "jack_disconnect") && find (free, "jack_free");
        // Looked up outside the chain, so a JACK without it still counts as loaded; programClient
        // tests the pointer before calling it.
        find (clientPid, "jack_get_client_pid");
        // The handle stays open for the process: JUCE holds the same library.
    }
};

// A short-lived client of the server the device talks to, for reading and making connections
// of any port; it has no ports and is never activated.
class JackPatchClient
{
public:
    JackPatchClient() : jack (JackLibrary::get())
    {
        // JackNoStartServer makes the open fail when no server runs, instead of launching one
        // merely to look at connections. The client then stays null, and callers must test isOpen
        // before anything else.
        if (jack.loaded)
            client = jack.clientOpen (JUCE_JACK_CLIENT_NAME "_wiring", JackNoStartServer, nullptr);
    }
    ~JackPatchClient()
    {
        if (client != nullptr)
            jack.clientClose (client);
    }
    // A copy would close the same client a second time.
    JackPatchClient (const JackPatchClient&) = delete;
    JackPatchClient& operator= (const JackPatchClient&) = delete;

    bool isOpen() const { return client != nullptr; }

    // Names from one of JACK's name lists, which is freed.
    std::vector<std::string> take (const char** names) const
    {
        // JACK returns null rather than an empty list when nothing matches, and otherwise an array
        // ended by a null pointer. The names are copied before the array goes back through JACK's
        // own free.
        std::vector<std::string> list;
        if (names != nullptr)
        {
            for (auto* name = names; *name != nullptr; ++name)
                list.emplace_back (*name);
            jack.free (static_cast<void*> (names));
        }
        return list;
    }

    // The client name of JUCE's device in this process: "Quorvel", or the name the server
    // gave it beside another program of the same name ("Quorvel-01"). Empty if none.
    std::string programClient() const
    {
        // The pattern admits only an optional numeric suffix before the colon: "Quorvel-01:out_2"
        // matches, "Quorvel_wiring:out_2" would not. The null type and zero flags filter nothing.
        const auto ports = take (jack.getPorts (client, "^" JUCE_JACK_CLIENT_NAME "(-[0-9]+)?:(in|out)_[0-9]+$", nullptr, 0));
        std::vector<std::string> clients;
        for (const auto& port : ports)
        {
            const auto name = port.substr (0, port.find (':'));
            // A client appears once for each of its ports, but is needed only once in the list.
            if (std::find (clients.begin(), clients.end(), name) == clients.end())
                clients.push_back (name);
        }
        for (const auto& name : clients)
            if (jack.clientPid != nullptr && jack.clientPid (name.c_str()) == static_cast<int> (getpid()))
                return name;
        // Without JACK2's process ids, the plain name.
        return std::find (clients.begin(), clients.end(), JUCE_JACK_CLIENT_NAME) != clients.end()
                   ? std::string (JUCE_JACK_CLIENT_NAME) : std::string();
    }

    std::vector<std::string> programPorts (const std::string& programClientName) const
    {
        return take (jack.getPorts (client, ("^" + programClientName + ":(in|out)_[0-9]+$").c_str(), nullptr, 0));
    }

    std::vector<std::string> connectionsOf (const std::string& port) const
    {
        auto* handle = jack.portByName (client, port.c_str());
        // The "all" variant also answers for ports of other clients, which this client needs as it
        // owns none. A port that no longer exists gives an empty list.
        return handle != nullptr ? take (jack.allConnections (client, handle)) : std::vector<std::string> {};
    }

    bool isOutput (const std::string& port) const
    {
        auto* handle = jack.portByName (client, port.c_str());
        return handle != nullptr && (jack.portFlags (handle) & JackPortIsOutput) != 0;
    }

    void connect (const std::string& source, const std::string& destination) const
    {
        jack.connect (client, source.c_str(), destination.c_str());
    }

    void disconnect (const std::string& source, const std::string& destination) const
    {
        jack.disconnect (client, source.c_str(), destination.c_str());
    }

private:
    const JackLibrary& jack;
    jack_client_t* client = nullptr;
};

bool isOpenJackDevice (juce::AudioIODevice* device)
{
    return device != nullptr && device->getTypeName() == "JACK" && device->isOpen();
}
} // namespace

JuceSessionDevice::JuceSessionDevice (juce::AudioDeviceManager& manager) : deviceManager (manager) {}

JuceSessionDevice::~JuceSessionDevice()
{
    // The device may still hold this object as its callback.
    stop();
}

juce::AudioIODevice* JuceSessionDevice::startedDevice() const
{
    // A device the manager has closed since is gone; only the current one may be touched.
    auto* current = deviceManager.getCurrentAudioDevice();
    // The stored pointer is only compared, never followed, since its device may already be
    // deleted.
    return current != nullptr && current == device ? current : nullptr;
}

bool JuceSessionDevice::start (MeasurementSession& measurement)
{
    auto* current = deviceManager.getCurrentAudioDevice();
    if (current == nullptr || ! current->isOpen())
        return false;

    // Stopping detaches whatever callback the manager had given the device.
    if (current->isPlaying())
        current->stop();

    // Flags and session are set before the device starts, because its callbacks can come at once:
    // a flag cleared afterwards could wipe out a fresh failure.
    device = current;
    stoppedByDevice.store (false, std::memory_order_release);
    errorReported.store (false, std::memory_order_release);
    errorClaimed.store (false, std::memory_order_release);
    session.store (&measurement, std::memory_order_release);
    current->start (this);
    return current->isPlaying();
}

void JuceSessionDevice::stop()
{
    // Our own stop is no failure: the session is detached before the device says it stopped.
    session.store (nullptr, std::memory_order_release);
    if (auto* started = startedDevice())
        started->stop();
    device = nullptr;
}

void JuceSessionDevice::abandon()
{
    // Must come before stop, which clears the device pointer that startedDevice compares.
    abandonedDevice = startedDevice();
}

bool JuceSessionDevice::mayCloseDevice() const
{
    auto* current = deviceManager.getCurrentAudioDevice();
    return current == nullptr || current != abandonedDevice || current->getTypeName() != "ALSA";
}

int JuceSessionDevice::dropoutCount() const
{
    auto* started = startedDevice();
    // DropoutWatch takes -1 as a device that cannot tell, not as a count.
    return started != nullptr ? started->getXRunCount() : -1;
}

bool JuceSessionDevice::hasFailed (std::string& detail) const
{
    // The acquire pairs with the release in audioDeviceError, so the text is complete once the
    // flag is seen. An error also outlasts a restart of the callback, which clears only
    // stoppedByDevice.
    if (errorReported.load (std::memory_order_acquire))
    {
        detail = errorText;
        return true;
    }
    if (stoppedByDevice.load (std::memory_order_acquire))
        return true;

    // The manager may have closed or replaced the device (its list of devices changed).
    auto* started = startedDevice();
    return started == nullptr || ! started->isOpen();
}

void JuceSessionDevice::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    // JACK's device restarts its callback when its connections change: a stop followed by this.
    stoppedByDevice.store (false, std::memory_order_release);
}

void JuceSessionDevice::audioDeviceStopped()
{
    // A null session means stop has begun, so this stop is our own.
    if (session.load (std::memory_order_acquire) != nullptr)
        stoppedByDevice.store (true, std::memory_order_release);
}

void JuceSessionDevice::audioDeviceError (const juce::String& errorMessage)
{
    // Only the first error since start is kept; later ones return here and cannot overwrite text
    // that may be being read.
    if (errorClaimed.exchange (true, std::memory_order_acq_rel))
        return;
    std::strncpy (errorText, errorMessage.toRawUTF8(), sizeof (errorText) - 1);
    errorText[sizeof (errorText) - 1] = '\0';
    errorReported.store (true, std::memory_order_release);
}

void JuceSessionDevice::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                          float* const* outputs, int numOutputs, int numSamples,
                                                          const juce::AudioIODeviceCallbackContext&)
{
    if (auto* measurement = session.load (std::memory_order_acquire))
        return measurement->audioBlock (inputs, numInputs, outputs, numOutputs, numSamples);

    // Without a session the outputs are cleared, or whatever the buffers held would be played.
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            std::fill (outputs[c], outputs[c] + numSamples, 0.0f);
}

// ---- JACK wiring -----------------------------------------------------------------------------
JackWiring JuceSessionDevice::saveWiring() const
{
    JackWiring wiring;
    auto* current = deviceManager.getCurrentAudioDevice();
    if (! isOpenJackDevice (current))
        return wiring;

    const JackPatchClient patch;
    if (! patch.isOpen())
        return wiring;
    const auto program = patch.programClient();
    if (program.empty())
        return wiring;

    wiring.deviceName = current->getName();
    // Dropping the client name and colon keeps the saved name valid if the server names the client
    // differently next time: "Quorvel-01:out_2" with a 10-character client gives "out_2".
    for (const auto& port : patch.programPorts (program))
        wiring.connections.emplace_back (port.substr (program.size() + 1), patch.connectionsOf (port));
    return wiring;
}

void JuceSessionDevice::restoreWiring (const JackWiring& wiring) const
{
    auto* current = deviceManager.getCurrentAudioDevice();
    if (wiring.connections.empty() || ! isOpenJackDevice (current) || current->getName() != wiring.deviceName)
        return;

    const JackPatchClient patch;
    if (! patch.isOpen())
        return;
    const auto program = patch.programClient();
    if (program.empty())
        return;

    for (const auto& [shortName, saved] : wiring.connections)
    {
        const auto port = program + ":" + shortName;
        const auto now = patch.connectionsOf (port);
        // An empty present list also covers a port that the reopened device does not have.
        if (saved.empty() || now.empty())
            continue;

        const bool output = patch.isOutput (port);
        // JACK connects from an output port to an input port, so the program's port is the source
        // or the destination according to its own direction.
        const auto link = [&] (const std::string& other, bool make)
        {
            const auto& source = output ? port : other;
            const auto& destination = output ? other : port;
            make ? patch.connect (source, destination) : patch.disconnect (source, destination);
        };
        // Only differences are touched: with A and B saved and B and C present, C is disconnected,
        // A is connected and B carries on uninterrupted.
        for (const auto& other : now)
            if (std::find (saved.begin(), saved.end(), other) == saved.end())
                link (other, false);
        for (const auto& other : saved)
            if (std::find (now.begin(), now.end(), other) == now.end())
                link (other, true);
    }
}
