// "multichannel_audio_in": up to 16 of the host's input channels on 16 outputs.
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"

namespace qel {

class AudioInSource;

class MultichannelAudioIn : public StandardModule {
public:
    static constexpr int kInputs = 0;
    static constexpr int kOutputs = 16;

    void setUp(std::istream& in) override;
    // Output k carries input channel k - 1; only connected outputs are written.
    void process(int n) override;
    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

    AudioInSource* source() const noexcept { return source_; }

private:
    AudioInSource* source_ = nullptr; // the synth's, valid for the current block only
    float* cursor_ = nullptr;
};

// Line: sample rate, buffer size, instance name.
CModule* create_multichannel_audio_in(const char* line) noexcept;

} // namespace qel
