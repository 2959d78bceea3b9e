// NKSRecorder ("nks_recorder"): records its two inputs and writes them as a 24-bit stereo AIFF file.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "product_common/recording_buffer.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// Scripts command it with texts of service kind 19: a path starts a recording into that path
// (restarting one that runs), "stop" ends it and writes the file. The commands run on the
// script's thread and hand the recording over to and from the audio thread without locks.
class NKSRecorder : public StandardModule {
public:
    static constexpr int kInputs = 2;
    static constexpr int kOutputs = 0;
    static constexpr int kReservedSeconds = 10;
    // Samples are kept inside full scale, where a 24-bit value still represents them.
    static constexpr float kSampleLimit = 0.99999f;

    explicit NKSRecorder(RecordingBuffer::Options options = {});

    void process(int n) override;
    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

    // A command text of the given length (it need not end with a zero byte). False for an empty
    // text, and for a start or a stop that could not be done, or a file that could not be saved.
    bool command(std::string_view text);

    bool isRecording() const { return buffer_.isRecording(); }
    const std::string& path() const noexcept { return path_; }

private:
    bool start(std::string_view path);
    bool stopAndSave();

    RecordingBuffer buffer_;
    std::string path_;
};

CModule* create_nks_recorder(const char* line) noexcept;

} // namespace qel
