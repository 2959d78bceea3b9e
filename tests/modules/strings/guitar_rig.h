// GuitarRig: a string record in a small graph, played by held control inputs, with its reports,
// panel values and state text, and the Python references its pitch tests compare with.
#pragma once

#include "support/module_rig.h"
#include "support/record_rig.h"
#include "modules/strings/guitar_string_core.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {

inline std::string runReference(const std::string& arguments)
{
    const std::string script = std::string(KORVEX_TEST_DIR) + "/guitar_reference.py";
    const CommandResult result = runCommand(std::string(systemPython()) + " " + script + " " + arguments);
    EXPECT_EQ(result.exitCode, 0) << arguments;
    return result.output;
}

inline std::vector<double> guitarReference(const std::string& arguments)
{
    std::istringstream text(runReference(arguments));
    std::vector<double> values;
    double v;
    while (text >> v)
        values.push_back(v);
    return values;
}

struct GuitarRig : ModuleRig {
    RecordingWriter writer;

    GuitarRig(Factory factory, const char* line) : ModuleRig(factory, line)
    {
        if (!module)
            return;
        module->saved = 1;
        module->hostWriter = &writer;
    }

    GuitarStringData& data() { return guitarData(module); }

    // The palm mute off, the finger pressing at `pitch`, no trigger, velocity 0.5.
    void holdPlaying(float pitch)
    {
        const float values[] = {1.0f, 1.0f, 0.0f, 0.0f, pitch, 0.0f, 0.5f, 0.0f};
        for (int k = 1; k <= module->inputCount; ++k)
            fill(k, values[k - 1]);
    }

    void runSamples(int n) { collectAll(n); }

    // Plucks at `pitch` with the pitch modulation `glide` and measures an output's spectral peaks
    // near each of `centres` (Hz) over 2^18 samples. The polarisations' coupling angle is set to
    // its least: a coupling of c degrees splits every partial into two, c/360 of the loop's
    // frequency apart, and the peaks are then measured for the loop of one polarisation alone.
    std::vector<double> pluckPeaks(float pitch, float glide, const std::vector<double>& centres, int output = 1)
    {
        send(50, 0.01f);
        holdPlaying(pitch);
        fill(6, glide);
        runSamples(1024);
        fill(3, 1.0f);
        const std::vector<float> y = collect(output, 1 << 18);
        const std::string path = "/tmp/korvex_guitar_" + std::to_string(getpid()) + ".f32";
        {
            std::ofstream file(path, std::ios::binary);
            file.write(reinterpret_cast<const char*>(y.data()), static_cast<std::streamsize>(y.size() * sizeof(float)));
        }
        std::string arguments = "peaks " + path + " " + std::to_string(data().sampleRate);
        for (double c : centres)
            arguments += " " + std::to_string(c);
        std::vector<double> peaks = guitarReference(arguments);
        std::remove(path.c_str());
        return peaks;
    }

    float panel(int id)
    {
        ParameterMessage reply;
        reply.kind = kMessagePositionFloat;
        reply.value.f = -1.0f;
        EXPECT_EQ(module->getParameterValue(module, id, &reply), 0);
        EXPECT_EQ(reply.parameterId, id);
        EXPECT_EQ(reply.moduleId, module->id);
        return reply.value.f;
    }

    std::string saveText()
    {
        std::ostringstream text;
        module->saveState(module, text, "  ");
        return text.str();
    }

    void load(const std::string& lines)
    {
        std::istringstream text(lines + "\n}\n");
        module->loadState(module, text);
    }

    std::vector<int> takeReports()
    {
        std::vector<int> ids;
        for (const GuiValueMessage& m : writer.messages)
            ids.push_back(m.parameterId);
        writer.messages.clear();
        return ids;
    }
};

} // namespace qel::test
