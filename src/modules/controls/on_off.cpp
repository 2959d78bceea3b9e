// "on_off": click-free switch of one channel.
#include "modules/controls/on_off.h"

#include "modules/controls/click_free_switch.h"

namespace qel {

namespace {

// Wraps the shared click-free switch code for one channel. kType gives the record name, two
// counts, the save keys and two flags, and each callback forwards to the matching clickFreeSwitch
// function with that description. create_on_off passes the callbacks to createClickFreeSwitch in
// the order sample, block, panel value, message, save, load, sample rate.
constexpr const char* kKeys[] = {" on_off       "};
constexpr ClickFreeSwitchType kType = {"on_off", 1, 1, kKeys, false, false};

void onOffSample(CModule* record) { clickFreeSwitchSample(kType, record); }
void onOffBlock(CModule* record, int n) { clickFreeSwitchBlock(kType, record, n); }
int onOffGetPanelValue(CModule* record, int id, ParameterMessage* out)
{
    return clickFreeSwitchPanelValue(kType, record, id, out);
}
int onOffHandleMessage(CModule* record, ParameterMessage* message)
{
    return clickFreeSwitchMessage(kType, record, message);
}
int onOffSaveValues(CModule* record, std::ostream& out, const char* indent)
{
    return clickFreeSwitchSave(kType, record, out, indent);
}
int onOffLoadValues(CModule* record, std::istream& in) { return clickFreeSwitchLoad(kType, record, in); }
// The sample-rate callback takes no type description, unlike the other callbacks.
void onOffSetSampleRate(CModule* record, int rate) { clickFreeSwitchSetSampleRate(record, rate); }

} // namespace

CModule* create_on_off(const char* line)
{
    return createClickFreeSwitch(kType,
                                 {onOffSample, onOffBlock, onOffGetPanelValue, onOffHandleMessage, onOffSaveValues,
                                  onOffLoadValues, onOffSetSampleRate},
                                 line);
}

} // namespace qel
