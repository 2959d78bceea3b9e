// KX3MultimodeFilter: module type "kx3_multimode_filter", the multimode filter with a ladder type,
// six drive curves and a slave mode that follows another KX3 filter's cutoff.
#pragma once

#include "dsp/ladder_filter_kernel.h"
#include "modules/filters/multimode_filter_frame.h"

namespace qel {

struct CModule;

class KX3MultimodeFilter final : public MultimodeFilterFrame {
public:
    // Service kind of the master filter: one argument, the master's StandardModule object.
    static constexpr int kMasterFilterService = 10;

    enum OwnParameterId : int {
        kDriveId = 18,
        kLadderEmphasisId = 26,
        kSlaveModeId = 19,
        kSlaveRatioId = 27,
    };

    DirectParameter drive;          // drive curve, 0 to 7, truncated toward zero
    DirectParameter ladderEmphasis; // base resonance feedback of the ladder, 0 to 4
    DirectParameter slaveMode;      // follow the master when not 0
    DirectParameter slaveRatio;     // octaves added to the master's cutoff

    KX3MultimodeFilter* master = nullptr; // not owned; stays for the module's life once attached
    // Cutoff base and exponent of each sub-block of the latest filtered block, read by slaves.
    float baseHistory[kMaxSubBlocks] = {};
    float exponentHistory[kMaxSubBlocks] = {};

    LadderFilterKernel ladder;

    int acceptsService(int kind) override;
    bool attachService(int kind, ServiceArguments& arguments) override;

protected:
    void registerOwnParameters() override;
    void prepareOwnKernels() override;
    void clearOwnKernels() noexcept override { ladder.clearState(); }
    CutoffLaw cutoffLaw(int32_t subBlock, float inputExponent) noexcept override;
    float vowelExponent(float exponent, float positionOctaves) const noexcept override;
    int32_t highestType() const noexcept override { return 6; }
    void runOwnKernel(const float* in, float* out, int32_t length, float cutoffHz, float qExponent) noexcept override;
    void shapeFiltered(float* out, int32_t count) noexcept override;
};

// Adapter factory: 7 inputs, 1 output; the construction line holds the rate, the buffer size
// and the instance name.
CModule* create_kx3_multimode_filter(const char* line);

} // namespace qel
