// Rendering a Standard MIDI File through a loaded plug-in into a WAV file, with the figures a
// developer checks: peak, RMS and the time the rendering took against the audio's length.
#pragma once

#include "vst2_host/vst2_test_host.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qel::tools {

struct RenderRequest {
    std::string midiFile;
    std::string wavFile;
    double sampleRate = 44100.0;
    int32_t blockSize = 512;
    // Beats per minute for the host's transport; 0 takes the file's first tempo (120 without).
    double tempo = 0.0;
    // Seconds rendered after the file's last event.
    double tail = 1.0;
    int bitsPerSample = 24;
};

struct RenderResult {
    bool ok = false;
    std::string error;
    int64_t frames = 0;
    double tempo = 0.0;
    std::size_t events = 0;
    float peak = 0.0f;       // of both channels
    double rms = 0.0;        // of both channels
    double seconds = 0.0;    // of audio
    double renderTime = 0.0; // seconds the rendering took
};

// The file's channel events, timed in frames at the rate; its first tempo (0 when it has none).
bool readMidiFile(const std::string& path, double sampleRate, std::vector<TimedMidi>* events, double* fileTempo,
                  std::string* error);

// The host must have the plug-in loaded with setup().sampleRate equal to the request's rate; the
// plug-in is switched on at that rate and block size, rendered, and the WAV file written.
RenderResult renderMidiFile(Vst2TestHost& host, const RenderRequest& request);

} // namespace qel::tools
