// "multi_mode": the struck modal resonator, its block and single-sample paths, messages, panel
// values and state text.
#include "modules/modal/multi_mode.h"

#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "modules/modal/modulation_depth.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <cmath>
#include <ostream>

namespace qel {

namespace {

constexpr float kTopAngle = 2.8274333f; // 0.9 pi
// Multiplies each mode's damping while the damper gate is 0.
constexpr float kDampedFactor = 500.0f;

MultiModeData& dataOf(CModule* record) noexcept { return modal_resonator::dataOf<MultiModeData>(record); }

// The gate follows the damper input; a change asks for new coefficients.
void followDamper(MultiModeData& d, float damper) noexcept
{
    // A damper above 0.1 opens the gate (damping scale 1); at or below it the modes are damped 500
    // times harder.
    const int32_t gate = static_cast<double>(damper) > 0.1 ? 1 : 0;
    if (gate != d.gate) {
        d.gate = gate;
        d.request = 1;
    }
}

// Per sample: follow the damper, retune when due, run the bank on the force difference, add the
// optional high-pass path of the raw force and scale by amplitude; the force history shifts last
// because both paths read the previous two forces.
void process(CModule* record, int n) noexcept
{
    MultiModeData& d = dataOf(record);
    const float* damper = inputOrSilence(record, 1);
    const float* force = inputOrSilence(record, 2);
    const float* pitch = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    // The switch and the amount are read once per block, so a message takes effect from the next
    // block.
    const bool highpassOn = d.ampHighpass.getPosition() > 0;
    const float highpassAmount = d.ampHighpass.getValue();
    RampedBiquad& h = d.highpass;
    for (int i = 0; i < n; ++i) {
        followDamper(d, damper[i]);
        const float p = pitch[i] * d.modulation;
        if (modal_resonator::retuneDue(d, p)) {
            modal_resonator::retune(d, p, d.gate ? 1.0f : kDampedFactor, 1.0f);
            // The high-pass follows the angle of the highest active mode; with no active mode it
            // keeps its last design.
            if (d.bank.active > 0)
                d.highpass.setHighpass(d.bank.omega[d.bank.active - 1], 0.0f, 1.0f, 0.0f);
        }
        const float x = force[i];
        float sum = d.bank.run(x - d.x2);
        if (highpassOn) {
            // The ramped coefficients are used at their current values, divided by a0, and then
            // advanced one step.
            const float y = (h.b0.current * x + h.b1.current * d.x1 + h.b2.current * d.x2 -
                             (h.a1.current * d.hy1 + h.a2.current * d.hy2)) /
                            h.a0.current;
            h.advanceRamps();
            sum += y * highpassAmount;
            d.hy2 = d.hy1;
            d.hy1 = y;
        }
        // Without an output buffer the states still advance.
        if (out)
            out[i] = sum * d.amplitude;
        d.x2 = d.x1;
        d.x1 = x;
    }
}

// The single-sample path: exact pole radius and angle instead of the bilinear design, no force
// difference and no high-pass path.
void tick(CModule* record) noexcept
{
    MultiModeData& d = dataOf(record);
    const float damper = inputOrSilence(record, 1)[0];
    const float force = inputOrSilence(record, 2)[0];
    const float pitch = inputOrSilence(record, 3)[0];
    followDamper(d, damper);
    // Unlike process, this path retunes on a request or once the countdown has passed below zero,
    // restarts the count at 20, and redesigns only when the pitch factor differs exactly, with no
    // 0.00001 tolerance.
    const int32_t before = modal_resonator::countDown(d);
    ModalBank& bank = d.bank;
    if (before < 0 || d.request) {
        d.countdown = 20;
        const float t = fastPow2(pitch * d.modulation);
        if (t != d.pitchFactor || d.request) {
            d.pitchFactor = t;
            // The negative sign keeps the radius below 1: with damping per sample 0.001, j = 1 and
            // the gate open, r is about 2^-0.001, or 0.99931; a closed gate makes the exponent 500
            // times larger.
            const float sign = d.gate ? -1.0f : -kDampedFactor;
            bank.active = bank.count;
            for (int i = 0; i < bank.count; ++i) {
                const float w = bank.omega[i] * t;
                if (w > kTopAngle) {
                    bank.active = i;
                    break;
                }
                const float j = fastPow2((std::sqrt(w / bank.omega[0]) - 1.0f) * d.dampFreq);
                const float r = fastPow2(bank.dampingPerSample[i] * sign * j);
                d.tickNumerator[i] = std::sin(w) * r * bank.gain[i];
                // Poles at radius r and angle w.
                bank.a1[i] = -2.0f * r * std::cos(w);
                bank.a2[i] = r * r;
            }
        }
        d.request = 0;
    }
    float sum = 0.0f;
    for (int i = 0; i < bank.active; ++i) {
        const float y = d.tickNumerator[i] * force - (bank.a1[i] * bank.y1[i] + bank.a2[i] * bank.y2[i]);
        bank.y2[i] = bank.y1[i];
        bank.y1[i] = y;
        sum += y;
    }
    if (float* out = getOutputSamples(record, 1))
        out[0] = sum * d.amplitude;
}

// Shared ids are handled first; 7, 8 and 9 belong to this type, any other id is ignored, and the
// result is always 0.
int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!message)
        return 0;
    MultiModeData& d = dataOf(record);
    const float v = messagePosition(message);
    if (modal_resonator::handleMessage(d, message->parameterId, v))
        return 0;
    switch (message->parameterId) {
    case 7:
        d.freqDev = modulationDepthOf(v);
        break;
    case 8:
        // v = 64 gives 0, v = 0 gives -1.
        d.ampFreq = v / 64.0f - 1.0f;
        break;
    case 9:
        d.ampHighpass.setPositionFloat(v);
        break;
    default:
        break;
    }
    return 0;
}

// An unknown id is answered with position 0 and returns 1.
int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    const MultiModeData& d = dataOf(record);
    int32_t position = 0;
    if (!modal_resonator::panelPositionOf(d, id, position)) {
        switch (id) {
        case 7:
            position = modulationDepthPosition(d.freqDev);
            break;
        case 8:
            position = panelPosition((d.ampFreq + 1.0f) * 64.0f + 0.5f);
            break;
        case 9:
            position = panelPosition(d.ampHighpass.getPosition());
            break;
        default:
            answerPosition(record, id, 0, out);
            return 1;
        }
    }
    answerPosition(record, id, position, out);
    return 0;
}

// Only the six shared lines are written; the amp_highpass position is not among them.
int save(CModule* record, std::ostream& out, const char* indent)
{
    modal_resonator::save(dataOf(record), out, indent, " amp_freq    ");
    return 0;
}

int load(CModule* record, std::istream& in)
{
    MultiModeData& d = dataOf(record);
    // Cleared first so a state without amp_freq does not keep the old value; names loadPair does
    // not know are dropped.
    d.ampFreq = 0.0f;
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        modal_resonator::loadPair(d, name, static_cast<float>(cAtof(text.c_str())));
    });
    reportPanelValues(record, {3, 4, 8, 1, 6});
    return 0;
}

} // namespace

CModule* createMultiModeFromSystem(float sampleRate, int modeCount, t_modal_system* system, int excitation,
                                   int listening, const char* instanceName)
{
    CModule* record = modal_resonator::create<MultiModeData>("multi_mode", sampleRate, modeCount, system, excitation,
                                                             listening, instanceName);
    if (!record)
        return nullptr;
    MultiModeData& d = dataOf(record);
    // Message 9 drives this parameter; process turns the high-pass path on when its position is
    // above 0.
    d.ampHighpass.init(9, 0.0f, 4.0f, 0.0f, "amp_highpass", 0);
    RampedBiquad& h = d.highpass;
    // Every coefficient ramp spans 30 samples; a0 starts at 0.1 and the gain at 1 before the
    // high-pass is set from the highest kept mode.
    for (LinearRamp* ramp : {&h.b0, &h.b1, &h.b2, &h.a0, &h.a1, &h.a2, &h.gain})
        ramp->length = 30;
    h.rampLength = 30;
    h.sampleRate = sampleRate;
    h.a0.jumpTo(0.1f);
    h.gain.jumpTo(1.0f);
    if (d.bank.count > 0)
        h.setHighpass(d.bank.omega[d.bank.count - 1], 0.0f, 1.0f, 0.0f);
    record->tick = tick;
    record->processBlock = process;
    record->handleMessage = handleMessage;
    record->getParameterValue = panelValue;
    record->saveState = save;
    record->loadState = load;
    return record;
}

// A bare multi_mode line is always refused; records of this type are built only through
// createMultiModeFromSystem.
CModule* create_multi_mode(const char* line)
{
    return exciter_record::refuse("multi_mode", line,
                                  "its modal table comes only from a body type (\"string\", \"beam\", ...)");
}

} // namespace qel
