// "multi_mode": the struck modal resonator, its block and single-sample paths, messages, panel
// values and state text.
#include "modules/modal/multi_mode.h"

#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <cmath>
#include <new>
#include <ostream>

namespace qel {

namespace {

constexpr float kTopAngle = 2.8274333f; // 0.9 pi
constexpr float kDampedFactor = 500.0f;

MultiModeData& dataOf(CModule* record) noexcept { return *static_cast<MultiModeData*>(moduleData(record)); }

// Bank coefficients and the high-pass design for the pitch input p (octaves, before modulation).
void update(MultiModeData& d, float p) noexcept
{
    const float pitch = p * d.modulation;
    const float t = fastPow2(pitch);
    d.pitchFactor = t;
    d.lastPitch = pitch;
    d.countdown = 20;
    d.bank.update(t, d.gate ? 1.0f : kDampedFactor, d.dampFreq, 1.0f);
    if (d.bank.active > 0)
        d.highpass.setHighpass(d.bank.omega[d.bank.active - 1], 0.0f, 1.0f, 0.0f);
}

// The countdown runs on below 0 until a pitch change is seen; holding it at -1 keeps it defined.
int32_t countDown(MultiModeData& d) noexcept
{
    const int32_t before = d.countdown;
    if (before > -1)
        d.countdown = before - 1;
    return before;
}

void process(CModule* record, int n) noexcept
{
    MultiModeData& d = dataOf(record);
    const float* damper = inputOrSilence(record, 1);
    const float* force = inputOrSilence(record, 2);
    const float* pitch = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    const bool highpassOn = d.ampHighpass.getPosition() > 0;
    const float highpassAmount = d.ampHighpass.getValue();
    RampedBiquad& h = d.highpass;
    for (int i = 0; i < n; ++i) {
        const int32_t gate = static_cast<double>(damper[i]) > 0.1 ? 1 : 0;
        if (gate != d.gate) {
            d.gate = gate;
            d.request = 1;
        }
        const int32_t before = countDown(d);
        if (d.request || (before < 0 && std::fabs(pitch[i] * d.modulation - d.lastPitch) > 0.00001f)) {
            update(d, pitch[i]);
            d.request = 0;
        }
        const float x = force[i];
        float sum = d.bank.run(x - d.x2);
        if (highpassOn) {
            const float y = (h.b0.current * x + h.b1.current * d.x1 + h.b2.current * d.x2 -
                             (h.a1.current * d.hy1 + h.a2.current * d.hy2)) /
                            h.a0.current;
            h.advanceRamps();
            sum += y * highpassAmount;
            d.hy2 = d.hy1;
            d.hy1 = y;
        }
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
    const int32_t gate = static_cast<double>(damper) > 0.1 ? 1 : 0;
    if (gate != d.gate) {
        d.gate = gate;
        d.request = 1;
    }
    const int32_t before = countDown(d);
    ModalBank& bank = d.bank;
    if (before < 0 || d.request) {
        d.countdown = 20;
        const float t = fastPow2(pitch * d.modulation);
        if (t != d.pitchFactor || d.request) {
            d.pitchFactor = t;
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

int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!message)
        return 0;
    MultiModeData& d = dataOf(record);
    const float v = messagePosition(message);
    switch (message->parameterId) {
    case 1: {
        const float a = v * 0.011111111f;
        d.amplitude = a * a;
        break;
    }
    case 3:
        d.lastDamping = static_cast<float>(1024.0 * std::exp(-v / 14.0));
        d.bank.setDamping(d.lastDamping, d.sampleRate);
        d.request = 1;
        break;
    case 4:
        d.dampFreq = v / 32.0f - 1.0f;
        d.request = 1;
        break;
    case 6:
        d.modulation = modalDepthOf(v);
        break;
    case 7:
        d.freqDev = modalDepthOf(v);
        break;
    case 8:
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

int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    const MultiModeData& d = dataOf(record);
    int position = 0;
    switch (id) {
    case 1:
        position = panelPosition(std::sqrt(d.amplitude) * 90.0f + 0.5f);
        break;
    case 3:
        position = panelPosition(std::log(reportedModalDamping(d.bank, d.lastDamping) / 1024.0) * -14.0 + 0.5);
        break;
    case 4:
        position = panelPosition((d.dampFreq + 1.0f) * 32.0f + 0.5f);
        break;
    case 6:
        position = modalDepthPosition(d.modulation);
        break;
    case 7:
        position = modalDepthPosition(d.freqDev);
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
    answerPosition(record, id, position, out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    const MultiModeData& d = dataOf(record);
    writeStateLine(out, indent, " damping      ", reportedModalDamping(d.bank, d.lastDamping));
    writeStateLine(out, indent, " damp_freq    ", d.dampFreq);
    writeStateLine(out, indent, " amp_freq    ", d.ampFreq);
    writeStateLine(out, indent, " amplitude    ", d.amplitude);
    writeStateLine(out, indent, " modulation   ", d.modulation);
    writeStateLine(out, indent, " freq_dev     ", d.freqDev);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    MultiModeData& d = dataOf(record);
    d.ampFreq = 0.0f;
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        const float v = static_cast<float>(cAtof(text.c_str()));
        if (name == "damping") {
            d.lastDamping = v;
            d.bank.setDamping(v, d.sampleRate);
            d.request = 1;
        } else if (name == "damp_freq") {
            d.dampFreq = v;
            d.request = 1;
        } else if (name == "amp_freq") {
            d.ampFreq = v;
        } else if (name == "amplitude") {
            d.amplitude = v;
        } else if (name == "modulation") {
            d.modulation = v;
        } else if (name == "freq_dev") {
            d.freqDev = v;
        }
    });
    reportPanelValues(record, {3, 4, 8, 1, 6});
    return 0;
}

void setSampleRate(CModule* record, int rate) noexcept
{
    MultiModeData& d = dataOf(record);
    if (rate <= 0)
        return;
    d.bank.rescale(d.sampleRate / static_cast<float>(rate));
    d.sampleRate = static_cast<float>(rate);
}

void destroy(CModule* record) noexcept { dataOf(record).~MultiModeData(); }

} // namespace

CModule* createMultiModeFromSystem(float sampleRate, int modeCount, t_modal_system* system, int excitation,
                                   int listening, const char* instanceName)
{
    const char* const typeId = "multi_mode";
    if (!system)
        return exciter_record::refuse(typeId, instanceName, "no modal table");
    if (!exciter_record::usableSampleRate(sampleRate) || excitation < 0 || listening < 0 || excitation >= system->n ||
        listening >= system->n) {
        free_modal_system(system);
        return exciter_record::refuse(typeId, instanceName, "the sample rate or a point is outside the table");
    }
    CModule* record = exciter_record::make(typeId, instanceName, sizeof(MultiModeData), 3, 1, instanceName);
    if (!record) {
        free_modal_system(system);
        return nullptr;
    }
    MultiModeData& d = *new (moduleData(record)) MultiModeData();
    d.sampleRate = sampleRate;
    d.bank.project(*system, excitation, listening, modeCount < 0 ? 0 : modeCount, sampleRate);
    free_modal_system(system);
    d.lastDamping = d.bank.count > 0 ? d.bank.damping[0] : 0.0f;
    d.ampHighpass.init(9, 0.0f, 4.0f, 0.0f, "amp_highpass", 0);
    RampedBiquad& h = d.highpass;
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
    record->destroy = destroy;
    record->setSampleRate = setSampleRate;
    return record;
}

CModule* create_multi_mode(const char* line)
{
    return exciter_record::refuse("multi_mode", line,
                                  "its modal table comes only from a body type (\"string\", \"beam\", ...)");
}

} // namespace qel
