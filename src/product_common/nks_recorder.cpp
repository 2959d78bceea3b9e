// NKSRecorder: appends its inputs on the audio thread; starts, stops and saves on the command's thread.
#include "product_common/nks_recorder.h"

#include "modular/adapters.h"
#include "product_common/audio_file_data.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <span>

namespace qel {

namespace {

constexpr std::string_view kStop = "stop";

// Command outcomes go to the standard output stream, where the file writer reports its own.
void printLine(const char* format, const std::string& path)
{
    std::printf(format, path.c_str());
    std::fflush(stdout);
}

} // namespace

NKSRecorder::NKSRecorder(RecordingBuffer::Options options)
    : buffer_(kInputs, options)
{
}

void NKSRecorder::process(int n)
{
    if (n <= 0)
        return;
    const float* inputs[kInputs] = {inputBuffer(1), inputBuffer(2)};
    buffer_.process(inputs, static_cast<size_t>(n));
}

int NKSRecorder::acceptsService(int kind) { return kind == kServiceDataBlock ? 1 : 0; }

bool NKSRecorder::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServiceDataBlock)
        return false;
    const char* text = arguments.next<const char*>();
    const uint32_t length = arguments.next<uint32_t>();
    if (!text || length == 0)
        return false;
    return command(std::string_view(text, length));
}

bool NKSRecorder::command(std::string_view text)
{
    if (text.empty())
        return false;
    try {
        return text == kStop ? stopAndSave() : start(text);
    } catch (const std::bad_alloc&) {
        // Only the path's copy or the file's assembly can run out of memory; nothing is lost
        // that was not already unsaveable.
        std::printf("ERROR: out of memory while handling a recorder command\n");
        std::fflush(stdout);
        return false;
    }
}

bool NKSRecorder::start(std::string_view path)
{
    std::string newPath(path);
    // Ten seconds are reserved here, on the commanding thread; more room is added off the audio
    // thread while the recording runs.
    const size_t reserve = static_cast<size_t>(sampleRate()) * kReservedSeconds;
    if (!buffer_.start(reserve)) {
        printLine("ERROR: couldn't start recording to %s\n", newPath);
        return false;
    }
    path_ = std::move(newPath);
    return true;
}

bool NKSRecorder::stopAndSave()
{
    const RecordingBuffer::StopReport report = buffer_.stop();
    if (!report.wasRecording)
        return true;
    if (!report.settled) {
        // The samples may still be written to: reading them now could tear the file. The
        // recording stays stopping, and a later "stop" saves it.
        printLine("ERROR: couldn't stop recording to %s in time; send \"stop\" again to save it\n", path_);
        return false;
    }
    if (report.droppedFrames > 0) {
        std::printf("WARNING: recording to %s was cut short after %zu frames; %zu later frames were dropped\n",
                    path_.c_str(), report.frames, report.droppedFrames);
        std::fflush(stdout);
    }

    AudioFileData file;
    file.channels.resize(kInputs);
    file.sampleRate = sampleRate();
    file.bitsPerSample = 24;
    file.setLength(report.frames);
    for (size_t c = 0; c < file.channels.size(); ++c) {
        std::vector<float>& channel = file.channels[c];
        if (!buffer_.copyChannel(c, std::span<float>(channel))) {
            printLine("ERROR: couldn't save file to %s\n", path_);
            return false;
        }
        for (float& x : channel)
            x = std::clamp(x, -kSampleLimit, kSampleLimit);
    }
    return file.save(path_, AudioFileData::kFormatAiff);
}

CModule* create_nks_recorder(const char* line) noexcept
{
    return createAdaptedModule<NKSRecorder>("nks_recorder", line);
}

} // namespace qel
