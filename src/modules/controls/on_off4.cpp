// "on_off4": click-free switch of four channels.
#include "modules/controls/on_off4.h"

#include "modules/controls/click_free_switch.h"

namespace qel {

namespace {

// Wraps the shared click-free switch code for four channels. kType names the record "on_off4",
// lists four save keys and sets both counts to 4 and both flags to true. Each callback forwards to
// its clickFreeSwitch counterpart with kType, and create_on_off4 hands them to
// createClickFreeSwitch in the order sample, block, panel value, message, save, load, sample rate.
constexpr const char* kKeys[] = {"on_off      ", "on_off2     ", "on_off3     ", "on_off4     "};
constexpr ClickFreeSwitchType kType = {"on_off4", 4, 4, kKeys, true, true};

void onOff4Sample(CModule* record) { clickFreeSwitchSample(kType, record); }
void onOff4Block(CModule* record, int n) { clickFreeSwitchBlock(kType, record, n); }
int onOff4GetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    return clickFreeSwitchPanelValue(kType, record, id, out);
}
int onOff4HandleMessage(CModule* record, ParameterMessage* message)
{
    return clickFreeSwitchMessage(kType, record, message);
}
int onOff4SaveValues(CModule* record, std::ostream& out, const char* indent)
{
    return clickFreeSwitchSave(kType, record, out, indent);
}
int onOff4LoadValues(CModule* record, std::istream& in) { return clickFreeSwitchLoad(kType, record, in); }
// Only the sample-rate callback omits kType.
void onOff4SetSampleRate(CModule* record, int rate) { clickFreeSwitchSetSampleRate(record, rate); }

} // namespace

CModule* create_on_off4(const char* line)
{
    return createClickFreeSwitch(kType,
                                 {onOff4Sample, onOff4Block, onOff4GetPanelValue, onOff4HandleMessage, onOff4SaveValues,
                                  onOff4LoadValues, onOff4SetSampleRate},
                                 line);
}

} // namespace qel
