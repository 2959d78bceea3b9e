// A distortion module in a small graph, fed by a source record, with helpers to set it up by
// message or by state text and to compare it with the reference script.
#pragma once

#include "modular/adapters.h"
#include "modular/module_state.h"
#include "modular/test_graph.h"
#include "modules/distortion/dist_waveshaper.h"
#include "modules/distortion/dist_waveshaper_with_tone.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace qel::test {

struct DistortionRig {
    TestGraph graph;
    CModule* source = graph.add("source", 0, 1);
    CModule* record = nullptr;
    BufferPool* pool = createBufferPool(512);

    explicit DistortionRig(ModuleFactory factory, const char* line = "44100 1024 dist")
    {
        record = factory(line);
        if (!record)
            return;
        record->id = 700;
        record->saved = 1; // state text reaches saved modules only
        appendChildModule(graph.root, record);
        connectPorts(source, 1, record, 1);
        assignPortBuffers(pool, graph.root);
    }
    ~DistortionRig() { destroyBufferPool(pool); }
    DistortionRig(const DistortionRig&) = delete;
    DistortionRig& operator=(const DistortionRig&) = delete;

    DistWaveshaperModule& module() const { return *static_cast<DistWaveshaperModule*>(adaptedModule(record)); }
    DistWaveshaperWithToneModule& toneModule() const
    {
        return *static_cast<DistWaveshaperWithToneModule*>(adaptedModule(record));
    }

    void send(int id, float value, int kind = kMessageValue) const
    {
        ParameterMessage m;
        m.kind = kind;
        m.parameterId = id;
        m.moduleId = record->id;
        if (kind == kMessagePosition)
            m.value.i = static_cast<int>(value);
        else
            m.value.f = value;
        deliverModuleMessage(record, &m);
    }

    // Loads "name value" pairs the way a saved state would bring them.
    void load(const std::string& pairs) const
    {
        std::istringstream in(std::string(record->typeName) + " dist version 1\n{\n" + pairs + "\n}\n");
        readModuleState(record, in, false);
    }

    // Runs the input through the module in blocks of at most `block` samples.
    std::vector<float> run(const std::vector<float>& input, int block = 512) const
    {
        std::vector<float> output;
        output.reserve(input.size());
        float* in = getOutputSamples(source, 1);
        for (size_t done = 0; done < input.size();) {
            const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), input.size() - done));
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(done), n, in);
            record->processBlock(record, n);
            const float* out = getOutputSamples(record, 1);
            output.insert(output.end(), out, out + n);
            done += static_cast<size_t>(n);
        }
        return output;
    }
};

// A reproducible input: noise around a slow sine with an offset, loud enough to drive the curves.
inline std::vector<float> testSignal(size_t n, float level = 0.8f, unsigned seed = 7)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = level * (std::sin(0.013f * static_cast<float>(i)) + noise(generator)) + 0.05f;
    return x;
}

struct SectionReference {
    double magnitudes[3] = {}; // |H| of the module's own section at DC, its frequency, Nyquist
    double design[3] = {};     // b0/a0, b1/a0, a1/a0 of the independent design
    std::vector<double> response; // the independent design's response to the input
};

// Asks the reference script about a first-order section the module designed.
inline SectionReference referenceFor(const char* kind, int rate, float gain, const RampedBiquad& s,
                                     const std::vector<float>& input)
{
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_distortion_" + kind + ".f32";
    FILE* file = std::fopen(path.c_str(), "wb");
    EXPECT_NE(file, nullptr);
    if (file) {
        EXPECT_EQ(std::fwrite(input.data(), sizeof(float), input.size(), file), input.size());
        std::fclose(file);
    }
    char arguments[256];
    std::snprintf(arguments, sizeof arguments, " %s %d %.9g %.9g %.9g %.9g %.9g ", kind, rate, gain, s.b0.current,
                  s.b1.current, s.a0.current, s.a1.current);
    const auto run = runCommand(std::string(systemPython()) + " " + KORVEX_TEST_DIR + "/distortion_reference.py" +
                                arguments + path);
    std::remove(path.c_str());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    SectionReference reference;
    std::istringstream lines(run.output);
    std::string line;
    std::getline(lines, line);
    std::istringstream(line) >> reference.magnitudes[0] >> reference.magnitudes[1] >> reference.magnitudes[2];
    std::getline(lines, line);
    std::istringstream(line) >> reference.design[0] >> reference.design[1] >> reference.design[2];
    std::getline(lines, line);
    std::istringstream values(line);
    for (double v; values >> v;)
        reference.response.push_back(v);
    EXPECT_EQ(reference.response.size(), input.size());
    return reference;
}

inline double largestDifference(const std::vector<float>& a, const std::vector<double>& b)
{
    double worst = 0.0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::fabs(double(a[i]) - b[i]));
    return worst;
}

} // namespace qel::test
