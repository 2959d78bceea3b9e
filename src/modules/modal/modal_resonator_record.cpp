// The modal resonators' shared record work: coefficient update, common controls, saved lines,
// sample rate and the table check.
#include "modules/modal/modal_resonator_record.h"

#include "modular/record_controls.h"
#include "modules/modal/modulation_depth.h"
#include "dsp/fast_pow2.h"

#include <cmath>

namespace qel::modal_resonator {

namespace {

// The first kept mode's damping or, with no mode kept, the one last set.
float reportedDamping(const ModalResonatorData& d) noexcept
{
    return d.bank.count > 0 ? d.bank.damping[0] : d.lastDamping;
}

} // namespace

// t = 2^p, so p = 1 about doubles every mode's angle; with the countdown at 20, retuneDue ignores
// pitch changes for the next 21 samples, and the request is cleared last.
void retune(ModalResonatorData& d, float p, float dampingScale, float numeratorDivisor) noexcept
{
    const float t = fastPow2(p);
    d.pitchFactor = t;
    d.lastPitch = p;
    d.countdown = 20;
    d.bank.update(t, dampingScale, d.dampFreq, numeratorDivisor);
    d.request = 0;
}

bool handleMessage(ModalResonatorData& d, int id, float v) noexcept
{
    switch (id) {
    case 1: {
        // Amplitude is (v / 90) squared: v = 90 gives 1, v = 45 gives 0.25.
        const float a = v * 0.011111111f;
        d.amplitude = a * a;
        return true;
    }
    case 3:
        // Damping is 1024 e^(-v / 14): v = 0 gives 1024, v = 14 about 376.7; it replaces every
        // kept mode's projected damping, and the request makes the next sample redesign the bank.
        d.lastDamping = static_cast<float>(1024.0 * std::exp(-v / 14.0));
        d.bank.setDamping(d.lastDamping, d.sampleRate);
        d.request = 1;
        return true;
    case 4:
        // v = 32 gives 0, v = 64 gives 1, v = 0 gives -1.
        d.dampFreq = v / 32.0f - 1.0f;
        d.request = 1;
        return true;
    case 6:
        d.modulation = modulationDepthOf(v);
        return true;
    default:
        return false;
    }
}

bool panelPositionOf(const ModalResonatorData& d, int id, int32_t& position) noexcept
{
    switch (id) {
    case 1:
        // Inverts message 1, so amplitude 0.25 reads back as 45.5 before panelPosition.
        position = panelPosition(std::sqrt(d.amplitude) * 90.0f + 0.5f);
        return true;
    case 3:
        position = panelPosition(std::log(reportedDamping(d) / 1024.0) * -14.0 + 0.5);
        return true;
    case 4:
        position = panelPosition((d.dampFreq + 1.0f) * 32.0f + 0.5f);
        return true;
    case 6:
        position = modulationDepthPosition(d.modulation);
        return true;
    default:
        return false;
    }
}

// Damping is written through reportedDamping, so a bank with no kept mode still saves the last
// value set.
void save(const ModalResonatorData& d, std::ostream& out, const char* indent, const char* ampFreqKey)
{
    writeStateLine(out, indent, " damping      ", reportedDamping(d));
    writeStateLine(out, indent, " damp_freq    ", d.dampFreq);
    writeStateLine(out, indent, ampFreqKey, d.ampFreq);
    writeStateLine(out, indent, " amplitude    ", d.amplitude);
    writeStateLine(out, indent, " modulation   ", d.modulation);
    writeStateLine(out, indent, " freq_dev     ", d.freqDev);
}

// Values are taken as stored, not through the message laws; damping and damp_freq set the request
// so the next sample rebuilds the coefficients, and an unknown name changes nothing.
bool loadPair(ModalResonatorData& d, const std::string& name, float v) noexcept
{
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
    } else {
        return false;
    }
    return true;
}

void setSampleRate(ModalResonatorData& d, int rate) noexcept
{
    if (rate <= 0)
        return;
    // Rescaled before the new rate is stored, since the ratio needs the old one: 48000 to 96000
    // halves each per-sample frequency and damping.
    d.bank.rescale(d.sampleRate / static_cast<float>(rate));
    d.sampleRate = static_cast<float>(rate);
}

bool acceptTable(const char* typeId, float sampleRate, t_modal_system* system, int excitation, int listening,
                 const char* instanceName) noexcept
{
    if (!system) {
        exciter_record::refuse(typeId, instanceName, "no modal table");
        return false;
    }
    // The rows are checked against n before project reads X at excitation * n; on failure the
    // table is freed here, so the caller must not free it again.
    if (!exciter_record::usableSampleRate(sampleRate) || excitation < 0 || listening < 0 || excitation >= system->n ||
        listening >= system->n) {
        free_modal_system(system);
        exciter_record::refuse(typeId, instanceName, "the sample rate or a point is outside the table");
        return false;
    }
    return true;
}

} // namespace qel::modal_resonator
