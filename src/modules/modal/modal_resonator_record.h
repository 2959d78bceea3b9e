// What the struck and the bowed modal resonator share: the record's common fields, its building
// from a modal table, the pitch-driven coefficient update, the controls both read alike, their
// saved lines and the sample-rate change.
#pragma once

#include "modular/module.h"
#include "modules/modal/exciter_record.h"
#include "modules/modal/modal_projection.h"

#include <cmath>
#include <cstdint>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

struct ModalResonatorData {
    float sampleRate = 44100.0f;
    float modulation = 1.0f;
    float dampFreq = 0.0f;
    float ampFreq = 0.0f; // kept, reported and saved; no effect on the sound
    float freqDev = 0.2f; // kept, reported and saved; no effect on the sound
    int32_t request = 1; // the first sample designs the bank, whatever the inputs
    float pitchFactor = 1.1f;
    float amplitude = 1.0f;
    int32_t countdown = 20;
    float lastPitch = 0.0f;
    float lastDamping = 0.0f; // the damping last set, reported when no mode was kept
    ModalBank bank;
};

namespace modal_resonator {

// Counts a sample against the countdown and gives its value before. The countdown runs on below 0
// until a pitch change is seen; holding it at -1 keeps it defined.
inline int32_t countDown(ModalResonatorData& d) noexcept
{
    const int32_t before = d.countdown;
    if (before > -1)
        d.countdown = before - 1;
    return before;
}

// Counts the sample and tells whether it asks for new coefficients: a request, or a pitch p (the
// input times the modulation) more than 0.00001 from the last one once the countdown has run out.
inline bool retuneDue(ModalResonatorData& d, float p) noexcept
{
    const int32_t before = countDown(d);
    return d.request || (before < 0 && std::fabs(p - d.lastPitch) > 0.00001f);
}

// The bank's coefficients at pitch p; answers the request and restarts the countdown.
void retune(ModalResonatorData& d, float p, float dampingScale, float numeratorDivisor) noexcept;

// Messages 1 (amplitude), 3 (decay), 4 (damping over frequency) and 6 (modulation); false for
// another id.
bool handleMessage(ModalResonatorData& d, int id, float v) noexcept;
// Panel positions of the same ids; false for another id.
bool panelPositionOf(const ModalResonatorData& d, int id, int32_t& position) noexcept;
// The first six saved lines; each type pads "amp_freq" its own way.
void save(const ModalResonatorData& d, std::ostream& out, const char* indent, const char* ampFreqKey);
// One saved pair of those six; false for another name.
bool loadPair(ModalResonatorData& d, const std::string& name, float v) noexcept;
void setSampleRate(ModalResonatorData& d, int rate) noexcept;

// Whether the table can be served: refused (with the engine diagnostic, the table freed) when
// there is none, the rate is not positive or a point lies outside it.
bool acceptTable(const char* typeId, float sampleRate, t_modal_system* system, int excitation, int listening,
                 const char* instanceName) noexcept;

template <class Data>
Data& dataOf(CModule* record) noexcept
{
    return *static_cast<Data*>(moduleData(record));
}

template <class Data>
void destroy(CModule* record) noexcept
{
    dataOf<Data>(record).~Data();
}

template <class Data>
void setSampleRateOf(CModule* record, int rate) noexcept
{
    setSampleRate(dataOf<Data>(record), rate);
}

// The record of 3 inputs and 1 output with its Data built, the table projected at the two rows
// and freed in every case, and the destroy and sample-rate callbacks installed; the type installs
// the rest. Null when refused or out of memory.
template <class Data>
CModule* create(const char* typeId, float sampleRate, int modeCount, t_modal_system* system, int excitation,
                int listening, const char* instanceName)
{
    if (!acceptTable(typeId, sampleRate, system, excitation, listening, instanceName))
        return nullptr;
    CModule* record = exciter_record::make(typeId, instanceName, sizeof(Data), 3, 1, instanceName);
    if (!record) {
        free_modal_system(system);
        return nullptr;
    }
    Data& d = *new (moduleData(record)) Data();
    d.sampleRate = sampleRate;
    d.bank.project(*system, excitation, listening, modeCount < 0 ? 0 : modeCount, sampleRate);
    free_modal_system(system);
    d.lastDamping = d.bank.count > 0 ? d.bank.damping[0] : 0.0f;
    record->destroy = destroy<Data>;
    record->setSampleRate = setSampleRateOf<Data>;
    return record;
}

} // namespace modal_resonator

} // namespace qel
