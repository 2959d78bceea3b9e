// The callbacks the static and sync delays share around their one integer control (id 1): the
// message, the panel value, the saved line, both saved formats, the rate and the ring's release;
// and the making of their records with the ring. Control names the module's data, its control's
// field, its state key and how a value applies.
#pragma once

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/module_state.h"
#include "modular/record_controls.h"
#include "modules/effects/delays/gliding_delay.h"
#include "platform/c_locale.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel::gliding_delay_control {

constexpr int kControlId = 1;

template <class Control>
int handleMessage(CModule* record, ParameterMessage* message)
{
    if (!record || !message || message->parameterId != kControlId)
        return 0;
    auto& d = Control::data(record);
    const int32_t p = messagePositionInteger(message);
    if (p != Control::value(d))
        Control::apply(d, p);
    return 0;
}

template <class Control>
int getPanelValue(CModule* record, int id, ParameterMessage* out)
{
    if (id != kControlId) {
        answerPosition(record, id, 0, out);
        return 1;
    }
    answerPosition(record, id, panelPosition(Control::value(Control::data(record))), out);
    return 0;
}

template <class Control>
int save(CModule* record, std::ostream& out, const char* indent)
{
    writeStateLine(out, indent, Control::kSavedKey, Control::value(Control::data(record)));
    return 0;
}

inline int32_t loadedPosition(const std::string& text) noexcept { return truncateToInt(cStrtod(text.c_str())); }

template <class Control>
int load(CModule* record, std::istream& in)
{
    auto& d = Control::data(record);
    in >> std::ws;
    if (std::isdigit(in.peek())) {
        // The older positional format: the values alone.
        std::string value;
        while (!isEndOfBlock(in) && in >> value)
            Control::apply(d, loadedPosition(value));
    } else {
        readStatePairs(in, [&](const std::string& name, const std::string& value) {
            if (name == Control::kKey)
                Control::apply(d, loadedPosition(value));
        });
    }
    reportPanelValues(record, {kControlId});
    return 0;
}

template <class Control>
void setSampleRate(CModule* record, int rate)
{
    if (rate > 0)
        Control::data(record).line.sampleRate = static_cast<float>(rate);
}

template <class Control>
void destroy(CModule* record)
{
    GlidingDelay& line = Control::data(record).line;
    std::free(line.ring);
    line.ring = nullptr;
}

// Installs the callbacks above on a record.
template <class Control>
void install(CModule* record) noexcept
{
    record->handleMessage = handleMessage<Control>;
    record->getParameterValue = getPanelValue<Control>;
    record->saveState = save<Control>;
    record->loadState = load<Control>;
    record->setSampleRate = setSampleRate<Control>;
    record->destroy = destroy<Control>;
}

// A record of typeId with a fresh Data whose line has its ring for the sample rate of values (the
// ring goes with destroy above); null, with the engine diagnostic, when the memory fails.
template <class Data>
CModule* makeRecord(const char* typeId, const char* line, const ControlModuleLine& values, int inputs,
                    int outputs) noexcept
{
    const int32_t length = glidingDelayRingLength(values.sampleRate);
    auto* ring = static_cast<float*>(std::calloc(static_cast<std::size_t>(length), sizeof(float)));
    if (!ring) {
        setEngineDiagnostic("can't create module %s from \"%.120s\": out of memory\n", typeId, line);
        return nullptr;
    }
    CModule* record = makeControlModuleRecord(typeId, sizeof(Data), inputs, outputs, values.instanceName);
    if (!record) {
        std::free(ring);
        return nullptr;
    }
    Data* d = new (moduleData(record)) Data();
    d->line.sampleRate = values.sampleRate;
    d->line.ring = ring;
    d->line.length = length;
    d->line.mask = length - 1;
    return record;
}

} // namespace qel::gliding_delay_control
