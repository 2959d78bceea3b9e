// The guitar strings' record: the parameter slots by id and name, and the factory that builds a
// variant from its line, its parameter rows and its saved lines.
#include "modules/strings/guitar_string_core.h"

#include "modules/strings/guitar_string_block.h"
#include "modules/strings/guitar_string_coefficients.h"
#include "modules/strings/guitar_string_messages.h"
#include "modular/diagnostic.h"
#include "platform/c_locale.h"

#include <cmath>
#include <new>

namespace qel {

namespace {

// Pairs a slot's numeric id, used by messages, panel values and host notifications, with the name
// that saved state is keyed by.
struct SlotInfo {
    int id;
    const char* name;
};

// Indexed directly by GuitarSlot, so entries must stay in the enum's order, and the count is fixed
// by kGsSlotCount. The ids here are the cases that followUp and the panel functions switch on.
constexpr SlotInfo kSlots[kGsSlotCount] = {
    {1, "Gamma_offset"}, {2, "inharmonicity_offset"}, {3, "mode_coupling_offset"}, {64, "ham_amplitude_offset"},
    {55, "nut_frequency_offset"}, {70, "pm_frequency_offset"}, {34, "plectrum_stiffness_offset"},
    {4, "velocity_mod_offset"}, {36, "plectrum_soft_hard_offset"}, {37, "plectrum_position_offset"},
    {8080, "__body_filter_amp_1"}, {8081, "__body_filter_amp_2"}, {8082, "__body_filter_Q_1"},
    {8083, "__body_filter_Q_2"}, {103, "body_on"}, {120, "variable_inharmonicity_on"},
    {100, "body_attenuation_dB"}, {101, "body_Q"}, {102, "body_size"},
    {5, "delta0_s1"}, {6, "Gamma_s1"}, {7, "inharmonicity_s1"}, {8, "delta0_s2"}, {9, "Gamma_s2"},
    {10, "inharmonicity_s2"}, {18, "balance_s1_s2"}, {22, "switching_time"}, {23, "muting_time"}, {30, "Z_mute"},
    {40, "plectrum_protrusion"}, {41, "plectrum_stiffness"}, {45, "plectrum_stiffness_mod"},
    {42, "plectrum_speed"}, {48, "plectrum_speed_mod"}, {43, "plectrum_damping"}, {44, "plectrum_damping_mod"},
    {39, "plectrum_type"}, {46, "plectrum_position"}, {47, "plectrum_soft_hard"}, {50, "mode_coupling"},
    {56, "nut_amplitude"}, {57, "nut_frequency"}, {66, "ham_amplitude"}, {67, "ham_frequency"},
    {68, "ham_amplitude_mod"}, {71, "pm_amplitude"}, {72, "pm_frequency"}, {73, "pm_frequency_mod"},
    {19, "dry_wet_balance"}, {110, "semitone_offset"},
};

// A reset reruns the full recompute that the factory and a load also end with.
void resetGuitarString(CModule* record) { recomputeGuitarStringRecord(record); }

// Runs only the destructor, because GuitarStringData was built with placement new inside the
// record's storage.
void destroyGuitarString(CModule* record) { guitarData(record).~GuitarStringData(); }

// The tick does nothing; the string's samples come from processBlock.
void tickNothing(CModule*) {}

// Logs at most 120 characters of the construction line, so an overlong line cannot flood the
// diagnostic, then returns null so each failure path can be written as `return refuse(...)`.
CModule* refuse(const char* typeId, const char* line, const char* why) noexcept
{
    setEngineDiagnostic("can't create module %s from \"%.120s\": %s\n", typeId, line ? line : "", why);
    return nullptr;
}

} // namespace

// A slot at or past kGsSlotCount gives an empty name or id -1 rather than reading outside kSlots.
const char* guitarSlotName(GuitarSlot slot) noexcept { return slot < kGsSlotCount ? kSlots[slot].name : ""; }
int guitarSlotId(GuitarSlot slot) noexcept { return slot < kGsSlotCount ? kSlots[slot].id : -1; }

GuitarSlot guitarSlotOfId(const GuitarStringData& d, int id) noexcept
{
    // Linear scan in which a slot matches only if this record registered it. An id from the table
    // that the variant never registered therefore yields kGsSlotCount, and the caller treats it as
    // unknown.
    for (int s = 0; s < kGsSlotCount; ++s)
        if (kSlots[s].id == id && d.parameter[s])
            return static_cast<GuitarSlot>(s);
    return kGsSlotCount;
}

CModule* createGuitarStringRecord(GuitarVariant variant, const char* typeId, const char* recordTypeName,
                                  const char* line, int inputs, int outputs, const GuitarParameterRow* rows,
                                  int rowCount, const GuitarSavedLine* savedLines, int savedLineCount)
{
    float sampleRate = 0.0f;
    int bufferSize = 0;
    int semitones = 0;
    char name[64] = {};
    // All four fields are required, and the instance name keeps at most 63 characters.
    if (!line || cSscanf(line, "%f %d %d %63s", &sampleRate, &bufferSize, &semitones, name) != 4)
        return refuse(typeId, line, "a construction value is missing");
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0f)
        return refuse(typeId, line, "the sample rate must be positive");
    // One-way delay of the open string in samples: the sample rate over 523.25 Hz shifted by
    // `semitones`. For example, 48000 Hz with -36 semitones gives 523.25 × 0.125 ≈ 65.41 Hz and
    // about 733.8 samples. The same tuning at 192000 Hz gives about 2935 samples and is refused.
    const float half = sampleRate / (523.25f * std::exp2(static_cast<float>(semitones) / 12.0f));
    // Written as a negated `<=` so that a NaN half period is refused as well.
    if (!(half <= kGuitarMaxHalfPeriod))
        return refuse(typeId, line, "the open string is too long for the string's delay lines at this sample rate");
    CModule* record = allocateModuleRecord(sizeof(GuitarStringData));
    // If allocation or module initialisation fails, the record is released before the refusal.
    if (!record || !initModule(record, inputs, outputs)) {
        freeModuleRecord(record);
        return refuse(typeId, line, "out of memory");
    }
    GuitarStringData* d = nullptr;
    // Construction and the parameter inits may throw. Anything thrown is turned into the same
    // null-with-diagnostic result as the other failures.
    try {
        d = new (moduleData(record)) GuitarStringData();
        for (int k = 0; k < rowCount; ++k) {
            const GuitarParameterRow& row = rows[k];
            const GuitarSlot s = row.slot;
            // `row.slot` indexes kSlots unchecked, so every row must hold a real slot below
            // kGsSlotCount.
            const int id = kSlots[s].id;
            const char* parameterName = kSlots[s].name;
            // semitone_offset starts from the construction line's value, so the first recompute
            // uses the same pitch whose length was checked above.
            const float initial = s == kGsSemitoneOffset ? static_cast<float>(semitones) : row.defaultValue;
            switch (row.kind) {
            case GuitarParameterKind::Direct:
                d->direct[s].index = id;
                d->direct[s].name = parameterName;
                // Direct parameters get an almost unbounded range and are marked changed so their
                // first value is picked up.
                d->direct[s].min = -1.7e38f;
                d->direct[s].max = 1.7e38f;
                d->direct[s].value = initial;
                d->direct[s].changed = true;
                // `parameter[s]` selects which of the four per-kind arrays is live for this slot;
                // that slot's entries in the other three arrays stay unused.
                d->parameter[s] = &d->direct[s];
                break;
            case GuitarParameterKind::Integer:
                d->integer[s].init(id, row.min, row.max, initial, parameterName, row.display);
                d->parameter[s] = &d->integer[s];
                break;
            case GuitarParameterKind::Linear:
                d->linear[s].init(id, row.min, row.max, initial, parameterName, row.display);
                d->parameter[s] = &d->linear[s];
                break;
            case GuitarParameterKind::Exponential:
                d->exponential[s].init(id, row.min, row.max, initial, parameterName, row.display);
                d->parameter[s] = &d->exponential[s];
                break;
            }
        }
    } catch (...) {
        // `d` is still null if the constructor itself threw, so there is no object to destroy.
        if (d)
            d->~GuitarStringData();
        freeModuleRecord(record);
        return refuse(typeId, line, "out of memory");
    }
    d->variant = variant;
    // Only the pointers to the variant's row and saved-line tables are kept, so those tables must
    // outlive the record.
    d->rows = rows;
    d->rowCount = rowCount;
    d->savedLines = savedLines;
    d->savedLineCount = savedLineCount;
    d->sampleRate = sampleRate;
    record->destroy = destroyGuitarString;
    record->tick = tickNothing;
    record->processBlock = processGuitarStringBlock;
    record->handleMessage = handleGuitarMessage;
    record->saveState = saveGuitarString;
    record->loadState = loadGuitarString;
    record->getParameterValue = guitarPanelValue;
    record->setSampleRate = setGuitarSampleRate;
    record->reset = resetGuitarString;
    setModuleTypeName(record, recordTypeName);
    setModuleInstanceName(record, name);
    // The balance ramps start at their targets instead of fading in, with the same length 500 that
    // later message retargets use.
    float s1, s2;
    guitar_string::balanceTargets(*d, s1, s2);
    d->balanceRamp[0].length = d->balanceRamp[1].length = 500;
    d->balanceRamp[0].jumpTo(s1);
    d->balanceRamp[1].jumpTo(s2);
    // Parameters are added in row order; the semitone offset alone is added with flag 0x01.
    for (int k = 0; k < rowCount; ++k)
        addModuleParameter(record, d->parameter[rows[k].slot], rows[k].slot == kGsSemitoneOffset ? 0x01u : 0u);
    // The recompute comes last, after every parameter, the sample rate and the variant are in
    // place.
    recomputeGuitarStringRecord(record);
    return record;
}

} // namespace qel
