// "bowed_multi_mode": friction from bow velocity, bow force and the body's velocity at the bow,
// fed through the modal bank; messages, panel values and state text.
#include "modules/modal/bowed_multi_mode.h"

#include "modular/wires.h"
#include "modular/record_controls.h"
#include "modules/modal/exciter_record.h"
#include "modules/modal/modulation_depth.h"
#include "platform/c_locale.h"

#include <cmath>
#include <ostream>

namespace qel {

namespace {

BowedMultiModeData& dataOf(CModule* record) noexcept
{
    return modal_resonator::dataOf<BowedMultiModeData>(record);
}

// For each sample the pitch is scaled by modulation, and the bank is retuned when retuneDue says
// so. The bow's velocity relative to the body's last velocity feeds the friction law, and the bank
// is driven by the friction minus its value two samples earlier.
void process(CModule* record, int n) noexcept
{
    BowedMultiModeData& d = dataOf(record);
    const float* bowVelocity = inputOrSilence(record, 1);
    const float* bowForce = inputOrSilence(record, 2);
    const float* pitch = inputOrSilence(record, 3);
    float* out = getOutputSamples(record, 1);
    // Force and noise scaling are folded once per block; the per-sample bow force multiplies both
    // friction terms.
    const float force = d.force * 0.08f;
    const float noise = d.noise * 3.0518509e-05f;
    for (int i = 0; i < n; ++i) {
        const float p = pitch[i] * d.modulation;
        if (modal_resonator::retuneDue(d, p))
            modal_resonator::retune(d, p, 1.0f, d.sampleRate);
        const float v = bowVelocity[i] * d.velocity - d.lastOutput;
        const float f = bowForce[i];
        // The 0.0016 keeps the denominator positive at v = 0, where phi is 0; the force term v/(v²
        // + 0.0016) peaks at v = 0.04, where it is 0.04/0.0032 = 12.5.
        const float phi =
            v * (f * noise * static_cast<float>(d.random.next()) + force * f / (v * v + 0.0016f));
        // The unscaled sum is kept as the body velocity for the next sample; the output, when it
        // is connected, gets that sum times amplitude.
        const float sum = d.bank.run(phi - d.phi2);
        if (out)
            out[i] = sum * d.amplitude;
        d.lastOutput = sum;
        d.phi2 = d.phi1;
        d.phi1 = phi;
    }
}

// Shared resonator ids are tried first, and only ids they do not take reach the switch. The
// function returns 0 in every case, a null message included.
int handleMessage(CModule* record, ParameterMessage* message) noexcept
{
    if (!message)
        return 0;
    BowedMultiModeData& d = dataOf(record);
    const float v = messagePosition(message);
    if (modal_resonator::handleMessage(d, message->parameterId, v))
        return 0;
    switch (message->parameterId) {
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
        // Position 0 gives -1, 64 gives 0 and 128 gives 1.
        d.ampFreq = v / 64.0f - 1.0f;
        break;
    case 32:
        d.freqDev = modulationDepthOf(v);
        break;
    default:
        break;
    }
    return 0;
}

// Shared ids are answered by modal_resonator::panelPositionOf. The rest invert handleMessage with
// +0.5 rounding, and an unknown id is answered with 0 and returns 1.
int panelValue(CModule* record, int id, ParameterMessage* out) noexcept
{
    const BowedMultiModeData& d = dataOf(record);
    int32_t position = 0;
    if (!modal_resonator::panelPositionOf(d, id, position)) {
        switch (id) {
        case 7:
            // 4.6875 × 0.21333334 is 1, so a force set from position 60 (281.25) comes back as
            // 60.5 before panelPosition.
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
            position = modulationDepthPosition(d.freqDev);
            break;
        default:
            answerPosition(record, id, 0, out);
            return 1;
        }
    }
    answerPosition(record, id, position, out);
    return 0;
}

int save(CModule* record, std::ostream& out, const char* indent)
{
    const BowedMultiModeData& d = dataOf(record);
    // The shared save is given this record's amp_freq key; the bow values follow it.
    modal_resonator::save(d, out, indent, " amp_freq     ");
    writeStateLine(out, indent, " force        ", d.force);
    writeStateLine(out, indent, " velocity     ", d.velocity);
    writeStateLine(out, indent, " noise        ", d.noise);
    return 0;
}

int load(CModule* record, std::istream& in)
{
    BowedMultiModeData& d = dataOf(record);
    // Each pair is offered to the shared loader first, and unknown names are skipped. The panel
    // ids are reported only after all pairs are read.
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        const float v = static_cast<float>(cAtof(text.c_str()));
        if (modal_resonator::loadPair(d, name, v))
            return;
        if (name == "force")
            d.force = v;
        else if (name == "velocity")
            d.velocity = v;
        else if (name == "noise")
            d.noise = v;
    });
    reportPanelValues(record, {3, 4, 10, 1, 6, 7, 8, 9});
    return 0;
}

// All sound is made in the block callback, so tick does nothing.
void tick(CModule*) noexcept {}

} // namespace

CModule* createBowedMultiModeFromSystem(float sampleRate, int modeCount, t_modal_system* system, int excitation,
                                        int listening, const char* instanceName)
{
    // A null record from the shared creator is passed on; the callbacks are set only on success.
    CModule* record = modal_resonator::create<BowedMultiModeData>("bowed_multi_mode", sampleRate, modeCount, system,
                                                                  excitation, listening, instanceName);
    if (!record)
        return nullptr;
    record->tick = tick;
    record->processBlock = process;
    record->handleMessage = handleMessage;
    record->getParameterValue = panelValue;
    record->saveState = save;
    record->loadState = load;
    return record;
}

CModule* create_bowed_multi_mode(const char* line)
{
    return exciter_record::refuse("bowed_multi_mode", line,
                                  "its modal table comes only from a bowed body type (\"bowed_string\", ...)");
}

} // namespace qel
