// The channels shared by the click-free switches "on_off" to "on_off4": each passes its input
// through a gain that ramps linearly between 0 and 1 over 4000 samples whenever it is switched.
#pragma once

#include "modular/module.h"
#include "dsp/linear_ramp.h"

#include <iosfwd>

namespace qel {

inline constexpr int kSwitchRampLength = 4000;
inline constexpr int kMaxSwitchChannels = 4;

// The record's data behind the CModule header. Each channel's ramp holds its gain (current), its
// target, the increment (step), the steps remaining and the ramp length.
struct ClickFreeSwitchData {
    float sampleRate = 44100.0f;
    LinearRamp channels[kMaxSwitchChannels];
};

inline ClickFreeSwitchData* clickFreeSwitchData(CModule* record) noexcept
{
    return static_cast<ClickFreeSwitchData*>(moduleData(record));
}

// What one switch type is: its channel count, panel ids, saved keys and how it loads.
struct ClickFreeSwitchType {
    const char* typeId;
    int channels;
    int lampOffset;              // channel k's lamp id is k + lampOffset
    const char* const* keys;     // saved keys, padded, one per channel
    bool acceptsValueList;       // a block of bare numbers sets the channels in order
    bool valueListRamps;         // ... by ramping to them rather than jumping
};

// The record callbacks of one type; each type's file names its own and forwards to the ones below.
struct ClickFreeSwitchCallbacks {
    TickCallback sample;
    BlockCallback block;
    GetValueCallback panelValue;
    MessageCallback message;
    SaveCallback save;
    LoadCallback load;
    SampleRateCallback sampleRate;
};

CModule* createClickFreeSwitch(const ClickFreeSwitchType& type, const ClickFreeSwitchCallbacks& callbacks,
                               const char* line) noexcept;

void clickFreeSwitchSample(const ClickFreeSwitchType& type, CModule* record);
void clickFreeSwitchBlock(const ClickFreeSwitchType& type, CModule* record, int n);
int clickFreeSwitchPanelValue(const ClickFreeSwitchType& type, CModule* record, int parameterId,
                              ParameterMessage* out);
int clickFreeSwitchMessage(const ClickFreeSwitchType& type, CModule* record, ParameterMessage* message);
int clickFreeSwitchSave(const ClickFreeSwitchType& type, CModule* record, std::ostream& out, const char* indent);
int clickFreeSwitchLoad(const ClickFreeSwitchType& type, CModule* record, std::istream& in);
void clickFreeSwitchSetSampleRate(CModule* record, int rate);

} // namespace qel
