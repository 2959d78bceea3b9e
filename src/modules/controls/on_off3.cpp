// "on_off3": click-free switch of three channels.
#include "modules/controls/on_off3.h"

#include "modules/controls/click_free_switch.h"

namespace qel {

namespace {

// Wraps the shared click-free switch code for three channels. kType names the record "on_off3" and
// lists three save keys, while its second count and both flags match on_off4. Each callback
// forwards to its clickFreeSwitch counterpart with kType, and create_on_off3 passes them to
// createClickFreeSwitch in the fixed order: sample, block, panel value, message, save, load,
// sample rate.
constexpr const char* kKeys[] = {"on_off      ", "on_off2     ", "on_off3     "};
constexpr ClickFreeSwitchType kType = {"on_off3", 3, 4, kKeys, true, true};

void onOff3Sample(CModule* record) { clickFreeSwitchSample(kType, record); }
void onOff3Block(CModule* record, int n) { clickFreeSwitchBlock(kType, record, n); }
int onOff3GetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    return clickFreeSwitchPanelValue(kType, record, id, out);
}
int onOff3HandleMessage(CModule* record, ParameterMessage* message)
{
    return clickFreeSwitchMessage(kType, record, message);
}
int onOff3SaveValues(CModule* record, std::ostream& out, const char* indent)
{
    return clickFreeSwitchSave(kType, record, out, indent);
}
int onOff3LoadValues(CModule* record, std::istream& in) { return clickFreeSwitchLoad(kType, record, in); }
// Only the sample-rate callback omits kType.
void onOff3SetSampleRate(CModule* record, int rate) { clickFreeSwitchSetSampleRate(record, rate); }

} // namespace

CModule* create_on_off3(const char* line)
{
    return createClickFreeSwitch(kType,
                                 {onOff3Sample, onOff3Block, onOff3GetPanelValue, onOff3HandleMessage, onOff3SaveValues,
                                  onOff3LoadValues, onOff3SetSampleRate},
                                 line);
}

} // namespace qel
