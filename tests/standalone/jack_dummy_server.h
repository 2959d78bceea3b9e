// A JACK server of a test's own on the dummy backend: jackd under a server name no other test
// uses, named in JACK_DEFAULT_SERVER so that the process's JACK clients (JUCE's "JACK" device type)
// find it, stopped again when the object goes. No sound card is needed.
#pragma once

#include <string>
#include <sys/types.h>

namespace qel::test {

class JackDummyServer {
public:
    // Starts jackd with the dummy backend and that many playback ports (no capture ports) and
    // waits until a client can connect; running() tells whether it came up (why not: startError()).
    JackDummyServer(int sampleRate, int bufferSize, int playbackPorts);
    ~JackDummyServer();
    JackDummyServer(const JackDummyServer&) = delete;
    JackDummyServer& operator=(const JackDummyServer&) = delete;

    bool running() const noexcept { return pid_ > 0; }
    const std::string& serverName() const noexcept { return name_; }
    const std::string& startError() const noexcept { return error_; }

private:
    void stop() noexcept;

    pid_t pid_ = -1;
    std::string name_;
    std::string error_;
};

} // namespace qel::test
