// The transport input of a synth: what modules asking for the transport service read, moved on
// by one block at a time, on its own or following the host's transport.
#pragma once

#include "modular/tempo_sync.h"

namespace qel {

// The host side's transport for one block, as the engine's process receives it.
struct HostTransport {
    bool playing = false;
    double position = 0.0; // beats
    double tempo = 120.0;  // beats per minute
};

struct CSyncInputPort {
    // The transport at the start of the block being processed; modules read it directly.
    SyncTransport current;
    SyncTransport next;

    CSyncInputPort() = default;
    virtual ~CSyncInputPort() = default;
    CSyncInputPort(const CSyncInputPort&) = delete;
    CSyncInputPort& operator=(const CSyncInputPort&) = delete;

    virtual bool isHostLinked() const noexcept { return false; }
    virtual bool followsHost() const noexcept { return isHostLinked(); }
    // The next record becomes current, and the next one moves on by n samples at its tempo.
    // Answers the new next position.
    virtual double advance(int n, float sampleRate) noexcept;
};

struct QelSyncInputPort : CSyncInputPort {
    bool isHostLinked() const noexcept override { return true; }
    // With a source: its tempo and playing flag, and its position while it plays (else the
    // port counts on from its own position); without one, as the base.
    double advance(int n, float sampleRate) noexcept override;

    // Not owned; null lets the port run on its own.
    void setSource(const HostTransport* source) noexcept { source_ = source; }
    const HostTransport* source() const noexcept { return source_; }

private:
    const HostTransport* source_ = nullptr;
};

} // namespace qel
