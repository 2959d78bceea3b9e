// "bowed_multi_mode": friction from bow velocity, bow force and the body's velocity at the bow,
// fed through the modal bank; messages, panel values and state text.
#include "modules/modal/bowed_multi_mode.h"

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

BowedMultiModeData& dataOf(CModule* record) noexcept
{
    return *static_cast<BowedMultiModeData*>(moduleData(record));
}

void process(CModule* record, int n) noexcept
{
    BowedMultiModeData& d = dataOf(record);
    const float* bowVelocity = inputOrSilence(record, 1);
    const float* bowForce = inputOrSilence(record, 2);
    const float* pitch = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    const float force = d.force * 0.08f;
    const float noise = d.noise * 3.0518509e-05f;
    for (int i = 0; i < n; ++i) {
        const int32_t before = d.countdown;
        if (before > -1)
            d.countdown = before - 1;
        const float p = pitch[i] * d.modulation;
        if (d.request || (before < 0 && std::fabs(p - d.lastPitch) > 0.00001f)) {
            const float t = fastPow2(p);
            d.pitchFactor = t;
            d.lastPitch = p;
            d.countdown = 20;
            d.bank.update(t, 1.0f, d.dampFreq, d.sampleRate);
            d.request = 0;
        }
        const float v = bowVelocity[i] * d.velocity - d.lastOutput;
        const float f = bowForce[i];
        const float phi =
            v * (f * noise * static_cast<float>(d.random.next()) + force * f / (v * v + 0.0016f));
        const float sum = d.bank.run(phi - d.phi2);
        if (out)
            out[i] = sum * d.amplitude;
        d.lastOutput = sum;
        d.phi2 = d.phi1;
        d.phi1 = phi;
    }
}

int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!message)
        return 0;
    BowedMultiModeData& d = dataOf(record);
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
        d.force = v * 4.6875f;
        break;
    case 8:
        d.velocity = v * 0.0055555557f;
        break;
    case 9:
        d.noise = v * 4.6875f;
        break;
    case 10:
        d.ampFreq = v / 64.0f - 1.0f;
        break;
    case 32:
        d.freqDev = modalDepthOf(v);
        break;
    default:
        break;
    }
    return 0;
}

int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    const BowedMultiModeData& d = dataOf(record);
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
        position = panelPosition(d.force * 0.21333334f + 0.5f);
        break;
    case 8:
        position = panelPosition(d.velocity * 180.0f + 0.5f);
        break;
    case 9:
        position = panelPosition(d.noise * 0.21333334f + 0.5f);
        break;
    case 10:
        position = panelPosition((d.ampFreq + 1.0f) * 64.0f + 0.5f);
        break;
    case 32:
        position = modalDepthPosition(d.freqDev);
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
    const BowedMultiModeData& d = dataOf(record);
    writeStateLine(out, indent, " damping      ", reportedModalDamping(d.bank, d.lastDamping));
    writeStateLine(out, indent, " damp_freq    ", d.dampFreq);
    writeStateLine(out, indent, " amp_freq     ", d.ampFreq);
    writeStateLine(out, indent, " amplitude    ", d.amplitude);
    writeStateLine(out, indent, " modulation   ", d.modulation);
    writeStateLine(out, indent, " freq_dev     ", d.freqDev);
    writeStateLine(out, indent, " force        ", d.force);
    writeStateLine(out, indent, " velocity     ", d.velocity);
    writeStateLine(out, indent, " noise        ", d.noise);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    BowedMultiModeData& d = dataOf(record);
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
        } else if (name == "force") {
            d.force = v;
        } else if (name == "velocity") {
            d.velocity = v;
        } else if (name == "noise") {
            d.noise = v;
        }
    });
    reportPanelValues(record, {3, 4, 10, 1, 6, 7, 8, 9});
    return 0;
}

void setSampleRate(CModule* record, int rate) noexcept
{
    BowedMultiModeData& d = dataOf(record);
    if (rate <= 0)
        return;
    d.bank.rescale(d.sampleRate / static_cast<float>(rate));
    d.sampleRate = static_cast<float>(rate);
}

void tick(CModule*) noexcept {}

void destroy(CModule* record) noexcept { dataOf(record).~BowedMultiModeData(); }

} // namespace

CModule* createBowedMultiModeFromSystem(float sampleRate, int modeCount, t_modal_system* system, int excitation,
                                        int listening, const char* instanceName)
{
    const char* const typeId = "bowed_multi_mode";
    if (!system)
        return exciter_record::refuse(typeId, instanceName, "no modal table");
    if (!exciter_record::usableSampleRate(sampleRate) || excitation < 0 || listening < 0 || excitation >= system->n ||
        listening >= system->n) {
        free_modal_system(system);
        return exciter_record::refuse(typeId, instanceName, "the sample rate or a point is outside the table");
    }
    CModule* record = exciter_record::make(typeId, instanceName, sizeof(BowedMultiModeData), 3, 1, instanceName);
    if (!record) {
        free_modal_system(system);
        return nullptr;
    }
    BowedMultiModeData& d = *new (moduleData(record)) BowedMultiModeData();
    d.sampleRate = sampleRate;
    d.bank.project(*system, excitation, listening, modeCount < 0 ? 0 : modeCount, sampleRate);
    free_modal_system(system);
    d.lastDamping = d.bank.count > 0 ? d.bank.damping[0] : 0.0f;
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

CModule* create_bowed_multi_mode(const char* line)
{
    return exciter_record::refuse("bowed_multi_mode", line,
                                  "its modal table comes only from a bowed body type (\"bowed_string\", ...)");
}

} // namespace qel
