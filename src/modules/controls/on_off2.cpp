// "on_off2": click-free switch of two channels.
#include "modules/controls/on_off2.h"

#include "modules/controls/click_free_switch.h"

namespace qel {

namespace {

// Wraps the shared click-free switch code for two channels. kType names the record "on_off2",
// lists one save key per channel and sets both counts to 2. Each callback forwards to its
// clickFreeSwitch counterpart with kType, and create_on_off2 passes them to createClickFreeSwitch
// in order: sample, block, panel value, message, save, load, sample rate.
constexpr const char* kKeys[] = {"on_off      ", "on_off2     "};
constexpr ClickFreeSwitchType kType = {"on_off2", 2, 2, kKeys, true, false};

void onOff2Sample(CModule* record) { clickFreeSwitchSample(kType, record); }
void onOff2Block(CModule* record, int n) { clickFreeSwitchBlock(kType, record, n); }
int onOff2GetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    return clickFreeSwitchPanelValue(kType, record, id, out);
}
int onOff2HandleMessage(CModule* record, ParameterMessage* message)
{
    return clickFreeSwitchMessage(kType, record, message);
}
int onOff2SaveValues(CModule* record, std::ostream& out, const char* indent)
{
    return clickFreeSwitchSave(kType, record, out, indent);
}
int onOff2LoadValues(CModule* record, std::istream& in) { return clickFreeSwitchLoad(kType, record, in); }
// The sample-rate callback is the only one that does not pass kType.
void onOff2SetSampleRate(CModule* record, int rate) { clickFreeSwitchSetSampleRate(record, rate); }

} // namespace

CModule* create_on_off2(const char* line)
{
    return createClickFreeSwitch(kType,
                                 {onOff2Sample, onOff2Block, onOff2GetPanelValue, onOff2HandleMessage, onOff2SaveValues,
                                  onOff2LoadValues, onOff2SetSampleRate},
                                 line);
}

} // namespace qel
