// What the flanger and the stereo chorus share: their message laws, panel read-backs, how a
// line's delay is set, loaded and started, and the making of their records.
#pragma once

#include "dsp/three_point_reader.h"
#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <string>

namespace qel::modulated_delay {

// "Delay": the position (delay in samples minus 0.5) of a controller position, 0 to 4096.
inline float positionOf(float v) noexcept
{
    const double x = static_cast<double>(v) / 127.0;
    return static_cast<float>(x * x * x * 4096.0);
}

// "Depth": the modulation amount of a controller position.
inline float modulationOf(float v) noexcept
{
    const double x = static_cast<double>(v) / 128.0;
    return static_cast<float>(x * x * x);
}

inline int32_t positionPanel(float position) noexcept
{
    return truncateToInt(std::cbrt(static_cast<double>(position) / 4096.0) * 127.0 + 0.5);
}

inline int32_t feedbackPanel(float feedback) noexcept
{
    return truncateToInt(static_cast<double>(feedback) * 128.0 + 0.5);
}

inline int32_t modulationPanel(float modulation) noexcept
{
    return truncateToInt(std::cbrt(static_cast<double>(modulation)) * 128.0 + 0.5);
}

inline int32_t depthPanel(float depth) noexcept { return truncateToInt(static_cast<double>(depth) * 127.0 + 0.5); }

inline int32_t millisecondsPanel(float seconds) noexcept
{
    return truncateToInt(static_cast<double>(seconds) * 1000.0);
}

// "rate size delay feedback modulation depth name", the construction line both lines share.
struct ConstructionLine {
    float rate = 0.0f;
    int size = 0;
    float delay = 0.0f, feedback = 0.0f, modulation = 0.0f, depth = 0.0f;
    char name[64] = {};
};

// False, with the engine diagnostic, for a line with a value missing or a rate that is not positive.
inline bool readConstructionLine(const char* typeName, const char* line, ConstructionLine& v) noexcept
{
    const char* text = line ? line : "";
    if (cSscanf(text, "%f %d %f %f %f %f %63s", &v.rate, &v.size, &v.delay, &v.feedback, &v.modulation, &v.depth,
                v.name) != 7) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": a value is missing\n", typeName, text);
        return false;
    }
    if (!(v.rate > 0.0f)) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": the sample rate is not positive\n", typeName,
                            text);
        return false;
    }
    return true;
}

// "Delay" from a controller position: the tap's position and the seconds it stands for, which the
// panel shows as milliseconds under millisecondsId.
inline void setDelay(CModule* record, t_slewed_tap& tap, float& seconds, float sampleRate, float v,
                     int millisecondsId)
{
    tap.position = positionOf(v);
    seconds = (tap.position + 0.5f) / sampleRate;
    reportPanelValues(record, {millisecondsId});
}

// A saved delay in seconds and the tap's position for it. The integer delay is not loaded: the
// reader glides from where it stands.
inline void loadDelay(t_slewed_tap& tap, float& seconds, float sampleRate, const std::string& value) noexcept
{
    seconds = readSavedNumber(value);
    tap.position = seconds * sampleRate - 0.5f;
}

// Starts the tap at a delay of seconds: the reader on the held target, the position as it comes.
// Answers the write index.
inline int32_t startTap(t_slewed_tap& tap, float seconds, float sampleRate) noexcept
{
    const float position = seconds * sampleRate - 0.5f;
    const int32_t write = tap.start(holdOnRing(position));
    tap.position = position;
    return write;
}

// The record of typeName with a fresh Data in it, from the construction line v is read from; null,
// with the engine diagnostic, when the line or the memory fails.
template <class Data>
CModule* makeRecord(const char* typeName, const char* line, int inputs, int outputs, ConstructionLine& v) noexcept
{
    if (!readConstructionLine(typeName, line, v))
        return nullptr;
    CModule* record = makeControlModuleRecord(typeName, sizeof(Data), inputs, outputs, v.name);
    if (record)
        new (moduleData(record)) Data();
    return record;
}

// The positions stay in samples and the seconds as they are.
template <class Data, Data* (*dataOf)(CModule*) noexcept>
void setSampleRate(CModule* record, int rate)
{
    if (rate > 0)
        dataOf(record)->sampleRate = static_cast<float>(rate);
}

} // namespace qel::modulated_delay
