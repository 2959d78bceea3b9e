// "qel_eq_comp": "pre" puts the compressor first; otherwise the equaliser leads and "side_chain" lets the compressor
// listen to the equalised signal while it gains the untouched one. A switch change fades the old routing out and
// the new one in within the block, from clean filter and envelope states.
#include "modules/effects/dynamics/qel_eq_comp.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"
#include "modular/wires.h"
#include "dsp/eq_ramp_tick.h"

#include <algorithm>
#include <new>

namespace qel {

namespace {

using Data = QelEqCompData;

// The type name is both what readControlModuleLine expects and the name in the allocation
// diagnostic.
constexpr const char* kTypeName = "qel_eq_comp";

enum Id { kPreId = 10, kSideChainId = 11, kLowpassOnId = 107, kHighpassOnId = 160, kEqOnOffId = 199, kCompOnOffId = 299 };

// Every id of the equaliser's is its own plus 100, but its on/off's.
constexpr QelEqChainLayout kEqLayout{100, "eq_", kEqOnOffId, 40.0f, 400.0f, 80.0f, 10000.0f, 200000.0f, 20000.0f};

// Inclusive at both ends, so 199 and 299, the two on/off ids, fall inside their sections' ranges.
bool inRange(int id, int low, int high) noexcept { return id >= low && id <= high; }

// The section keeps the left channel's two states and rightStates keeps the right channel's pair,
// so both are zeroed together.
void clearSection(Data& d, int band) noexcept
{
    d.eq.sections[band].clear();
    d.rightStates[band][0] = d.rightStates[band][1] = 0.0f;
}

void clearSections(Data& d) noexcept
{
    for (int b = 0; b < QelEqChain::kBandCount; ++b)
        clearSection(d, b);
}

// The equaliser on both channels, with one set of coefficients.
void runEqualiser(Data& d, const float* inL, const float* inR, float* outL, float* outR, int n) noexcept
{
    QelEqChain& eq = d.eq;
    // Pending targets are applied before the n <= 0 return, so a zero-length stretch still takes
    // in parameter changes.
    if (eq.recompute)
        applyQelEqTargets(eq);
    if (n <= 0)
        return;
    // The pass filters count as on only at exactly 1.0, and they are read once for the whole
    // stretch.
    const bool lowPass = eq.lowpassOn.getValue() == 1.0f;
    const bool highPass = eq.highpassOn.getValue() == 1.0f;
    // Both channels share one section's coefficients: the left lambda runs on the section's own
    // states, the right one on that band's rightStates.
    const auto left = [&eq](int band, float y) { return eq.sections[band].process(y); };
    const auto right = [&d](int band, float y) {
        return d.eq.sections[band].process(y, d.rightStates[band][0], d.rightStates[band][1]);
    };
    for (int i = 0; i < n; ++i) {
        // Whenever the countdown has run out the chain ticks and the countdown restarts at
        // kEqTickInterval; a tick that returns true zeroes every band's states on both channels.
        if (eq.countdown <= 0) {
            if (tickQelEqChain(eq))
                clearSections(d);
            eq.countdown = kEqTickInterval;
        }
        --eq.countdown;
        outL[i] = qelEqSample(eq, inL[i], lowPass, highPass, left);
        outR[i] = qelEqSample(eq, inR[i], lowPass, highPass, right);
    }
}

void runCompressor(CModule* record, Data& d, const float* xL, const float* xR, const float* kL, const float* kR,
                   float* outL, float* outR, int n) noexcept
{
    // Targets are clamped to each parameter's range here, unlike in qel_st_compressor.
    runQelStereoCompressor(record, d.comp, d.core, xL, xR, kL, kR, outL, outR, n, true);
}

// n samples from the inputs to the outputs (at the same offset) with the switches pre and sideChain.
void route(CModule* record, Data& d, bool pre, bool sideChain, const float* inL, const float* inR, float* outL,
           float* outR, int n) noexcept
{
    // A do-while, so n = 0 still makes one pass with m = 0 and both stages run their parameter
    // steps; otherwise stretches of at most kStretch fit the middle buffers, e.g. n = 1300 runs as
    // 512, 512 and 276.
    int done = 0;
    do {
        const int m = std::min(Data::kStretch, n - done);
        const float* xL = inL + done;
        const float* xR = inR + done;
        float* yL = outL + done;
        float* yR = outR + done;
        if (pre) {
            // Compressor first: the input is both the audio and the detector signal, and the
            // equaliser reads the compressed middle buffers.
            runCompressor(record, d, xL, xR, xL, xR, d.middleLeft, d.middleRight, m);
            runEqualiser(d, d.middleLeft, d.middleRight, yL, yR, m);
        } else {
            // Equaliser first: the detector always hears the equalised middle buffers; with side
            // chain the raw input is what gets gained and serves as the mix's dry signal,
            // otherwise the equalised signal does.
            runEqualiser(d, xL, xR, d.middleLeft, d.middleRight, m);
            runCompressor(record, d, sideChain ? xL : d.middleLeft, sideChain ? xR : d.middleRight, d.middleLeft,
                          d.middleRight, yL, yR, m);
        }
        done += m;
    } while (done < n);
}

void block(CModule* record, int n)
{
    Data& d = *qelEqCompData(record);
    float* outL = getOutputSamples(record, 1);
    float* outR = getOutputSamples(record, 2);
    // Without both outputs nothing is written, but the zero-length pass still steps the
    // parameters.
    if (!outL || !outR)
        n = 0;
    if (n < 0)
        n = 0;
    const float* inL = inputOrSilence(record, 1);
    const float* inR = inputOrSilence(record, 2);
    const float pre = d.pre.getValue();
    const float sideChain = d.sideChain.getValue();
    // Right after creation or a reset the states are already clean, so a changed routing is taken
    // at once without the crossfade.
    if ((pre == d.usedPre && sideChain == d.usedSideChain) || d.resetPending) {
        route(record, d, pre > 0.5f, sideChain > 0.5f, inL, inR, outL, outR, n);
    } else {
        // A switch change splits the block: the first half runs the old routing on its current
        // states, then the filters and envelope are cleared and the second half runs the new
        // routing; n = 256 gives h = 128.
        const int h = n / 2;
        route(record, d, d.usedPre > 0.5f, d.usedSideChain > 0.5f, inL, inR, outL, outR, h);
        clearSections(d);
        d.eq.recompute = d.eq.immediate = true;
        d.core.reset();
        route(record, d, pre > 0.5f, sideChain > 0.5f, inL + h, inR + h, outL + h, outR + h, n - h);
        // The halves are faded linearly; for n = 256 the old half falls from 1 to 1/128 and the
        // new half rises from 0 to 127/128. With n = 1 the single sample lands in the new half and
        // is muted.
        for (int k = 0; k < h; ++k) {
            const float fade = 1.0f - static_cast<float>(k) / static_cast<float>(h);
            outL[k] *= fade;
            outR[k] *= fade;
        }
        const int rest = n - h;
        for (int k = 0; k < rest; ++k) {
            const float fade = static_cast<float>(k) / static_cast<float>(rest);
            outL[h + k] *= fade;
            outR[h + k] *= fade;
        }
    }
    // Stored on both paths, so each switch change crossfades only once.
    d.usedPre = pre;
    d.usedSideChain = sideChain;
    d.resetPending = false;
}

void reset(CModule* record)
{
    Data& d = *qelEqCompData(record);
    clearSections(d);
    // The next block applies the eq targets immediately and, through resetPending, takes any
    // routing without a crossfade.
    d.eq.recompute = d.eq.immediate = true;
    d.core.reset();
    d.resetPending = true;
}

void parameterChanged(CModule* record, int id, int cause)
{
    Data& d = *qelEqCompData(record);
    const int companion = ModulatableParameterInterface::kCompanionIdOffset;
    // Companion ids are matched in the same ranges shifted by kCompanionIdOffset; ids 10 and 11
    // match neither branch, since block reads pre and side_chain itself.
    if (inRange(id, 100, 199) || inRange(id, 100 + companion, 199 + companion)) {
        d.eq.recompute = true;
        if (cause == kChangeLoaded)
            d.eq.immediate = true;
        // Switching a pass filter zeroes that band's states on both channels.
        if (id == kLowpassOnId)
            clearSection(d, QelEqChain::kLowPass);
        else if (id == kHighpassOnId)
            clearSection(d, QelEqChain::kHighPass);
    } else if (inRange(id, 200, 299) || inRange(id, 200 + companion, 299 + companion)) {
        // The compressor retargets its ramps at its next parameter step; after a load it jumps
        // them instead.
        d.core.dirty = true;
        if (cause == kChangeLoaded)
            d.core.snap = true;
    }
}

// The data was placement-constructed inside the record, so it is destroyed explicitly.
void destroy(CModule* record) { qelEqCompData(record)->~QelEqCompData(); }

} // namespace

CModule* create_qel_eq_comp(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeName, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(kTypeName, sizeof(Data), 2, 2, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    // Building the names can throw std::bad_alloc; a partly initialised Data is destroyed before
    // the record is freed.
    try {
        d = new (moduleData(record)) Data();
        initQelEqChain(d->eq, kEqLayout, values.sampleRate);
        // Base 210 puts the compressor's ids at 210–214, 222, 224, 230 and 232, and its on/off at
        // 299, all inside the range that parameterChanged routes to the compressor.
        d->comp.init(210, kCompOnOffId, "comp_", values.sampleRate);
        initDirectParameter(d->pre, kPreId, "pre", 0.0f, 0.0f, 1.0f);
        initDirectParameter(d->sideChain, kSideChainId, "side_chain", 0.0f, 0.0f, 1.0f);
    } catch (...) {
        if (d)
            d->~QelEqCompData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", kTypeName);
        return nullptr;
    }
    record->processBlock = block;
    record->reset = reset;
    record->parameterChanged = parameterChanged;
    record->destroy = destroy;
    // Registration order: the equaliser's band parameters, its on/off and gain, the compressor's
    // ten, then pre and side_chain.
    Parameter* eqOrder[kQelEqBandParameterCount];
    qelEqBandParameters(d->eq, eqOrder);
    for (Parameter* p : eqOrder)
        addModuleParameter(record, p, 0);
    addModuleParameter(record, &d->eq.onOff, 0);
    addModuleParameter(record, &d->eq.gain, 0);
    d->comp.registerOn(record);
    addModuleParameter(record, &d->pre, 0);
    addModuleParameter(record, &d->sideChain, 0);
    d->eq.recompute = d->eq.immediate = d->eq.force = true;
    // Report offset 200 moves the meters to ids 240, 242 and 244 and the LEDs to 215, 220 and 231.
    d->core.init(values.sampleRate, 200);
    // The used switches start equal to the current ones and resetPending is raised, so the first
    // block never crossfades.
    d->usedPre = d->pre.getValue();
    d->usedSideChain = d->sideChain.getValue();
    d->resetPending = true;
    return record;
}

} // namespace qel
