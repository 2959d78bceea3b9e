// The segments, gate tests, panel scales and stage lamps that the record-style ADSR and
// attack-release envelopes share.
#pragma once

#include "modular/module.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <new>
#include <string>

namespace qel {

enum EnvelopeStage : int32_t {
    kStageAttack = 1,
    kStageDecay = 2, // the hold stage of the attack-release envelopes is kStageSustain
    kStageSustain = 3,
    kStageRelease = 4,
    kStageRearmed = 5,
};

// A gate counts as high from this level on; the tests use <= or < as each stage does.
constexpr float kGateThreshold = 0.1f;

// Whole samples in a segment of rate * seconds samples: truncated; nothing for a length that is
// not positive (negative and zero times are instant) and the largest count for a huge one.
int32_t segmentSamples(float samplesExact) noexcept;

// Times run from 0 to 15.75 s over the panel range 0..127, square law.
inline float envelopeTimeFromPosition(float p) noexcept
{
    const float t = p / 32.0f;
    return t * t;
}
int32_t envelopeTimePosition(float seconds) noexcept;

// A straight segment: the remaining distance spread evenly over the whole samples. Its last
// step ends where the sum of the steps lands, which the stage machines leave as it is.
struct LinearSegment {
    static constexpr bool kLandsOnTarget = false;

    float value = 0.0f;
    float target = 0.0f;
    float increment = 0.0f;
    int32_t remaining = 0;

    // The start sample itself keeps the value; a segment shorter than a sample jumps at once.
    void start(float rate, float seconds, float level) noexcept
    {
        remaining = segmentSamples(rate * seconds);
        target = level;
        if (remaining != 0)
            increment = (level - value) / static_cast<float>(remaining);
        else
            value = level;
    }
    void step() noexcept
    {
        value = value + increment;
        remaining = remaining - 1;
    }
    void clear() noexcept
    {
        value = 0.0f;
        target = 0.0f;
        remaining = 0;
    }
};

// A one-pole approach: k = 2 pi / n leaves e^-2pi (0.19 %) of the way after n samples, and
// the stage machine closes the rest by setting the target. Short segments (n < 2 pi) have
// k > 1 and overshoot before that.
struct ExponentialSegment {
    static constexpr bool kLandsOnTarget = true;

    float value = 0.0f;
    float target = 0.0f;
    float kMinusOne = 0.0f;
    float k = 0.0f;
    int32_t remaining = 0;

    void start(float rate, float seconds, float level) noexcept
    {
        const float n = rate * seconds;
        remaining = segmentSamples(n);
        if (remaining != 0) {
            k = 6.2831855f / n;
            kMinusOne = k - 1.0f;
        } else {
            value = level;
        }
        target = level;
    }
    void step() noexcept
    {
        remaining = remaining - 1;
        value = target * k - value * kMinusOne;
    }
    void clear() noexcept
    {
        value = 0.0f;
        target = 0.0f;
        remaining = 0;
    }
};

// The times and sustain level an ADSR runs on: the controls themselves, or the values a
// modulated envelope fixed at its last attack start.
struct AdsrSettings {
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
};

// Controls 1 attack, 2 decay, 3 sustain, 4 release at panel position p; false for other ids.
bool setAdsrControl(AdsrSettings& settings, int id, float p) noexcept;
// Panel values of those ids; false for other ids.
bool adsrPanelValue(const AdsrSettings& settings, int id, int32_t& value) noexcept;
// A state value of "attack", "decay", "sustain" or "release"; false for other names.
bool loadAdsrValue(AdsrSettings& settings, const std::string& name, const std::string& value);
// The four lines in the order attack, decay, sustain, release, with the module's padded keys.
void saveAdsrValues(std::ostream& out, const char* indent, const AdsrSettings& settings, const char* const keys[4]);

// One sample of the ADSR stage machine on either segment kind. startAttack() runs when the
// gate starts a new attack: it may update `settings` (a modulated envelope fixes its values
// there) and answers the attack's peak. Returns the output value.
template <class Segment, class StartAttack>
inline float advanceAdsr(Segment& segment, int32_t& stage, float gate, float rate, const AdsrSettings& settings,
                         StartAttack&& startAttack) noexcept
{
    switch (stage) {
    case kStageAttack:
        if (gate <= kGateThreshold) {
            segment.start(rate, settings.release, 0.0f);
            stage = kStageRelease;
        } else if (segment.remaining != 0) {
            segment.step();
        } else {
            if (Segment::kLandsOnTarget)
                segment.value = segment.target;
            segment.start(rate, settings.decay, settings.sustain);
            stage = kStageDecay;
        }
        break;
    case kStageDecay:
        if (gate <= kGateThreshold) {
            segment.start(rate, settings.release, 0.0f);
            stage = kStageRelease;
        } else if (segment.remaining != 0) {
            segment.step();
        } else {
            segment.value = segment.target = settings.sustain;
            segment.remaining = 0;
            stage = kStageSustain;
        }
        break;
    case kStageSustain:
        if (gate < kGateThreshold) {
            segment.start(rate, settings.release, 0.0f);
            stage = kStageRelease;
        } else {
            // The level follows the sustain it runs on.
            segment.value = segment.target = settings.sustain;
            segment.remaining = 0;
        }
        break;
    default:
        if (gate >= kGateThreshold) {
            const float peak = startAttack();
            segment.start(rate, settings.attack, peak);
            stage = kStageAttack;
        } else if (segment.remaining != 0) {
            segment.step();
        } else {
            segment.value = segment.target;
        }
        break;
    }
    return segment.value;
}

// The two times of an attack-release envelope: the controls, or the values a modulated
// envelope fixed at its last attack start.
struct AdarSettings {
    float attack = 0.0f;
    float release = 0.0f;
};

// Control and panel id of the attack-release mode; mode 0 falls after the attack, any other
// mode holds the peak while the gate is high.
constexpr int kAdarModeControl = 20;

// Controls 1 attack, 4 release and 20 mode (p = 0 holds) at panel position p; false for other ids.
bool setAdarControl(AdarSettings& settings, int32_t& mode, int id, float p) noexcept;
// Panel values of those ids (20 reads 1 for mode 0); false for other ids.
bool adarPanelValue(const AdarSettings& settings, int32_t mode, int id, int32_t& value) noexcept;
// A state value of "attack", "release" or "mode"; false for other names.
bool loadAdarValue(AdarSettings& settings, int32_t& mode, const std::string& name, const std::string& value);
// The attack and release lines, with the module's padded keys.
void saveAdarTimes(std::ostream& out, const char* indent, const AdarSettings& settings, const char* const keys[2]);

// A release step: the segment runs out, and the curves that do not land by themselves are set
// on their target once it has.
template <class Segment>
inline void continueRelease(Segment& segment) noexcept
{
    if (segment.remaining != 0)
        segment.step();
    else if (Segment::kLandsOnTarget)
        segment.value = segment.target;
}

// One sample of the attack-release stage machine; the attack always aims at 1. kRearms is the
// machine of the block callbacks: a release leaves the stage only once the gate has been low
// (kStageRearmed), so a gate held high through attack and release never retriggers. Without it
// a high gate restarts the attack from any release (and the re-armed stage counts as one).
// startAttack() runs when an attack starts and may fix the times that `times` refers to.
template <bool kRearms, class Segment, class StartAttack>
inline float advanceAdar(Segment& segment, int32_t& stage, int32_t mode, float gate, float rate,
                         const AdarSettings& times, StartAttack&& startAttack) noexcept
{
    switch (stage) {
    case kStageAttack:
        if (gate <= kGateThreshold) {
            segment.start(rate, times.release, 0.0f);
            stage = kStageRelease;
        } else if (segment.remaining != 0) {
            segment.step();
        } else {
            if (Segment::kLandsOnTarget)
                segment.value = segment.target;
            if (mode == 0) {
                segment.start(rate, times.release, 0.0f);
                stage = kStageRelease;
            } else {
                stage = kStageSustain;
            }
        }
        break;
    case kStageSustain:
        if (gate < kGateThreshold) {
            segment.start(rate, times.release, 0.0f);
            stage = kStageRelease;
        }
        break;
    default: {
        const bool mayStart = !kRearms || stage == kStageRearmed;
        if (mayStart && gate >= kGateThreshold) {
            startAttack();
            segment.start(rate, times.attack, 1.0f);
            stage = kStageAttack;
            break;
        }
        continueRelease(segment);
        if (kRearms && gate < kGateThreshold)
            stage = kStageRearmed;
        else if (!kRearms)
            stage = kStageRelease;
        break;
    }
    }
    return segment.value;
}


// Stage lamps are panel ids 10 + stage: when the stage moved, the old lamp goes out and the new
// one lights (only for a record that reports); the reported stage follows in any case.
void reportStageLamps(CModule* record, int32_t& reportedStage, int32_t stage);
// The single lamp of an envelope that shows only whether it waits for the gate: when the stage
// moved, lamp 11 goes out for the re-armed stage and lights for any other.
void reportArmedLamp(CModule* record, int32_t& reportedStage, int32_t stage);

// The construction line of the ADSR records: "%f %d %f %f %f %f %63s" (sample rate, buffer size,
// attack, decay, sustain, release, instance name). The name may be left out.
struct AdsrLine {
    float rate = 0.0f;
    AdsrSettings settings;
    char name[64] = {};
};

// The construction line of the attack-release records: "%f %d %f %f %63s" (sample rate, buffer
// size, attack, release, instance name). The name may be left out.
struct AdarLine {
    float rate = 0.0f;
    AdarSettings settings;
    char name[64] = {};
};
// Either line; false, with the engine diagnostic set, when a value is missing or the rate is not
// positive.
bool readEnvelopeLine(const char* typeId, const char* line, AdsrLine& out) noexcept;
bool readEnvelopeLine(const char* typeId, const char* line, AdarLine& out) noexcept;

// A record with `inputs` inputs, one output and dataSize bytes of data; null, with the engine
// diagnostic set, when memory runs out.
CModule* allocateEnvelopeRecord(const char* typeId, std::size_t dataSize, int inputs) noexcept;

// The callbacks every envelope record (ADSR and attack-release) has alike, on a Data with
// sampleRate, stage, reportedStage and both segments.
template <class Data>
void setEnvelopeSampleRate(CModule* record, int rate)
{
    static_cast<Data*>(moduleData(record))->sampleRate = static_cast<float>(rate);
}
template <class Data>
void resetEnvelope(CModule* record)
{
    Data& d = *static_cast<Data*>(moduleData(record));
    d.linear.clear();
    d.exponential.clear();
    d.stage = kStageRelease;
    d.reportedStage = kStageRelease;
}

// The factory steps every envelope record shares: its line (an AdsrLine or an AdarLine), the
// record with its Data built in place (sampleRate and settings from the line), the sample-rate and
// reset callbacks and its names. The caller installs the process, message, panel and state
// callbacks.
template <class Data, class Line>
CModule* createEnvelopeRecord(const char* typeId, const char* line, int inputs) noexcept
{
    Line values;
    if (!readEnvelopeLine(typeId, line, values))
        return nullptr;
    CModule* record = allocateEnvelopeRecord(typeId, sizeof(Data), inputs);
    if (!record)
        return nullptr;
    Data* d = new (moduleData(record)) Data();
    d->sampleRate = values.rate;
    d->settings = values.settings;
    record->setSampleRate = setEnvelopeSampleRate<Data>;
    record->reset = resetEnvelope<Data>;
    setModuleInstanceName(record, values.name);
    setModuleTypeName(record, typeId);
    return record;
}

template <class Data>
CModule* createAdsrRecord(const char* typeId, const char* line, int inputs) noexcept
{
    return createEnvelopeRecord<Data, AdsrLine>(typeId, line, inputs);
}

template <class Data>
CModule* createAdarRecord(const char* typeId, const char* line, int inputs) noexcept
{
    return createEnvelopeRecord<Data, AdarLine>(typeId, line, inputs);
}

} // namespace qel
