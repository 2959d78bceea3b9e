// What the clock-counting modules ("sync_lfo", "jw_sync_lfo", "jw_sync_chorus") share: the four
// integer settings of their clock (clock source, tempo coarse and fine, steps), as messages set
// them, as the panel shows them and under the keys the state text keeps them by.
//
// Each module describes its clock to these templates in a class Clock:
//   using Data = ...;  its record data, with the int32_t fields clockSource, tempoCoarse,
//                      tempoFine and steps;
//   static constexpr SyncClockSettingIds ids;  its message and panel ids;
//   static void recomputeTempo(Data&), recomputeSteps(Data&);  what follows a change.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace qel {

// The message and panel ids of the four settings.
struct SyncClockSettingIds {
    int clockSource;
    int tempoCoarse;
    int tempoFine;
    int steps;
};

// Sets the addressed setting from a message's integer x and recomputes what depends on it;
// false, with nothing changed, for an id that is not one of them.
template <class Clock>
bool applySyncClockSetting(typename Clock::Data& d, int id, int32_t x) noexcept
{
    switch (id) {
    case Clock::ids.clockSource:
        d.clockSource = x;
        break;
    case Clock::ids.tempoCoarse:
        // The control shows the tempo less one; the largest position has no tempo above it.
        d.tempoCoarse = x == INT32_MAX ? x : x + 1;
        Clock::recomputeTempo(d);
        break;
    case Clock::ids.tempoFine:
        d.tempoFine = x;
        Clock::recomputeTempo(d);
        break;
    case Clock::ids.steps:
        d.steps = x;
        Clock::recomputeSteps(d);
        break;
    default:
        return false;
    }
    return true;
}

// The panel value of one of the four settings; false for any other id.
template <class Clock>
bool syncClockSettingValue(const typename Clock::Data& d, int id, int32_t& value) noexcept
{
    switch (id) {
    case Clock::ids.clockSource: value = d.clockSource; break;
    case Clock::ids.tempoCoarse: value = d.tempoCoarse == INT32_MIN ? d.tempoCoarse : d.tempoCoarse - 1; break;
    case Clock::ids.tempoFine: value = d.tempoFine; break;
    case Clock::ids.steps: value = d.steps; break;
    default: return false;
    }
    return true;
}

constexpr int kSyncClockSavedSettingCount = 4;

// The settings' state keys, padded to 21 characters, with their fields, in the order in which
// the text keeps them (tempo coarse as stored: the control position + 1). D is the module's
// Data, const or not.
template <class D>
auto syncClockSavedSettings(D& d) noexcept
{
    using Field = decltype(&d.clockSource);
    return std::array<std::pair<const char*, Field>, kSyncClockSavedSettingCount>{{
        {"clock_source_param   ", &d.clockSource},
        {"tempo_coarse_param   ", &d.tempoCoarse},
        {"tempo_fine_param     ", &d.tempoFine},
        {"steps_param          ", &d.steps},
    }};
}

// Whether a name read from the state text is the padded key without its padding. A name longer
// than the key is none, and is not compared past the key's end.
inline bool isPaddedStateKey(const char* padded, const std::string& name) noexcept
{
    const std::size_t length = name.size();
    return length <= std::char_traits<char>::length(padded) && name.compare(0, length, padded, length) == 0 &&
           (padded[length] == ' ' || padded[length] == '\0');
}

// Sets the setting a state-text name stands for from its value, read by toInteger (each module
// keeps its own reading of an integer); false for other names.
template <class D, class ToInteger>
bool loadSyncClockSetting(D& d, const std::string& name, const std::string& value, ToInteger toInteger)
{
    for (const auto& [key, field] : syncClockSavedSettings(d)) {
        if (isPaddedStateKey(key, name)) {
            *field = toInteger(value);
            return true;
        }
    }
    return false;
}

} // namespace qel
