// BrassRig: a brass record in a small graph, played by held control inputs, with its state text.
#pragma once

#include "modules/wave_guide/brass.h"

#include "support/module_rig.h"

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {

// A brass module with its seven inputs and two outputs on a buffer pool.
class BrassRig {
public:
    explicit BrassRig(const char* line = "44100 512 horn") : rig_(create_brass, line) {}

    CModule* record() { return rig_.module; }
    BrassData& data() { return *brassData(rig_.module); }

    // Input levels held for the next samples: pitch (octaves from note 60), pressure, gate, ...
    float pitch = 0.0f, pressure = 0.8f, gate = 0.0f, vibrato = 0.0f, wheel = 0.0f, breath = 0.0f, bend = 0.0f;

    // Renders n samples in blocks of at most 512; appends both outputs.
    void run(int n, std::vector<float>* out1 = nullptr, std::vector<float>* out2 = nullptr)
    {
        while (n > 0) {
            const int block = std::min(n, 512);
            const float levels[7] = {pitch, pressure, gate, vibrato, wheel, breath, bend};
            for (int i = 0; i < 7; ++i)
                rig_.fill(i + 1, levels[i]);
            rig_.run(block);
            if (out1)
                out1->insert(out1->end(), rig_.out(1), rig_.out(1) + block);
            if (out2)
                out2->insert(out2->end(), rig_.out(2), rig_.out(2) + block);
            n -= block;
        }
    }

    // One block of n samples in which the gate and the wheel step to new levels at sample `at`;
    // they stay there afterwards.
    void runStepping(int n, int at, float gateLevel, float wheelLevel, std::vector<float>* out1 = nullptr,
                     std::vector<float>* out2 = nullptr)
    {
        const float levels[7] = {pitch, pressure, gate, vibrato, wheel, breath, bend};
        for (int i = 0; i < 7; ++i)
            rig_.fill(i + 1, levels[i]);
        std::fill(rig_.in(3) + at, rig_.in(3) + n, gateLevel);
        std::fill(rig_.in(5) + at, rig_.in(5) + n, wheelLevel);
        gate = gateLevel;
        wheel = wheelLevel;
        rig_.run(n);
        if (out1)
            out1->insert(out1->end(), rig_.out(1), rig_.out(1) + n);
        if (out2)
            out2->insert(out2->end(), rig_.out(2), rig_.out(2) + n);
    }

    // One sample with the gate at `level`, the other inputs as held.
    void gateTo(float level)
    {
        gate = level;
        run(1);
    }

    // The state text the record saves, and a load of such text (the block's closing brace added).
    std::string saveText()
    {
        std::ostringstream text;
        record()->saveState(record(), text, " ");
        return text.str();
    }
    void loadText(const std::string& text)
    {
        std::istringstream in(text + "\n}\n");
        record()->loadState(record(), in);
    }

private:
    ModuleRig rig_;
};

} // namespace qel::test
