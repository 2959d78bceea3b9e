// What the clock-counting LFOs "sync_lfo" and "jw_sync_lfo" share: their seven integer settings
// (the four of the clock, modular/sync_clock_settings.h, then wave type, wave polarity and pulse
// width) and the reset control, as messages set them, as the panel shows them and as the state
// text keeps them.
//
// Each module describes itself to these templates in a class Lfo:
//   using Data = ...;  its record data, with the int32_t fields clockSource, tempoCoarse,
//                      tempoFine, steps, waveType, polarity (the wave's), pulseWidth,
//                      resetRequest and resetArmed (the latch that waits for the reset
//                      control's 0);
//   static constexpr SyncLfoSettingIds ids;  its message and panel ids;
//   static void recomputeTempo(Data&), recomputeSteps(Data&), recomputeSlopes(Data&),
//               recomputePolarity(Data&), selectWave(CModule*, Data&);  what follows a change.
#pragma once

#include "modular/module.h"
#include "modular/sync_clock_settings.h"
#include "platform/c_locale.h"

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

namespace qel {

// The message and panel ids of the seven settings and of the reset control.
struct SyncLfoSettingIds {
    int clockSource;
    int tempoCoarse;
    int tempoFine;
    int steps;
    int waveType;
    int polarity;
    int pulseWidth;
    int reset;
};

// The clock part of an LFO's description, as the clock settings' templates read it: a change of
// steps also reshapes the wave's slopes.
template <class Lfo>
struct SyncLfoClock {
    using Data = typename Lfo::Data;
    static constexpr SyncClockSettingIds ids{.clockSource = Lfo::ids.clockSource,
                                             .tempoCoarse = Lfo::ids.tempoCoarse,
                                             .tempoFine = Lfo::ids.tempoFine,
                                             .steps = Lfo::ids.steps};
    static void recomputeTempo(Data& d) noexcept { Lfo::recomputeTempo(d); }
    static void recomputeSteps(Data& d) noexcept
    {
        Lfo::recomputeSteps(d);
        Lfo::recomputeSlopes(d);
    }
};

// Sets the addressed setting from a message's integer x and recomputes what depends on it;
// false, with nothing changed, for an id that is not one of them.
template <class Lfo>
bool applySyncLfoSetting(CModule* record, typename Lfo::Data& d, int id, int32_t x) noexcept
{
    if (applySyncClockSetting<SyncLfoClock<Lfo>>(d, id, x))
        return true;
    switch (id) {
    case Lfo::ids.waveType:
        d.waveType = x;
        Lfo::selectWave(record, d);
        break;
    case Lfo::ids.polarity:
        d.polarity = x;
        Lfo::recomputePolarity(d);
        break;
    case Lfo::ids.pulseWidth:
        d.pulseWidth = x;
        Lfo::recomputeSlopes(d);
        break;
    case Lfo::ids.reset:
        // One reset per 1: the next one waits until a 0 has re-armed the control.
        if (x == 0) {
            d.resetArmed = 0;
        } else if (x == 1 && d.resetArmed == 0) {
            d.resetRequest = 1;
            d.resetArmed = 1;
        }
        break;
    default:
        return false;
    }
    return true;
}

// The panel value of one of the seven settings; false for any other id.
template <class Lfo>
bool syncLfoSettingValue(const typename Lfo::Data& d, int id, int32_t& value) noexcept
{
    if (syncClockSettingValue<SyncLfoClock<Lfo>>(d, id, value))
        return true;
    switch (id) {
    case Lfo::ids.waveType: value = d.waveType; break;
    case Lfo::ids.polarity: value = d.polarity; break;
    case Lfo::ids.pulseWidth: value = d.pulseWidth; break;
    default: return false;
    }
    return true;
}

constexpr int kSyncLfoSavedSettingCount = kSyncClockSavedSettingCount + 3;

// The settings' state keys, padded to 21 characters, with their fields, in the order in which
// the text keeps them (and in which the older positional form of "sync_lfo" lists them). D is
// the module's Data, const or not.
template <class D>
auto syncLfoSavedSettings(D& d) noexcept
{
    using Field = decltype(&d.clockSource);
    const auto clock = syncClockSavedSettings(d);
    return std::array<std::pair<const char*, Field>, kSyncLfoSavedSettingCount>{{
        clock[0],
        clock[1],
        clock[2],
        clock[3],
        {"wave_type_param      ", &d.waveType},
        {"wave_polarity_param  ", &d.polarity},
        {"pulse_width_param    ", &d.pulseWidth},
    }};
}

// One line a setting: the indent, the padded key and the stored value (tempo coarse as stored,
// the control position + 1).
template <class Lfo>
void saveSyncLfoSettings(std::ostream& out, const char* indent, const typename Lfo::Data& d)
{
    for (const auto& [key, field] : syncLfoSavedSettings(d))
        out << indent << key << *field << '\n';
}

// Sets the setting a state-text name stands for from its value (read as atoi does); false for
// other names.
template <class Lfo>
bool loadSyncLfoSetting(typename Lfo::Data& d, const std::string& name, const std::string& value)
{
    for (const auto& [key, field] : syncLfoSavedSettings(d)) {
        if (isPaddedStateKey(key, name)) {
            *field = cAtoi(value.c_str());
            return true;
        }
    }
    return false;
}

} // namespace qel
