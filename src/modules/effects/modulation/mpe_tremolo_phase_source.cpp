// "mpe_tremolo_phase_source": the tremolo record's clock, stepped per sample and written out as a phase.
#include "modules/effects/modulation/mpe_tremolo_phase_source.h"

#include "modules/effects/modulation/tremolo.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "dsp/fast_pow2.h"

namespace qel {

namespace {

// The only parameter ids this record reacts to. parameterChanged ignores every other id.
constexpr int kSpeed = 9;
constexpr int kSync = 10;

// Each sample ticks the clock with the reset and clock inputs and writes its phase to output 1.
// There is no depth, gate or audio path here.
void phaseSourceBlock(CModule* record, int n)
{
    TremoloData& d = *tremoloData(record);
    float* out = getOutputSamples(record, 1);
    if (!out || n <= 0)
        return;
    const float* clockIn = inputOrSilence(record, 1);
    const float* resetIn = inputOrSilence(record, 2);
    // Computed once per block. For example, a speed modulation of 1 octave gives a factor of 2.
    const float rateFactor = fastPow2(d.speed.modulation.ramp.current);
    for (int i = 0; i < n; ++i) {
        d.clock.tick(resetIn[i], clockIn[i], rateFactor);
        out[i] = d.clock.phase;
    }
}

// Speed and sync changes go to the shared tremolo helpers, which update the clock.
void phaseSourceParameterChanged(CModule* record, int id, int)
{
    TremoloData& d = *tremoloData(record);
    if (id == kSpeed)
        tremoloApplySpeed(d);
    else if (id == kSync)
        tremoloApplySync(d);
}

} // namespace

// Builds a record with 7 inputs and 1 output. All six amounts share the range 0..1 and the same
// glide length, and they are registered in the same order as in mpe_tremolo.
CModule* create_mpe_tremolo_phase_source(const char* line) noexcept
{
    CModule* record = makeTremoloRecord("mpe_tremolo_phase_source", line, 7, 1);
    if (!record)
        return nullptr;
    TremoloData& d = *tremoloData(record);
    static const char* const kNames[6] = {"mpe1_to_depth",  "mpe2_to_depth",
                                          "mpe1_to_rate",   "mpe2_to_rate",
                                          "mpe1_to_volume_unipolar_inv", "mpe2_to_volume_bipolar"};
    const int length = tremoloSamples(0.02f, d.sampleRate);
    try {
        for (int k = 0; k < 6; ++k) {
            DirectSmoothParameter& a = d.amounts[k];
            a.index = 13 + k;
            a.name = kNames[k];
            a.min = 0.0f;
            a.max = 1.0f;
            a.ramp.length = length;
        }
    } catch (...) {
        freeModuleRecord(record);
        return nullptr;
    }
    // Marks the record as version 2 before its callbacks and parameters are set.
    setModuleVersion(record, 2);
    record->processBlock = phaseSourceBlock;
    record->parameterChanged = phaseSourceParameterChanged;
    addModuleParameter(record, &d.onOff, 0);
    addModuleParameter(record, &d.syncIndex, 0);
    addModuleParameter(record, &d.speed, 0);
    addModuleParameter(record, &d.depth, 0);
    for (DirectSmoothParameter& a : d.amounts)
        addModuleParameter(record, &a, 0);
    addModuleParameter(record, &d.monoStereo, 0);
    return record;
}

} // namespace qel
