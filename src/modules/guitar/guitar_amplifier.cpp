// The guitar amplifier's channels, power stage, parameter effects and warm-up.
#include "modules/guitar/guitar_amplifier.h"

#include "modular/adapters.h"
#include "modular/gain_stages.h"
#include "modular/record_controls.h"

#include <algorithm>
#include <cmath>

namespace qel {

namespace {

// Offset added to the inputs of stageA, stageB and powerStage. The one-pole high-passes that
// follow them (dcBlockA, dcBlockB, dcBlockPower) take the resulting DC back out.
constexpr float kBias = 0.017f;

// Reads the value before stepping. Each sample gets the ramp's current value, and the next call
// sees the following step.
float take(SmoothVar& gain) noexcept
{
    const float g = gain.current;
    gain.advance();
    return g;
}

// A message change glides to the new gain over the SmoothVar's length. Any other cause sets it at
// once, so setup and loaded values do not ramp in from the old gain.
void setGain(SmoothVar& gain, float g, bool glide) noexcept
{
    gain.setTarget(g);
    if (!glide)
        gain.snap();
}

// Sets the one-pole high-pass's memory as if its input had long been the settled value. The
// constant bias then passes as near silence instead of starting as a step.
void primeDcBlocker(RampedBiquad& section, float settled) noexcept
{
    section.x1 = settled;
    section.x2 = 0.0f;
    section.y1 = 1e-7f;
    section.y2 = 0.0f;
}

} // namespace

float GuitarAmplifierCore::gainOf(const Level& level) noexcept
{
    // Example: 20 dB gives 10 and -60 dB gives 0.001.
    return std::exp2((level.getValue() + level.modulation.ramp.current) * 0.1660964f);
}

void GuitarAmplifierCore::setUpAmplifier(int firstLevelId, bool withBite)
{
    firstLevelId_ = firstLevelId;
    const int rate = sampleRate();
    const float r = static_cast<float>(rate);
    // Each design takes a constant divided by the rate, so every section is built for the actual
    // sample rate.
    prepareGuitarSection(biteHighpass, rate).setHighpass(785.3982f / r, 0.0f, 0.456332f, 0.0f);
    prepareGuitarSection(biteHighpassFirstOrder, rate).setOnePoleHighpass(785.3982f / r);
    prepareGuitarSection(biteShelf, rate).setFirstOrderHighShelf(4398.23f / r, 1.414214f);
    prepareGuitarSection(punchPeak, rate).setPeak(4398.23f / r, 0.31623f, 0.707f);
    prepareGuitarSection(dcBlockA, rate).setOnePoleHighpass(125.66371f / r);
    prepareGuitarSection(leadHighpass, rate).setHighpass(3141.5928f / r, 0.0f, 0.707f, 0.0f);
    prepareGuitarSection(dcBlockB, rate).setOnePoleHighpass(125.66371f / r);
    prepareGuitarSection(growlLowShelf, rate).setFirstOrderLowShelf(785.3982f / r, 1.0f);
    prepareGuitarSection(growlHighShelf, rate).setFirstOrderHighShelf(20106.193f / r, 1.0f);
    prepareGuitarSection(lowResonance, rate).setPeak(785.3982f / r, 5.62341f, 0.827f);
    prepareGuitarSection(dcBlockPower, rate).setOnePoleHighpass(125.66371f / r);
    prepareGuitarSection(eqLowShelf, rate).setFirstOrderLowShelf(785.3982f / r, 1.0f);
    prepareGuitarSection(eqHighShelf, rate).setFirstOrderHighShelf(20106.193f / r, 1.0f);
    // Snapping makes processing start on the designed coefficients rather than ramping to them.
    for (RampedBiquad* s : {&biteHighpass, &biteHighpassFirstOrder, &biteShelf, &punchPeak, &dcBlockA, &leadHighpass,
                            &dcBlockB, &growlLowShelf, &growlHighShelf, &lowResonance, &dcBlockPower, &eqLowShelf,
                            &eqHighShelf})
        snapSection(*s);
    // Gain ramps last rate/1000 samples, which is 48 at 48000 Hz. These starting values are
    // replaced by the parameterChanged calls below.
    const int length = rate / 1000;
    drive1Gain = SmoothVar(1.0f, 1.0f, length);
    level1Gain = SmoothVar(1.0f, 1.0f, length);
    drive2Gain = SmoothVar(10.0f, 10.0f, length);
    level2Gain = SmoothVar(1.0f, 1.0f, length);

    // Only a caller passing withBite creates the separate bite switch, with id 2. The kx3 variant
    // derives bite from its channel choice instead.
    if (withBite)
        channel1Bite.init(2, 1, "Channel1Bite", "Off", "On", nullptr);
    struct Row {
        Level* parameter;
        const char* name;
        float min, max, value;
    };
    const Row rows[] = {
        {&channel1Drive, "Channel1Drive", -10.0f, 30.0f, 0.0f}, {&channel1Punch, "Channel1Punch", -12.0f, 12.0f, -10.0f},
        {&channel1Level, "Channel1Level", -20.0f, 10.0f, 0.0f}, {&channel2Drive, "Channel2Drive", 0.0f, 60.0f, 20.0f},
        {&channel2Growl, "Channel2Growl", -12.0f, 12.0f, 0.0f}, {&channel2Level, "Channel2Level", -60.0f, 0.0f, 0.0f},
        {&eqLow, "EqLow", -18.0f, 18.0f, 0.0f},                  {&eqHigh, "EqHigh", -18.0f, 18.0f, 0.0f},
    };
    // Ids run consecutively from firstLevelId in row order. This is the role order
    // parameterChanged switches on: 3 to 10 for guitar_amplifier, 2 to 9 for kx3.
    int id = firstLevelId;
    for (const Row& row : rows)
        row.parameter->init(id++, row.min, row.max, row.value, row.name, 4);
    registerParameter(&onOff);
    registerParameter(&channel);
    if (withBite)
        registerParameter(&channel1Bite);
    // Each row goes through parameterChanged with kChangeRegistered, which does not glide. Gains
    // and sections therefore start exactly at the defaults.
    for (const Row& row : rows) {
        registerParameter(row.parameter);
        parameterChanged(row.parameter->getIndex(), kChangeRegistered);
    }
}

void GuitarAmplifierCore::parameterChanged(int parameterId, int cause)
{
    // OnOff and Channel changes only flag a reset. process performs it before the next block,
    // snapping every section and warming the stages up again.
    if (parameterId == 65535 || parameterId == 1) {
        needsReset = true;
        return;
    }
    // Companion ids of modulation map back onto their parameter, so modulation reaches the same
    // role.
    if (parameterId >= ModulatableParameterInterface::kCompanionIdOffset)
        parameterId -= ModulatableParameterInterface::kCompanionIdOffset;
    // Ids outside the eight level and tone roles, such as bite, need nothing here. Bite is read on
    // each block through biteOn.
    const int role = parameterId - firstLevelId_;
    if (role < 0 || role > 7)
        return;
    const bool glide = cause == kChangeMessage;
    const float r = static_cast<float>(sampleRate());
    // Redesigned sections glide to their new coefficients on a message and snap otherwise,
    // matching setGain.
    auto redesigned = [glide](RampedBiquad& section) {
        if (!glide)
            snapSection(section);
    };
    switch (role) {
    case 0:
        setGain(drive1Gain, gainOf(channel1Drive), glide);
        break;
    case 1:
        punchPeak.setPeak(4398.23f / r, gainOf(channel1Punch), 0.707f);
        redesigned(punchPeak);
        break;
    case 2:
        setGain(level1Gain, gainOf(channel1Level), glide);
        break;
    case 3:
        setGain(drive2Gain, gainOf(channel2Drive), glide);
        break;
    case 4: {
        const float g = gainOf(channel2Growl);
        growlLowShelf.setFirstOrderLowShelf(785.3982f / r, g);
        redesigned(growlLowShelf);
        // The high shelf only ever boosts. At -6 dB of growl, g is about 0.5 and cuts the lows
        // while the high shelf stays at 1; at +6 dB both shelves get about 2.
        growlHighShelf.setFirstOrderHighShelf(20106.193f / r, std::max(g, 1.0f));
        redesigned(growlHighShelf);
        break;
    }
    case 5:
        setGain(level2Gain, gainOf(channel2Level), glide);
        break;
    case 6:
        // The clamp only acts once modulation is added, since the range -18 to 18 dB alone gives
        // about 0.126 to 7.94.
        eqLowShelf.setFirstOrderLowShelf(785.3982f / r, std::clamp(gainOf(eqLow), 0.0001f, 10.0f));
        redesigned(eqLowShelf);
        break;
    case 7:
        eqHighShelf.setFirstOrderHighShelf(20106.193f / r, gainOf(eqHigh));
        redesigned(eqHighShelf);
        break;
    default:
        break;
    }
}

void GuitarAmplifierCore::resetAndWarmUp() noexcept
{
    for (RampedBiquad* s : {&biteHighpass, &biteHighpassFirstOrder, &biteShelf, &punchPeak, &dcBlockA, &leadHighpass,
                            &dcBlockB, &growlLowShelf, &growlHighShelf, &lowResonance, &dcBlockPower, &eqLowShelf,
                            &eqHighShelf})
        snapSection(*s);
    for (SmoothVar* g : {&drive1Gain, &level1Gain, &drive2Gain, &level2Gain})
        g->snap();
    for (Waveshaper* w : {static_cast<Waveshaper*>(&stageA), static_cast<Waveshaper*>(&stageB),
                          static_cast<Waveshaper*>(&clipper), static_cast<Waveshaper*>(&powerStage)})
        w->reset();
    // The stages settle on the bias their inputs carry, so that silence starts silent.
    const float bias = kBias;
    float oA = 0.0f, oB = 0.0f, oP = 0.0f;
    // Feeds 64 samples of bias alone through the three biased stages. Their last outputs are what
    // primeDcBlocker treats as settled; the clipper gets no bias and is not warmed.
    for (int k = 0; k < 64; ++k) {
        stageA.process(&bias, &oA, 1);
        stageB.process(&bias, &oB, 1);
        powerStage.process(&bias, &oP, 1);
    }
    primeDcBlocker(dcBlockA, oA);
    primeDcBlocker(dcBlockB, oB);
    primeDcBlocker(dcBlockPower, oP);
    needsReset = false;
}

void GuitarAmplifierCore::runCleanChannel(const float* in, float* out, int n) noexcept
{
    // Both channels share these two buffers. Each loop reads shaped and writes scratch before the
    // next waveshaper pass, so the passes must keep their order.
    float* scratch = scratch_;
    float* shaped = shaped_;
    const bool bite = biteOn();
    for (int i = 0; i < n; ++i) {
        float u = in[i] + 1e-22f;
        // Bite runs the full high-pass, the one-pole high-pass and the high shelf in series before
        // the punch peak.
        if (bite)
            u = firstOrderStep(biteShelf, firstOrderStep(biteHighpassFirstOrder, fullStep(biteHighpass, u)));
        scratch[i] = fullStep(punchPeak, u) * take(drive1Gain) + kBias;
    }
    stageA.process(scratch, shaped, n);
    for (int i = 0; i < n; ++i)
        scratch[i] = firstOrderStep(dcBlockA, shaped[i]) * take(level1Gain) + kBias;
    powerStage.process(scratch, shaped, n);
    // In the clean channel the two-band EQ follows the power stage; in the lead channel it comes
    // before it.
    for (int i = 0; i < n; ++i)
        out[i] = firstOrderStep(eqHighShelf, firstOrderStep(eqLowShelf, firstOrderStep(dcBlockPower, shaped[i])));
}

void GuitarAmplifierCore::runLeadChannel(const float* in, float* out, int n) noexcept
{
    float* scratch = scratch_;
    float* shaped = shaped_;
    for (int i = 0; i < n; ++i)
        scratch[i] = fullStep(leadHighpass, in[i]) * 0.316228f + kBias;
    stageB.process(scratch, shaped, n);
    for (int i = 0; i < n; ++i)
        scratch[i] = (firstOrderStep(dcBlockB, shaped[i]) * 10.0f) * take(drive2Gain);
    // The clipper gets no bias, unlike the three tube-like stages.
    clipper.process(scratch, shaped, n);
    for (int i = 0; i < n; ++i) {
        float v = take(level2Gain) * shaped[i];
        v = firstOrderStep(growlHighShelf, firstOrderStep(growlLowShelf, v));
        v = fullStep(lowResonance, v);
        v = firstOrderStep(eqHighShelf, firstOrderStep(eqLowShelf, v));
        scratch[i] = v + kBias;
    }
    powerStage.process(scratch, shaped, n);
    for (int i = 0; i < n; ++i)
        out[i] = firstOrderStep(dcBlockPower, shaped[i]);
}

void GuitarAmplifierCore::process(int n)
{
    // Blocks longer than kMaxChunk are cut short, because scratch_ and shaped_ hold only that many
    // samples. Negative counts become zero.
    n = std::clamp(n, 0, kMaxChunk);
    if (needsReset)
        resetAndWarmUp();
    const float* in = inputOrSilence(record(), 1);
    float* out = outputBuffer(1);
    if (!out)
        return;
    // Off copies the input unchanged, and no gain ramp or filter state advances while bypassed.
    if (onOff.getPosition() == 0) {
        copyBlock(in, out, n);
        return;
    }
    if (usesLeadChannel())
        runLeadChannel(in, out, n);
    else
        runCleanChannel(in, out, n);
}

void GuitarAmplifierModule::setUp(std::istream&)
{
    // OnOff and Channel take the ids that parameterChanged treats as reset triggers.
    // setUpAmplifier then gives bite id 2 and the levels ids 3 to 10.
    onOff.init(65535, 1, "OnOff", "Off", "On", nullptr);
    channel.init(1, 0, "Channel", "Channel 1", "Channel 2", nullptr);
    setUpAmplifier(3, true);
}

CModule* create_guitar_amplifier(const char* line)
{
    return createAdaptedModule<GuitarAmplifierModule>("guitar_amplifier", line);
}

} // namespace qel
