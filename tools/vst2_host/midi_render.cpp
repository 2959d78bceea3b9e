// The MIDI-file renderer: JUCE reads the file and writes the WAV, the test host plays the plug-in.
#include "vst2_host/midi_render.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qel::tools {

bool readMidiFile(const std::string& path, double sampleRate, std::vector<TimedMidi>* events, double* fileTempo,
                  std::string* error)
{
    juce::File file(juce::String::fromUTF8(path.c_str()));
    juce::FileInputStream stream(file);
    juce::MidiFile midi;
    // Fails when the file cannot be opened or when JUCE cannot parse it as a Standard MIDI File.
    if (!stream.openedOk() || !midi.readFrom(stream)) {
        *error = "cannot read the MIDI file " + path;
        return false;
    }
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents(tempos);
    *fileTempo = 0.0;
    if (tempos.getNumEvents() > 0) {
        // Only the first tempo event counts: 0.5 s per quarter note gives 60 / 0.5 = 120 BPM. A
        // value of zero or less leaves the tempo at 0.
        const double secondsPerQuarter = tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote();
        if (secondsPerQuarter > 0.0)
            *fileTempo = 60.0 / secondsPerQuarter;
    }
    // The file's own tempo map turns ticks into seconds, so later tempo changes still move event
    // times even though the host reports a single tempo.
    midi.convertTimestampTicksToSeconds();
    events->clear();
    for (int t = 0; t < midi.getNumTracks(); ++t) {
        const juce::MidiMessageSequence* track = midi.getTrack(t);
        for (int i = 0; i < track->getNumEvents(); ++i) {
            const juce::MidiMessage& message = track->getEventPointer(i)->message;
            // Channel messages only: the plug-in takes no system messages from a host.
            if (message.getRawDataSize() < 1 || message.getRawDataSize() > 3 || message.getRawData()[0] < 0x80
                || message.getRawData()[0] >= 0xF0)
                continue;
            TimedMidi event;
            // Seconds become frames, rounded to the nearest one: 1.5 s at 44100 Hz is frame 66150.
            event.frame = static_cast<int64_t>(std::llround(message.getTimeStamp() * sampleRate));
            event.status = message.getRawData()[0];
            // Shorter messages, such as a two-byte program change, get 0 for the bytes they lack.
            event.data1 = message.getRawDataSize() > 1 ? message.getRawData()[1] : 0;
            event.data2 = message.getRawDataSize() > 2 ? message.getRawData()[2] : 0;
            events->push_back(event);
        }
    }
    // Tracks are merged by frame. The stable sort keeps the file's order for events on the same
    // frame, such as a note-off followed by a note-on.
    std::stable_sort(events->begin(), events->end(),
                     [](const TimedMidi& a, const TimedMidi& b) { return a.frame < b.frame; });
    return true;
}

RenderResult renderMidiFile(Vst2TestHost& host, const RenderRequest& request)
{
    RenderResult result;
    if (!host.effect()) {
        result.error = "no plug-in is loaded";
        return result;
    }
    // The negated range tests also reject a NaN rate or tail, which would fail every comparison.
    if (!(request.sampleRate >= 8000.0 && request.sampleRate <= 768000.0) || request.blockSize < 1
        || request.blockSize > 65536 || !(request.tail >= 0.0 && request.tail <= 3600.0)) {
        result.error = "the rate must lie in 8000..768000, the block size in 1..65536, the tail in 0..3600 s";
        return result;
    }
    std::vector<TimedMidi> events;
    double fileTempo = 0.0;
    if (!readMidiFile(request.midiFile, request.sampleRate, &events, &fileTempo, &result.error))
        return result;
    result.events = events.size();
    // An explicit tempo wins, then the file's first tempo, then 120 BPM.
    result.tempo = request.tempo > 0.0 ? request.tempo : fileTempo > 0.0 ? fileTempo : 120.0;
    // One past the last event, so that event falls inside the rendering. For example, a last event
    // at 66150 with a 1 s tail at 44100 Hz gives 66151 + 44100 = 110251 frames. An empty file
    // renders only the tail.
    const int64_t lastFrame = events.empty() ? 0 : events.back().frame + 1;
    result.frames = lastFrame + static_cast<int64_t>(std::llround(request.tail * request.sampleRate));
    result.seconds = static_cast<double>(result.frames) / request.sampleRate;

    // Set before the plug-in is resumed, so its requests for the rate, block size and time during
    // rendering get these answers; givesTimeInfo turns on audioMasterGetTime.
    host.setup().sampleRate = request.sampleRate;
    host.setup().blockSize = request.blockSize;
    host.setup().tempo = result.tempo;
    host.setup().givesTimeInfo = true;
    host.setup().playing = true;
    // The rate and block size are sent while the plug-in is still off, and only then is it
    // switched on; it is switched off again once the rendering is done.
    host.dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(request.sampleRate));
    host.dispatch(vst::effSetBlockSize, 0, request.blockSize);
    host.dispatch(vst::effMainsChanged, 0, 1);

    // The whole rendering is held in memory, two zero-filled floats per frame.
    std::vector<float> left(static_cast<std::size_t>(result.frames));
    std::vector<float> right(left.size());
    const auto start = std::chrono::steady_clock::now();
    host.render(left.data(), right.data(), result.frames, request.blockSize, events);
    // Only the processing is timed, not reading the MIDI file or writing the WAV file.
    result.renderTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    host.dispatch(vst::effMainsChanged, 0, 0);

    double sum = 0.0;
    for (const std::vector<float>* channel : {&left, &right})
        for (const float x : *channel) {
            result.peak = std::max(result.peak, std::fabs(x));
            sum += static_cast<double>(x) * x;
        }
    // RMS runs over both channels together, hence 2 × frames samples. A rendering of no frames
    // gives 0.
    result.rms = result.frames > 0 ? std::sqrt(sum / (2.0 * static_cast<double>(result.frames))) : 0.0;

    juce::File out(juce::String::fromUTF8(request.wavFile.c_str()));
    // A FileOutputStream appends to a file that already exists, so an old file is deleted first.
    out.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream>(out);
    if (!static_cast<juce::FileOutputStream*>(stream.get())->openedOk()) {
        result.error = "cannot write " + request.wavFile;
        return result;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), request.sampleRate, 2, request.bitsPerSample, {}, 0));
    if (!writer) {
        result.error = "the WAV writer refused the format";
        return result;
    }
    stream.release(); // the writer owns it now
    const float* channels[2] = {left.data(), right.data()};
    for (int64_t done = 0; done < result.frames;) {
        // At most 2^20 frames per call, so the count fits writeFromFloatArrays' int parameter.
        const int n = static_cast<int>(std::min<int64_t>(result.frames - done, 1 << 20));
        const float* piece[2] = {channels[0] + done, channels[1] + done};
        if (!writer->writeFromFloatArrays(piece, 2, n)) {
            result.error = "writing " + request.wavFile + " failed";
            return result;
        }
        done += n;
    }
    // Destroying the writer finishes the file and closes the stream it owns, before success is
    // reported.
    writer.reset();
    result.ok = true;
    return result;
}

} // namespace qel::tools
