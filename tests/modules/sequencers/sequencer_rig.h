// SequencerRig: a sequencer record driven sample by sample, by its own clock or by a clock the
// test plays into input 1, with its reports to the panel kept in order.
#pragma once

#include "support/record_rig.h"

#include "modules/sequencers/cv_sequencer.h"
#include "modules/sequencers/gate_sequencer.h"
#include "modules/sequencers/sequencer.h"
#include "modules/sequencers/sequencer_cv.h"
#include "modules/sequencers/sequencer_cv_s.h"
#include "modules/sequencers/sequencer_dg.h"
#include "modules/sequencers/sequencer_dg_s.h"
#include "modules/sequencers/sequencer_sg.h"
#include "modules/sequencers/sequencer_sg_s.h"

#include <string>
#include <utility>
#include <vector>

namespace qel::test {

struct SequencerType {
    const char* id;
    Factory factory;
    int outputs;
    bool songs;
};

inline const SequencerType kSequencerTypes[] = {
    {"sequencer_dg_s", create_sequencer_dg_s, 5, true}, {"sequencer_dg", create_sequencer_dg, 5, false},
    {"sequencer_sg_s", create_sequencer_sg_s, 4, true}, {"sequencer_sg", create_sequencer_sg, 4, false},
    {"sequencer_cv_s", create_sequencer_cv_s, 4, true}, {"sequencer_cv", create_sequencer_cv, 4, false},
    {"sequencer", create_sequencer, 7, true},
};

struct SequencerRig : RecordRig {
    explicit SequencerRig(Factory factory, const char* line = "48000 512 seq") : RecordRig(factory, line) {}

    // The engine's fields, whatever the type: every type's data begins with them.
    SequencerCore& core() { return *static_cast<SequencerCore*>(moduleData(module)); }
    template <class T>
    T& as()
    {
        return *static_cast<T*>(moduleData(module));
    }

    // One sample through the one-sample callback with these input levels; the outputs after it.
    std::vector<float> sample(float clock, float start = 0.0f, float reset = 0.0f)
    {
        in(1)[0] = clock;
        in(2)[0] = start;
        in(3)[0] = reset;
        module->tick(module);
        std::vector<float> outs;
        for (int k = 1; k <= module->outputCount; ++k)
            outs.push_back(out(k)[0]);
        return outs;
    }

    // One pulse of an outside clock (message 10 = 1 first): a high sample and a low sample. The
    // outputs of the high sample, where a pulse's work shows.
    std::vector<float> pulse(float start = 0.0f, float reset = 0.0f)
    {
        std::vector<float> high = sample(1.0f, start, reset);
        sample(0.0f, start, reset);
        return high;
    }
    void pulses(int n)
    {
        for (int i = 0; i < n; ++i)
            pulse();
    }

    // Output `port` over n pulses of the outside clock.
    std::vector<float> pulseTrace(int port, int n)
    {
        std::vector<float> trace;
        for (int i = 0; i < n; ++i)
            trace.push_back(pulse().at(static_cast<std::size_t>(port - 1)));
        return trace;
    }

    // Plays on the outside clock from a stop, so the first pulse is pulse 0 of step 0 (a new
    // sequencer would begin with step 1).
    void startFromTheTop()
    {
        send(10, 1.0f);
        send(1, 1.0f);
        pulses(3);
        send(2, 1.0f);
        pulses(1);
        send(1, 1.0f);
        writer.messages.clear();
    }

    // The (id, value) pairs sent so far, and forgets them.
    std::vector<std::pair<int, int>> takeSent()
    {
        std::vector<std::pair<int, int>> sent;
        for (const GuiValueMessage& m : writer.messages)
            sent.emplace_back(m.parameterId, m.value.i);
        writer.messages.clear();
        return sent;
    }

    // The steps whose light went on (id base + k = value on) over n pulses.
    std::vector<int> stepsLit(int base, int on, int n)
    {
        std::vector<int> steps;
        for (int i = 0; i < n; ++i) {
            pulse();
            for (const auto& [id, value] : takeSent())
                if (id >= base && id < base + 16 && value == on)
                    steps.push_back(id - base);
        }
        return steps;
    }

    // The values sent for id over n pulses.
    std::vector<int> sentValues(int id, int n)
    {
        std::vector<int> values;
        for (int i = 0; i < n; ++i) {
            pulse();
            for (const auto& [sentId, value] : takeSent())
                if (sentId == id)
                    values.push_back(value);
        }
        return values;
    }

    int value(int id) { return panel(id).first; }

    // A message whose answer the test wants to see (send() expects it handled).
    int message(int id, float v, int kind = kMessagePositionFloat)
    {
        ParameterMessage m;
        m.kind = kind;
        m.parameterId = id;
        m.moduleId = module->id;
        if (kind == kMessagePosition)
            m.value.i = static_cast<int>(v);
        else
            m.value.f = v;
        return module->handleMessage(module, &m);
    }

    std::string saveItem(int item)
    {
        std::ostringstream text;
        EXPECT_EQ(module->saveStateAlt(module, text, "  ", item), 0);
        return text.str();
    }
    int loadItem(int item, const std::string& text)
    {
        std::istringstream in(text);
        return module->loadStateAlt(module, in, item);
    }
};

} // namespace qel::test
