// Magnitude responses of the record-style filters against their difference equations, built
// independently from the control laws and evaluated by scipy (filter_family_reference.py).
#include "modules/filters/bandpass2.h"
#include "modules/filters/highpass1.h"
#include "modules/filters/lowpass1.h"
#include "modules/filters/lowpass2.h"
#include "modules/filters/sbandpass2.h"
#include "modules/filters/vbandpass2.h"
#include "modules/filters/vhighpass2.h"
#include "modules/filters/vlowpass2.h"
#include "modules/filters/vlowpass4.h"
#include "modules/filters/record_filter_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

constexpr int kImpulseLength = 65536;
constexpr int kSettle = 1300; // past the 1200 samples of a glide

struct FilterType {
    const char* name;
    ModuleFactory factory;
    bool modulated;
    bool onePole;
};

const FilterType kGliding[] = {
    {"vlowpass2", create_vlowpass2, true, false}, {"vhighpass2", create_vhighpass2, true, false},
    {"vlowpass4", create_vlowpass4, true, false}, {"lowpass2", create_lowpass2, false, false},
    {"vbandpass2", create_vbandpass2, true, false}, {"bandpass2", create_bandpass2, false, false},
};

struct ResponseCase {
    FilterType type;
    bool ticks;      // sample by sample (bandpass2 then runs one section)
    float rate;
    std::string cutoff;     // hz=F at construction, pos=P by message
    std::string resonance;  // r=R or z=Z at construction, pos=P by message, "-" for none
    std::string modulation; // in2:amount1:in3:amount2:invert positions, "-" for none
};

std::string field(const std::string& spec) { return spec.substr(spec.find('=') + 1); }

// Builds the module the case describes, settles it and answers its impulse response.
std::vector<float> impulseResponse(const ResponseCase& c)
{
    const bool byMessage = c.cutoff.rfind("pos=", 0) == 0;
    std::ostringstream line;
    line << c.rate << " 1024 " << (byMessage ? "440" : field(c.cutoff));
    if (!c.type.onePole)
        line << " " << (c.resonance.rfind("pos=", 0) == 0 || c.resonance == "-" ? "10" : field(c.resonance));
    line << " filter";
    test::filter_family::RecordFilterRig rig(c.type.factory, line.str());
    EXPECT_NE(rig.record(), nullptr) << line.str();
    if (!rig.record())
        return {};
    if (byMessage)
        rig.send(1, std::stof(field(c.cutoff)));
    if (c.resonance.rfind("pos=", 0) == 0)
        rig.send(2, std::stof(field(c.resonance)));
    std::vector<float> in2, in3;
    if (c.modulation != "-") {
        float v[5];
        std::sscanf(c.modulation.c_str(), "%f:%f:%f:%f:%f", &v[0], &v[1], &v[2], &v[3], &v[4]);
        rig.send(5, v[4]);
        rig.send(3, v[1]);
        rig.send(4, v[3]);
        in2 = {v[0]};
        in3 = {v[2]};
    }
    const auto run = [&](const std::vector<float>& x) {
        return c.ticks ? rig.ticks(x, in2, in3) : rig.blocks(x, 128, in2, in3);
    };
    if (byMessage || c.modulation != "-" || c.resonance.rfind("pos=", 0) == 0)
        run(std::vector<float>(kSettle, 0.0f));
    return run(test::filter_family::unitImpulse(kImpulseLength));
}

std::vector<ResponseCase> responseCases()
{
    std::vector<ResponseCase> cases;
    for (const FilterType& t : kGliding) {
        // Cutoff and resonance by message over the panel's range; the top cutoff also at a rate
        // where it passes 0.9 pi, which only lowpass2 does not limit.
        for (int cutoff : {45, 80, 112})
            for (int resonance : {0, 64, 110})
                cases.push_back({t, false, 44100.0f, "pos=" + std::to_string(cutoff),
                                 "pos=" + std::to_string(resonance), "-"});
        cases.push_back({t, false, 44100.0f, "pos=127", "pos=90", "-"});
        cases.push_back({t, false, 32000.0f, "pos=127", "pos=30", "-"});
        // Construction values.
        cases.push_back({t, false, 48000.0f, "hz=1000", "r=0", "-"});
        cases.push_back({t, false, 48000.0f, "hz=5000", "r=40", "-"});
        if (t.modulated) {
            // Input 2 at 0.5 with amount position 64 (one octave per unit); input 3 inverted.
            cases.push_back({t, false, 44100.0f, "pos=70", "pos=50", "0.5:64:0:0:0"});
            cases.push_back({t, false, 44100.0f, "pos=90", "pos=80", "0:0:0.7:100:1"});
            cases.push_back({t, false, 44100.0f, "pos=100", "pos=20", "1:127:0:0:0"}); // limited to 0.9 pi
        }
    }
    // Sample by sample: the same equations (bandpass2 as a single section).
    cases.push_back({kGliding[0], true, 44100.0f, "pos=80", "pos=100", "0.25:64:0:0:0"});
    cases.push_back({kGliding[2], true, 44100.0f, "pos=60", "pos=64", "-"});
    cases.push_back({kGliding[5], true, 44100.0f, "pos=80", "pos=100", "-"});
    cases.push_back({kGliding[5], true, 48000.0f, "hz=2000", "r=30", "-"});
    // The fixed band-pass takes its damping itself.
    const FilterType fixed{"sbandpass2", create_sbandpass2, false, false};
    for (const char* z : {"z=0.5", "z=0.05", "z=0.002"})
        cases.push_back({fixed, false, 44100.0f, "hz=700", z, "-"});
    cases.push_back({fixed, true, 48000.0f, "hz=12000", "z=0.1", "-"});
    // One-pole filters, by construction and by message.
    for (const FilterType& t : {FilterType{"lowpass1", create_lowpass1, false, true},
                                FilterType{"highpass1", create_highpass1, false, true}}) {
        for (const char* cutoff : {"hz=30", "hz=2000", "pos=0", "pos=64", "pos=127"})
            for (bool ticks : {false, true})
                cases.push_back({t, ticks, 44100.0f, cutoff, "-", "-"});
    }
    return cases;
}

std::string describe(const ResponseCase& c)
{
    std::ostringstream out;
    out << c.type.name << " " << c.rate << " " << c.cutoff << " " << c.resonance << " " << c.modulation
        << (c.ticks ? " (ticks)" : " (blocks)");
    return out.str();
}

TEST(RecordFilterResponses, MatchTheirDifferenceEquationsAcrossCutoffsAndResonances)
{
    const std::vector<ResponseCase> cases = responseCases();
    const std::string dir = testing::TempDir();
    const std::string listPath = dir + "record_filter_cases.txt";
    {
        std::ofstream list(listPath);
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const ResponseCase& c = cases[i];
            const std::vector<float> h = impulseResponse(c);
            ASSERT_EQ(h.size(), static_cast<std::size_t>(kImpulseLength)) << describe(c);
            const std::string path = dir + "record_filter_ir_" + std::to_string(i) + ".f32";
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(h.data()), h.size() * sizeof(float));
            const int order = (c.type.name == std::string("bandpass2") && !c.ticks) ? 4 : 2;
            list << c.type.name << " " << order << " " << c.rate << " " << c.cutoff << " " << c.resonance << " "
                 << c.modulation << " " << path << "\n";
        }
    }
    const std::string script = std::string(KORVEX_TEST_DIR) + "/filter_family_reference.py";
    const test::CommandResult result =
        test::runCommand(std::string(test::systemPython()) + " " + script + " " + listPath);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream answers(result.output);
    for (const ResponseCase& c : cases) {
        double worst = 1e9, referencePeak = 0.0, measuredPeak = 0.0;
        ASSERT_TRUE(answers >> worst >> referencePeak >> measuredPeak) << describe(c);
        EXPECT_LE(worst, 1.0) << describe(c) << ": reference peak " << referencePeak << " dB, measured "
                              << measuredPeak << " dB";
    }
}

} // namespace
} // namespace qel
