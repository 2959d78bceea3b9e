// "jw_multimode_filter": control points every 31 samples, a faded instant redesign on modulation
// jumps, the four cookbook types, the three-formant vowel types, drive and the master link.
#include "modules/filters/jw_multimode_filter.h"

#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "dsp/fast_pow2.h"

#include <array>
#include <cstdarg>
#include <cmath>
#include <cstring>
#include <new>

namespace qel {

namespace {

// Parameter id of the on/off switch, kept apart from the numbered ids 2 to 22 used for the other
// parameters.
constexpr int kOnOffId = 65535;
constexpr int kCutoffId = 2;
constexpr int kResonanceId = 3;
// Service kind that jwFilterAcceptsService accepts and jwFilterAttachService handles; every other
// kind is refused.
constexpr int kMasterFilterService = 10;
constexpr float kTwoPi = 6.2831853f;
// Compared with the change of the cutoff or Q modulation from one sample to the next; a larger
// change starts the fade-out that precedes an instant redesign.
constexpr float kJumpThreshold = 0.07692308f; // 1/13 octave
// Used both as the record's type name and to check that an offered master is a filter of this same
// type.
constexpr const char* kTypeId = "jw_multimode_filter";

// Anchor vowels: row, then F1 G1 F2 G2 F3 G3. The last row is reached at 126.
constexpr int kAnchorRows[] = {1, 15, 29, 43, 57, 71, 85, 99, 113, 126};
// Row a gives the values at table row kAnchorRows[a]; buildVowelTable interpolates between
// consecutive rows.
constexpr float kAnchors[][6] = {
    {270, 0.63f, 2290, 0.063f, 3010, 0.05f},   {390, 0.71f, 1990, 0.071f, 2550, 0.045f},
    {530, 0.79f, 1840, 0.14f, 2480, 0.063f},   {650, 0.89f, 1720, 0.25f, 2410, 0.089f},
    {660, 0.89f, 1090, 0.56f, 2440, 0.04f},    {570, 1.0f, 840, 0.45f, 2410, 0.02f},
    {440, 0.89f, 1020, 0.25f, 2240, 0.02f},    {300, 0.71f, 870, 0.11f, 2240, 0.0071f},
    {640, 0.89f, 1190, 0.89f, 2390, 0.045f},   {497, 0.583571f, 1333, 0.230714f, 1636, 0.096071f},
};

using VowelTable = std::array<std::array<float, 6>, 128>;

// Fills rows 1 to 126 by straight-line interpolation between anchors. For example, row 8 lies
// between rows 1 and 15, so share = 7/14 = 0.5 and F1 = 270 + (390 - 270) * 0.5 = 330.
constexpr VowelTable buildVowelTable()
{
    VowelTable table{};
    // There are 9 segments between 10 anchors. A boundary row is written by both of its segments,
    // and the later write wins.
    for (int a = 0; a + 1 < 10; ++a) {
        const int from = kAnchorRows[a], to = kAnchorRows[a + 1];
        for (int t = from; t <= to; ++t)
            for (int c = 0; c < 6; ++c) {
                const float share = static_cast<float>(t - from) / static_cast<float>(to - from);
                table[t][c] = kAnchors[a][c] + (kAnchors[a + 1][c] - kAnchors[a][c]) * share;
            }
    }
    // Rows 0 and 127 lie outside the anchors and copy their neighbours, so designVowels can read
    // row t + 1 for any t up to 126.
    table[0] = table[1];
    table[127] = table[126];
    return table;
}

// Built at compile time, so processing never pays for the interpolation.
constexpr VowelTable kVowels = buildVowelTable();

// Snaps all seven ramps of a section. restart calls it, and so does a control point while a jump
// is pending, so the new design takes effect without a glide.
void jumpSection(RampedBiquad& s) noexcept
{
    s.b0.snap();
    s.b1.snap();
    s.b2.snap();
    s.a0.snap();
    s.a1.snap();
    s.a2.snap();
    s.gain.snap();
}

// The length is set before jumpTo, so this ramp's later setTarget calls glide over that many
// steps.
void setRampAt(LinearRamp& ramp, float value, int length) noexcept
{
    ramp.length = length;
    ramp.jumpTo(value);
}

// Designs the three formant band-passes. The cutoff position sets a shift of position/63.5 - 1 +
// mc octaves: position 63.5 with mc 0 gives ratio 1, and position 127 gives 2.
void designVowels(JwMultimodeFilterData& d, float mc, float mq) noexcept
{
    // A sharper formant Q is used when resp is 1.
    const float vowelQ = d.resp.data.value == 1 ? 45.0f : 20.0f;
    const float ratio = fastPow2(d.cutoffPositionRamp.current / 63.5f - 1.0f + mc);
    // The row follows the resonance position plus 64 rows per unit of Q modulation. For example,
    // position 30 with mq 0.25 gives r = 46, so t = 46 and f = 0.
    float r = mq * 64.0f + d.resonancePositionRamp.current;
    // A NaN modulation must never become a row index.
    if (!(r >= 0.0f))
        r = 0.0f;
    // The cap keeps t at 126 or below, so t + 1 stays within the 128 rows.
    if (r > 126.9f)
        r = 126.9f;
    const int t = static_cast<int>(std::floor(r));
    const float f = r - static_cast<float>(t);
    // For each formant, the frequency is blended between rows t and t + 1, scaled by ratio,
    // converted to radians per sample and clamped to the range RampedBiquad allows.
    for (int k = 0; k < 3; ++k) {
        const float freq = kVowels[t][2 * k] * (1.0f - f) + kVowels[t + 1][2 * k] * f;
        float w = ratio * kTwoPi * freq / d.sampleRate;
        if (!(w >= RampedBiquad::kMinW))
            w = RampedBiquad::kMinW;
        if (w > RampedBiquad::kMaxW)
            w = RampedBiquad::kMaxW;
        // These are band-pass coefficients; the processing loop divides by a0, which gives a peak
        // gain of 1 before the section's own gain.
        const float alpha = std::sin(w) / (2.0f * vowelQ);
        RampedBiquad& s = d.sections[k];
        s.b0.setTarget(alpha);
        s.b1.setTarget(0.0f);
        s.b2.setTarget(-alpha);
        s.a0.setTarget(1.0f + alpha);
        s.a1.setTarget(-2.0f * std::cos(w));
        s.a2.setTarget(1.0f - alpha);
        const float level = kVowels[t][2 * k + 1] * (1.0f - f) + kVowels[t + 1][2 * k + 1] * f;
        // With vowelQ 20, sqrt(20) * 8 ≈ 35.8 times the blended level.
        s.gain.setTarget(std::sqrt(vowelQ) * 8.0f * level);
    }
}

// Types 0 to 3 set only section 0 from omega and the modulation. In cascade mode both stages share
// these coefficients, so each gets sqrt(q). Types above 5 leave the coefficients as they were.
void design(JwMultimodeFilterData& d, int type, float mc, float mq) noexcept
{
    const float q = d.resonanceValueRamp.current;
    const bool cascade = d.resp.data.value == 1;
    RampedBiquad& s = d.sections[0];
    switch (type) {
    case 0:
        s.setLowpass(d.omega, mc, cascade ? std::sqrt(q) : q, mq);
        break;
    case 1:
        s.setBandpass(d.omega, mc, q, mq);
        break;
    case 2:
        s.setNotch(d.omega, mc, q, mq);
        break;
    case 3:
        s.setHighpass(d.omega, mc, cascade ? std::sqrt(q) : q, mq);
        break;
    case 4:
    case 5:
        designVowels(d, mc, mq);
        break;
    default:
        break;
    }
}

// An invert switch above 0 flips the sign of that modulation depth.
float depth(float value, const Parameter_T<LinearDriver, ParameterIntValue>& invert) noexcept
{
    return invert.data.value > 0 ? -value : value;
}

// An unconnected input reads as silence.
float inputAt(const float* in, int i) noexcept { return in ? in[i] : 0.0f; }

// Per sample, this forms the cutoff modulation mc and the Q modulation mq from the inputs and
// depths, detects jumps, and redesigns every 31 samples. It then filters, and applies drive to the
// whole block last.
void jwFilterBlock(CModule* record, int n)
{
    JwMultimodeFilterData& d = *jwMultimodeFilterData(record);
    // Index 0 stays unused, so in[k] matches input port k.
    const float* in[8] = {};
    for (int k = 1; k <= 7; ++k)
        in[k] = getInputSamples(record, k);
    float* out = getOutputSamples(record, 1);
    if (!out)
        return;
    // When switched off, the input is copied straight through and the filter state is left
    // untouched.
    if (d.onOff.data.value == 0) {
        for (int i = 0; i < n; ++i)
            out[i] = inputAt(in[1], i);
        return;
    }
    // Restarting at 0 each block makes history slot k hold this block's k-th control point, which
    // a slave reads at the same slot.
    d.historyIndex = 0;
    const float kbd = depth(d.kbdCutoff.getValue(), d.kbdCutoffInv);
    // The direct modulator parameters add to the depth knobs at four times their value, before
    // inversion.
    const float lfoCut = depth(d.lfoCutoff.getValue() + 4.0f * d.lfoCutoffModulator.value, d.lfoCutoffInv);
    const float envCut = depth(d.envCutoff.getValue() + 4.0f * d.envCutoffModulator.value, d.envCutoffInv);
    const float kbdQ = depth(d.kbdQ.getValue(), d.kbdQInv);
    const float lfoQ = depth(d.lfoQ.getValue(), d.lfoQInv);
    const float envQ = depth(d.envQ.getValue(), d.envQInv);
    const float offset = 4.0f * d.cutoffModulator.value;
    const int type = d.type.data.value;
    const bool vowel = type == 4 || type == 5;
    const bool cascade = d.resp.data.value == 1;
    // At 44100 Hz, fadeOut is 44 samples and fadeIn is 147 samples.
    const int fadeOut = static_cast<int>(d.sampleRate * 0.001f);
    const int fadeIn = static_cast<int>(d.sampleRate / 300.0f);
    // The summing gains are refreshed only at control points, while the section gains themselves
    // ramp every sample.
    for (int k = 0; k < 3; ++k)
        d.vowelGains[k] = d.sections[k].gain.current;

    for (int i = 0; i < n; ++i) {
        // Starting from kControlInterval (30), 31 decrements reach -1, which is why control points
        // fall every 31 samples.
        --d.controlCountdown;
        float mc = inputAt(in[2], i) * kbd + offset + inputAt(in[3], i) * lfoCut + inputAt(in[4], i) * envCut;
        const float mq = inputAt(in[5], i) * kbdQ + inputAt(in[6], i) * lfoQ + inputAt(in[7], i) * envQ;
        const float modulation = mc;
        // A jump delays the next control point by 3 * fadeOut samples (132 at 44100 Hz) while the
        // input fades to zero; each further jump restarts the delay.
        if (std::fabs(mc - d.previousModulation[0]) > kJumpThreshold ||
            std::fabs(mq - d.previousModulation[1]) > kJumpThreshold) {
            d.controlCountdown = 3 * fadeOut;
            d.inputFade.length = fadeOut;
            d.inputFade.setTarget(0.0f);
        }
        if (d.controlCountdown < 0) {
            d.cutoffValueRamp.advance();
            d.resonanceValueRamp.advance();
            d.cutoffPositionRamp.advance();
            d.resonancePositionRamp.advance();
            // The master is followed only while slave_mode is on and a master has been attached.
            const JwMultimodeFilterData* master = d.slaveMode.data.value != 0 ? d.masterHistory : nullptr;
            // Beyond 512 control points in one block, the last slot is overwritten.
            const int slot = d.historyIndex < JwMultimodeFilterData::kHistory ? d.historyIndex
                                                                                : JwMultimodeFilterData::kHistory - 1;
            // Following a master, the filter takes its omega and adds its modulation. For
            // non-vowel types, the own cutoff position adds position/32 - 2 octaves: 0 gives -2,
            // 64 gives 0, and 127 gives exactly +2.
            if (master) {
                d.omega = master->omegaHistory[slot];
                mc += master->modulationHistory[slot];
                if (!vowel) {
                    const int position = d.cutoff.getPosition();
                    mc += position == 127 ? 2.0f : static_cast<float>(position) / 32.0f - 2.0f;
                }
            } else {
                // For example, 1000 Hz at 44100 Hz gives omega ≈ 0.1425.
                d.omega = d.cutoffValueRamp.current * kTwoPi / d.sampleRate;
            }
            // Stores this filter's own result for any slaves that read it.
            d.omegaHistory[slot] = d.omega;
            d.modulationHistory[slot] = mc;
            if (d.historyIndex < JwMultimodeFilterData::kHistory)
                ++d.historyIndex;
            design(d, type, mc, mq);
            for (int k = 0; k < 3; ++k)
                d.vowelGains[k] = d.sections[k].gain.current;
            // A target of zero marks a pending jump. The coefficients snap to the new design while
            // the input is silent, then the input fades back in.
            if (d.inputFade.target == 0.0f) {
                for (RampedBiquad& s : d.sections)
                    jumpSection(s);
                d.inputFade.length = fadeIn;
                d.inputFade.setTarget(1.0f);
            }
            d.controlCountdown = JwMultimodeFilterData::kControlInterval;
        }
        // All sections read this same gated input and its history h1 and h2.
        const float h = d.inputFade.current * inputAt(in[1], i) + RampedBiquad::kDenormalGuard;
        float y = 0.0f;
        if (vowel) {
            float sum = 0.0f;
            for (int k = 0; k < 3; ++k) {
                const RampedBiquad& s = d.sections[k];
                float* o = d.stageOut[k];
                const float v = (s.b0.current * h + s.b1.current * d.h1 + s.b2.current * d.h2 - s.a1.current * o[0] -
                                 s.a2.current * o[1]) /
                                s.a0.current;
                o[1] = o[0];
                o[0] = v;
                // The middle formant enters the sum with its sign inverted.
                sum += k == 1 ? -d.vowelGains[k] * v : d.vowelGains[k] * v;
            }
            // Type 5 adds a first-order stage whose coefficients come from
            // create_jw_multimode_filter.
            if (type == 5) {
                const float e = sum - d.emphasisA1 * d.emphasisState;
                y = d.emphasisB0 * e + d.emphasisB1 * d.emphasisState;
                d.emphasisState = e;
            } else {
                y = sum;
            }
            for (RampedBiquad& s : d.sections)
                s.advanceRamps();
        } else {
            // In cascade mode, a second stage runs on section 0's coefficients, takes first-stage
            // outputs, and applies gain g both inside and at the output.
            RampedBiquad& s = d.sections[0];
            const float b0 = s.b0.current, b1 = s.b1.current, b2 = s.b2.current;
            const float a0 = s.a0.current, a1 = s.a1.current, a2 = s.a2.current, g = s.gain.current;
            float* first = d.stageOut[0];
            const float sn = (b0 * h + b1 * d.h1 + b2 * d.h2 - a1 * first[0] - a2 * first[1]) / a0 + 1e-22f;
            if (cascade) {
                float* second = d.stageOut[1];
                const float yn = (b0 * g * sn + b1 * first[0] + b2 * first[1] - a1 * second[0] - a2 * second[1]) / a0 +
                                 1e-22f;
                second[1] = second[0];
                second[0] = yn;
                y = g * yn;
            } else {
                y = g * sn;
            }
            // The first-stage history moves only after the second stage has read its old values.
            first[1] = first[0];
            first[0] = sn;
            s.advanceRamps();
        }
        // The input history shifts once per sample, after every section has used it.
        d.h2 = d.h1;
        d.h1 = h;
        out[i] = y;
        d.inputFade.advance();
        // This stores mc from before the master and position offsets, so jump detection sees only
        // this filter's own inputs.
        d.previousModulation[0] = modulation;
        d.previousModulation[1] = mq;
    }

    // Drive runs after the filter over the whole block; curve 0 leaves it unshaped.
    const int curve = d.drive.data.value;
    if (curve >= 1 && curve <= 6)
        for (int i = 0; i < n; ++i)
            out[i] = jwFilterDrive(curve, out[i]);
}

// Jumps every glide to the current parameter values and clears all filter memory. The countdown of
// 0 makes the first processed sample a control point.
void restart(JwMultimodeFilterData& d) noexcept
{
    setRampAt(d.cutoffValueRamp, d.cutoff.getValue(), JwMultimodeFilterData::kValueRamp);
    setRampAt(d.resonanceValueRamp, d.resonance.getValue(), JwMultimodeFilterData::kValueRamp);
    setRampAt(d.cutoffPositionRamp, static_cast<float>(d.cutoff.getPosition()), JwMultimodeFilterData::kValueRamp);
    setRampAt(d.resonancePositionRamp, static_cast<float>(d.resonance.getPosition()),
              JwMultimodeFilterData::kValueRamp);
    // The input fade starts at zero.
    setRampAt(d.inputFade, 0.0f, static_cast<int>(d.sampleRate / 300.0f));
    for (RampedBiquad& s : d.sections)
        jumpSection(s);
    d.controlCountdown = 0;
    d.h1 = d.h2 = 0.0f;
    std::memset(d.stageOut, 0, sizeof d.stageOut);
    d.previousModulation[0] = d.previousModulation[1] = 0.0f;
    d.emphasisState = 0.0f;
    d.omega = d.cutoff.getValue() * kTwoPi / d.sampleRate;
}

void jwFilterReset(CModule* record) { restart(*jwMultimodeFilterData(record)); }

// Cutoff and resonance glide over kValueRamp control points. Other parameters are read directly
// each block.
void jwFilterParameterChanged(CModule* record, int parameterId, int)
{
    JwMultimodeFilterData& d = *jwMultimodeFilterData(record);
    if (parameterId == kCutoffId) {
        d.cutoffValueRamp.setTarget(d.cutoff.getValue());
        d.cutoffPositionRamp.setTarget(static_cast<float>(d.cutoff.getPosition()));
    } else if (parameterId == kResonanceId) {
        d.resonanceValueRamp.setTarget(d.resonance.getValue());
        d.resonancePositionRamp.setTarget(static_cast<float>(d.resonance.getPosition()));
    }
}

int jwFilterAcceptsService(CModule*, int kind) { return kind == kMasterFilterService ? 1 : 0; }

// Only a filter of this very type is a master: any other record's data would be read as histories.
int jwFilterAttachService(CModule* record, int kind, ...)
{
    if (kind != kMasterFilterService)
        return 0;
    va_list arguments;
    va_start(arguments, kind);
    // The variadic argument is module data, so it is mapped back to its record before the type
    // check.
    CModule* master = moduleOfData(va_arg(arguments, void*));
    va_end(arguments);
    // Self-attachment and other types are ignored, and the return value is 0 in every case.
    if (master && master != record && master->typeName && std::strcmp(master->typeName, kTypeId) == 0)
        jwMultimodeFilterData(record)->masterHistory = jwMultimodeFilterData(master);
    return 0;
}

// Only the destructor runs, because the data was built with placement new in the record's storage.
void jwFilterDestroy(CModule* record) { jwMultimodeFilterData(record)->~JwMultimodeFilterData(); }

void initSwitch(Parameter_T<LinearDriver, ParameterIntValue>& p, int id, float max, float value, const char* name,
                int kind)
{
    p.init(id, 0.0f, max, value, name, kind);
}

// Direct modulators span -1 to 1 and start at 0.
void initDirect(DirectParameter& p, int id, const char* name)
{
    p.index = id;
    p.min = -1.0f;
    p.max = 1.0f;
    p.value = 0.0f;
    p.name = name;
}

} // namespace

// Indices outside the table give 0.
float vowelFormantFrequency(int k, int t) noexcept
{
    return k >= 0 && k < 3 && t >= 0 && t < 128 ? kVowels[t][2 * k] : 0.0f;
}

float vowelFormantLevel(int k, int t) noexcept
{
    return k >= 0 && k < 3 && t >= 0 && t < 128 ? kVowels[t][2 * k + 1] : 0.0f;
}

// The curve is linear while |g x| ≤ 1. Beyond that point it saturates toward the limit, with
// matching value and slope at the join. For curve 1 and x = 2, depth = 1 + 1/21 ≈ 1.048, which
// gives 8 - 7/1.150 ≈ 1.91.
float jwFilterDrive(int curve, float x) noexcept
{
    static constexpr float kGain[] = {1.0f, 1.4142135f, 2.0f, 1.0f, 1.4142135f, 2.0f};
    static constexpr float kPositive[] = {8.0f, 4.0f, 2.0f, 4.0f, 2.0f, 1.3f};
    static constexpr float kNegative[] = {8.0f, 4.0f, 2.0f, 8.0f, 8.0f, 8.0f};
    if (curve < 1 || curve > 6)
        return x;
    const float g = kGain[curve - 1];
    const float gx = g * x;
    if (gx > 1.0f) {
        const float limit = kPositive[curve - 1];
        const float depth = 1.0f + g * (x - 1.0f / g) / (3.0f * (limit - 1.0f));
        return limit - (limit - 1.0f) / (depth * depth * depth);
    }
    // Curves 4 to 6 use a different negative limit, which makes them asymmetric.
    if (gx < -1.0f) {
        const float limit = kNegative[curve - 1];
        const float depth = 1.0f + g * (std::fabs(x) - 1.0f / g) / (3.0f * (limit - 1.0f));
        return -(limit - (limit - 1.0f) / (depth * depth * depth));
    }
    return gx;
}

CModule* create_jw_multimode_filter(const char* line)
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeId, line, false, values))
        return nullptr;
    // The record has 7 inputs and 1 output, with room for the data struct.
    CModule* record = makeControlModuleRecord(kTypeId, sizeof(JwMultimodeFilterData), 7, 1, values.instanceName);
    if (!record)
        return nullptr;
    JwMultimodeFilterData* d = nullptr;
    try {
        d = new (moduleData(record)) JwMultimodeFilterData();
        initSwitch(d->onOff, kOnOffId, 1.0f, 1.0f, "on_off", 9);
        d->cutoff.init(kCutoffId, 30.0f, 22000.0f, 1000.0f, "cutoff", 3);
        d->resonance.init(kResonanceId, 0.1f, 120.0f, 1.0f, "resonance", 2);
        d->kbdCutoff.init(4, 0.0f, 4.0f, 0.0f, "kbd_cutoff", 1);
        initSwitch(d->kbdCutoffInv, 5, 1.0f, 0.0f, "kbd_cutoff_inv", 0);
        d->lfoCutoff.init(6, 0.0f, 4.0f, 0.0f, "lfo_cutoff", 1);
        initSwitch(d->lfoCutoffInv, 7, 1.0f, 0.0f, "lfo_cutoff_inv", 0);
        d->envCutoff.init(8, 0.0f, 16.0f, 0.0f, "env_cutoff", 1);
        initSwitch(d->envCutoffInv, 9, 1.0f, 0.0f, "env_cutoff_inv", 0);
        d->kbdQ.init(10, 0.0f, 4.0f, 0.0f, "kbd_Q", 1);
        initSwitch(d->kbdQInv, 11, 1.0f, 0.0f, "kbd_Q_inv", 0);
        d->lfoQ.init(12, 0.0f, 4.0f, 0.0f, "lfo_Q", 1);
        initSwitch(d->lfoQInv, 13, 1.0f, 0.0f, "lfo_Q_inv", 0);
        d->envQ.init(14, 0.0f, 4.0f, 0.0f, "env_Q", 1);
        initSwitch(d->envQInv, 15, 1.0f, 0.0f, "env_Q_inv", 0);
        initSwitch(d->type, 16, 5.0f, 0.0f, "type", 0);
        initSwitch(d->resp, 17, 1.0f, 1.0f, "resp", 0);
        initSwitch(d->drive, 18, 6.0f, 0.0f, "drive", 0);
        initSwitch(d->slaveMode, 19, 1.0f, 0.0f, "slave_mode", 0);
        initDirect(d->cutoffModulator, 20, "cutoff_modulator");
        initDirect(d->lfoCutoffModulator, 21, "lfo_cutoff_modulator");
        initDirect(d->envCutoffModulator, 22, "env_cutoff_modulator");
    } catch (...) {
        if (d)
            d->~JwMultimodeFilterData();
        freeModuleRecord(record);
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    for (RampedBiquad& s : d->sections) {
        for (LinearRamp* ramp : {&s.b0, &s.b1, &s.b2, &s.a0, &s.a1, &s.a2, &s.gain})
            ramp->length = JwMultimodeFilterData::kCoefficientRamp;
        s.rampLength = JwMultimodeFilterData::kCoefficientRamp;
        s.sampleRate = d->sampleRate;
        // A nonzero a0 keeps the divisions in processing finite before the first design.
        s.a0.jumpTo(0.1f);
        s.gain.jumpTo(1.0f);
    }
    // Because B1 = -B0, this first stage has zero gain at DC.
    const float u = std::tan(9424.778f / d->sampleRate);
    d->emphasisB0 = 4.1f / (u + 1.0f);
    d->emphasisB1 = -4.1f / (u + 1.0f);
    d->emphasisA1 = (u - 1.0f) / (u + 1.0f);

    record->destroy = jwFilterDestroy;
    record->processBlock = jwFilterBlock;
    record->reset = jwFilterReset;
    record->parameterChanged = jwFilterParameterChanged;
    record->acceptsService = jwFilterAcceptsService;
    record->attachService = jwFilterAttachService;
    // Parameters are registered in this order.
    Parameter* order[] = {&d->onOff,        &d->cutoff,    &d->resonance,       &d->kbdCutoff,
                          &d->kbdCutoffInv, &d->lfoCutoff, &d->lfoCutoffInv,    &d->envCutoff,
                          &d->envCutoffInv, &d->kbdQ,      &d->kbdQInv,         &d->lfoQ,
                          &d->lfoQInv,      &d->envQ,      &d->envQInv,         &d->type,
                          &d->resp,         &d->drive,     &d->slaveMode,       &d->cutoffModulator,
                          &d->lfoCutoffModulator, &d->envCutoffModulator};
    for (Parameter* p : order)
        addModuleParameter(record, p, 0);
    // restart leaves the ramps, fade and memory consistent before the record is returned.
    restart(*d);
    return record;
}

} // namespace qel
