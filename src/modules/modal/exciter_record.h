// What the exciters' records share: refusing a construction line, allocating the record, the line
// of the strike exciters and the settings they save alike.
#pragma once

#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/record_controls.h"

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <string>

namespace qel::exciter_record {

inline CModule* refuse(const char* typeId, const char* line, const char* why) noexcept
{
    setEngineDiagnostic("can't create module %s from \"%.120s\": %s\n", typeId, line ? line : "", why);
    return nullptr;
}

inline bool usableSampleRate(float rate) noexcept { return std::isfinite(rate) && rate > 0.0f; }

// The record with its data and ports, its type and instance names; null when out of memory.
inline CModule* make(const char* typeId, const char* line, std::size_t dataSize, int inputs, int outputs,
                     const char* instanceName) noexcept
{
    CModule* record = allocateModuleRecord(dataSize);
    if (!record || !initModule(record, inputs, outputs)) {
        freeModuleRecord(record);
        return refuse(typeId, line, "out of memory");
    }
    setModuleTypeName(record, typeId);
    setModuleInstanceName(record, instanceName);
    return record;
}

// "%f %d %f %f %63s": sample rate, buffer size (read and not used), stiffness in Hz, strength,
// instance name.
struct StrikeLine {
    float sampleRate = 0.0f;
    int bufferSize = 0;
    float stiffness = 0.0f;
    float strength = 0.0f;
    char name[64] = {};
};

// Reads a strike exciter's line into `values` and allocates its record, named after the line's
// instance; null (with the diagnostic) when a value is missing, the sample rate is not positive or
// memory runs out.
CModule* makeFromStrikeLine(const char* typeId, const char* line, std::size_t dataSize, int inputs, int outputs,
                            StrikeLine& values) noexcept;

// The saved lines the strike exciters share: " cutoff" (the stiffness), " strength", then " mod1",
// " mod2", ... for the depths given (three at most), each key padded to 13 characters.
void saveStrikeSettings(std::ostream& out, const char* indent, float stiffness, float strength,
                        std::initializer_list<float> depths);

// One saved pair of those settings, its value read with the standard text-to-double conversion;
// false for any other name.
bool loadStrikeSetting(const std::string& name, const std::string& text, float& stiffness, float& strength,
                       std::initializer_list<float*> depths) noexcept;

// The save and load callbacks of a strike exciter whose record holds `stiffness`, `strength` and
// the depths `mod1` .. `mod2` or `mod3`; after a load it reports ids 1, 2 and the depths' 4 onwards.
template <class Data, int Depths>
int saveStrike(CModule* record, std::ostream& out, const char* indent)
{
    static_assert(Depths == 2 || Depths == 3);
    const Data& d = *static_cast<const Data*>(moduleData(record));
    if constexpr (Depths == 3)
        saveStrikeSettings(out, indent, d.stiffness, d.strength, {d.mod1, d.mod2, d.mod3});
    else
        saveStrikeSettings(out, indent, d.stiffness, d.strength, {d.mod1, d.mod2});
    return 0;
}

template <class Data, int Depths>
int loadStrike(CModule* record, std::istream& in)
{
    static_assert(Depths == 2 || Depths == 3);
    Data& d = *static_cast<Data*>(moduleData(record));
    readStatePairs(in, [&d](const std::string& name, const std::string& text) {
        if constexpr (Depths == 3)
            loadStrikeSetting(name, text, d.stiffness, d.strength, {&d.mod1, &d.mod2, &d.mod3});
        else
            loadStrikeSetting(name, text, d.stiffness, d.strength, {&d.mod1, &d.mod2});
    });
    if constexpr (Depths == 3)
        reportPanelValues(record, {1, 2, 4, 5, 6});
    else
        reportPanelValues(record, {1, 2, 4, 5});
    return 0;
}

} // namespace qel::exciter_record
