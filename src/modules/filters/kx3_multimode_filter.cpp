// KX3 multimode filter: ladder type, drive after the filter, master/slave cutoff link.
#include "modules/filters/kx3_multimode_filter.h"

#include "modular/adapters.h"
#include "dsp/fast_pow2.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {

void initDirect(DirectParameter& p, int id, const char* name, float minimum, float maximum)
{
    p.index = id;
    p.name = name;
    p.min = minimum;
    p.max = maximum;
    p.value = 0.0f;
}

} // namespace

void KX3MultimodeFilter::registerOwnParameters()
{
    initDirect(drive, kDriveId, "drive", 0.0f, 7.0f);
    initDirect(ladderEmphasis, kLadderEmphasisId, "ladder_emphasis", 0.0f, 4.0f);
    initDirect(slaveMode, kSlaveModeId, "slave_mode", -1.7e38f, 1.7e38f);
    initDirect(slaveRatio, kSlaveRatioId, "slave_ratio", -1.7e38f, 1.7e38f);
    registerParameter(&drive);
    registerParameter(&ladderEmphasis);
    registerParameter(&slaveMode);
    registerParameter(&slaveRatio);
}

void KX3MultimodeFilter::prepareOwnKernels()
{
    ladder.prepare(static_cast<float>(sampleRate()));
    // Until its first block a master publishes its own cutoff, not 0 Hz.
    std::fill(std::begin(baseHistory), std::end(baseHistory), cutoff.getValue());
    std::fill(std::begin(exponentHistory), std::end(exponentHistory), 0.0f);
}

namespace {
constexpr const char* kKx3TypeId = "kx3_multimode_filter";
}

int KX3MultimodeFilter::acceptsService(int kind) { return kind == kMasterFilterService ? 1 : 0; }

bool KX3MultimodeFilter::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kMasterFilterService)
        return false;
    // Only another KX3 filter keeps the histories a slave reads; anything else is refused. The
    // offer is module data, which need not be an object at all: the record in front of it tells.
    CModule* offered = moduleOfData(arguments.next<void*>());
    if (!offered || !offered->typeName || std::strcmp(offered->typeName, kKx3TypeId) != 0)
        return false;
    auto* filter = dynamic_cast<KX3MultimodeFilter*>(adaptedModule(offered));
    if (!filter)
        return false;
    master = filter;
    return true;
}

MultimodeFilterFrame::CutoffLaw KX3MultimodeFilter::cutoffLaw(int32_t subBlock, float inputExponent) noexcept
{
    const float mCutoff = cutoff.modulation.ramp.current;
    CutoffLaw law;
    if (slaveMode.value != 0.0f && master) {
        law.base = master->baseHistory[subBlock];
        law.exponent = inputExponent + master->exponentHistory[subBlock] + slaveRatio.value + mCutoff;
    } else {
        law.base = cutoff.getValue() * fastPow2(mCutoff);
        law.exponent = inputExponent;
    }
    baseHistory[subBlock] = law.base;
    exponentHistory[subBlock] = law.exponent;
    return law;
}

float KX3MultimodeFilter::vowelExponent(float exponent, float positionOctaves) const noexcept
{
    return exponent - 1.0f + positionOctaves;
}

void KX3MultimodeFilter::runOwnKernel(const float* in, float* out, int32_t length, float cutoffHz,
                                      float qExponent) noexcept
{
    // "resonance" itself plays no part here, only its modulation offset.
    float feedback = (qExponent + resonance.modulation.ramp.current) * 0.2f + ladderEmphasis.value;
    feedback = feedback > 4.0f ? 4.0f : feedback;
    feedback = feedback >= 0.0f ? feedback : 0.0f;
    ladder.cutoff.setTarget(cutoffHz);
    ladder.q.setTarget(feedback);
    ladder.input = in;
    ladder.process(length);
    std::memcpy(out, ladder.output, sizeof(float) * static_cast<size_t>(length));
}

void KX3MultimodeFilter::shapeFiltered(float* out, int32_t count) noexcept { driveShape(drive.value, out, count); }

CModule* create_kx3_multimode_filter(const char* line)
{
    return createAdaptedModule<KX3MultimodeFilter>(kKx3TypeId, line);
}

} // namespace qel
