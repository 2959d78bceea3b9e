/*
 * Checks the state-variable filter kernels (two- and four-pole lowpass, bandpass, notch and
 * highpass) and the sub-block planner. Responses are taken from impulse responses and compared
 * with reference values from kernel_response's script runner; block processing is checked against
 * per-sample processing. Further tests cover what prepare sets, the cutoff and Q limits of the
 * design, four-pole sections sharing coefficients, and clearing state. preparedKernel calls
 * prepare first and only then sets the cutoff and Q targets, so the new design is applied by the
 * next process call, which for process(0) performs only that redesign.
 */
#include "dsp/svf_kernels.h"

#include "dsp/kernel_response.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace qel;

// Maps a name to a new kernel. An unknown name records a nonfatal failure and returns null, and
// callers dereference the result without checking, so only the names in kAllKinds are used.
std::unique_ptr<SvfKernel> makeKernel(const std::string& kind)
{
    if (kind == "lowpass2")
        return std::make_unique<SvfLowPass2>();
    if (kind == "lowpass4")
        return std::make_unique<SvfLowPass4>();
    if (kind == "bandpass2")
        return std::make_unique<SvfBandPass2>();
    if (kind == "bandpass4")
        return std::make_unique<SvfBandPass4>();
    if (kind == "notch2")
        return std::make_unique<SvfNotch2>();
    if (kind == "notch4")
        return std::make_unique<SvfNotch4>();
    if (kind == "highpass2")
        return std::make_unique<SvfHighPass2>();
    if (kind == "highpass4")
        return std::make_unique<SvfHighPass4>();
    ADD_FAILURE() << "unknown kernel " << kind;
    return nullptr;
}

const char* const kAllKinds[] = {"lowpass2", "lowpass4", "bandpass2", "bandpass4",
                                 "notch2",   "notch4",   "highpass2", "highpass4"};

// The targets are set after prepare, which gives each control its default value. They stay pending
// until process runs.
std::unique_ptr<SvfKernel> preparedKernel(const std::string& kind, float sampleRate, float cutoff, float q)
{
    auto kernel = makeKernel(kind);
    kernel->prepare(sampleRate);
    kernel->cutoff.setTarget(cutoff);
    kernel->q.setTarget(q);
    return kernel;
}

TEST(SvfKernels, SettledResponseIsTheBilinearTransformOfTheAnalogueResponse)
{
    struct Case {
        const char* kind;
        float sampleRate, cutoff, q;
        float magnitudeAtCutoff; // a property the response promises at the designed cutoff
    };
    const Case cases[] = {
        {"lowpass2", 48000, 1000, 0.707106769f, 0.70710678f}, // Butterworth: -3 dB at the cutoff
        {"lowpass2", 44100, 5, 0.707106769f, 0.70710678f},    // designed at the 10 Hz floor
        {"lowpass2", 48000, 24000, 2, 2},                     // designed at 0.49 fs
        {"lowpass4", 48000, 1000, 1, 1},
        {"lowpass4", 48000, 2000, 4, 4},   // each section takes Q 2
        {"lowpass4", 96000, 500, 40000, 10000}, // sqrt(Q) = 200 is held at 100 in each section
        {"bandpass2", 48000, 1000, 4, 4},
        {"bandpass2", 48000, 10, 0.5f, 0.5f},
        {"bandpass2", 48000, 3000, 150, 100}, // Q above 100 designs as Q 100
        {"bandpass4", 48000, 3000, 4, 16},    // both sections take Q unchanged
        {"bandpass4", 32000, 16000, 1, 1},
        {"notch2", 48000, 1000, 1, 0},
        {"notch2", 48000, 30000, 0.7f, 0},
        {"notch4", 44100, 5000, 2, 0},
        {"highpass2", 48000, 1000, 0.707106769f, 0.70710678f},
        {"highpass2", 48000, 9, 1, 1},
        {"highpass4", 48000, 800, 4, 4},
        {"highpass4", 48000, 30000, 0.5f, 0.5f},
    };
    std::vector<qel::test::KernelRequest> requests;
    for (const Case& c : cases) {
        // The design cutoff is clamped to [10 Hz, 0.49·fs]. For example, 24000 Hz at 48 kHz
        // designs at 23520, and 5 Hz designs at 10.
        const double designed = c.cutoff < 10 ? 10.0 : std::min(0.49 * c.sampleRate, double(c.cutoff));
        qel::test::KernelRequest request;
        // hz[0] is DC and hz[1] is the design cutoff. Multiples at or above Nyquist are dropped:
        // at 23520 Hz the 1.04 multiple, 24460.8, exceeds 24000. 0.45·fs is always added as a high
        // probe.
        request.hz = {0.0, designed};
        for (double r : {0.3, 0.8, 0.97, 1.04, 1.5, 3.0})
            if (designed * r < 0.5 * c.sampleRate)
                request.hz.push_back(designed * r);
        request.hz.push_back(0.45 * c.sampleRate);
        std::ostringstream arguments;
        // Nine significant digits round-trip any float, so values such as 0.707106769 reach the
        // script exactly as the kernel sees them.
        arguments.precision(9);
        arguments << "svf " << c.kind << ' ' << c.sampleRate << ' ' << c.cutoff << ' ' << c.q;
        request.arguments = arguments.str();
        requests.push_back(request);
    }
    // All references are fetched in one run and indexed in request order, which is why ci
    // addresses cases, requests and references together.
    const auto references = qel::test::runKernelReferences(requests);

    for (size_t ci = 0; ci < std::size(cases); ++ci) {
        const Case& c = cases[ci];
        const auto& reference = references[ci];
        const std::string& what = requests[ci].arguments;
        auto kernel = preparedKernel(c.kind, c.sampleRate, c.cutoff, c.q);
        const auto ir = qel::test::impulseResponse(*kernel, 1 << 17);
        // Starting at 1 makes the tolerance at least 2e-4 absolute, and it grows with resonant
        // peaks such as the Q 100 bandpass.
        double largest = 1.0;
        for (const auto& h : reference.response)
            largest = std::max(largest, std::abs(h));
        for (size_t i = 0; i < reference.hz.size(); ++i) {
            const auto h = qel::test::responseAt(ir, reference.hz[i], c.sampleRate);
            EXPECT_LT(std::abs(h - reference.response[i]), 2e-4 * largest)
                << what << " at " << reference.hz[i] << " Hz: " << h << " against " << reference.response[i];
        }
        // hz[1] is the designed cutoff.
        EXPECT_NEAR(std::abs(qel::test::responseAt(ir, requests[ci].hz[1], c.sampleRate)), c.magnitudeAtCutoff,
                    2e-3 * std::max(1.0f, c.magnitudeAtCutoff))
            << what;
    }
}

TEST(SvfKernels, ALongCallEqualsSingleStepsAndAnEmptyCallOnlyRedesigns)
{
    std::vector<float> input(13);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = std::sin(1.3f * static_cast<float>(i)) + (i == 0 ? 1.0f : 0.0f);
    for (const char* kind : kAllKinds) {
        auto whole = preparedKernel(kind, 48000, 3000, 3);
        auto single = preparedKernel(kind, 48000, 3000, 3);
        whole->input = input.data();
        whole->process(13);
        for (size_t i = 0; i < input.size(); ++i) {
            // Moving the input pointer one sample per call checks that state and control smoothing
            // carry over between calls exactly as within one long call.
            single->input = input.data() + i;
            single->process(1);
            EXPECT_NEAR(single->output[0], whole->output[i], 1e-6f * std::max(1.0f, std::fabs(whole->output[i])))
                << kind << " sample " << i;
        }

        // A call of no samples performs the pending redesign and leaves the states alone.
        const float s1 = whole->stage1.s1, s2 = whole->stage1.s2, t1 = whole->stage2.s1;
        const float before = whole->stage1.a12;
        whole->cutoff.setTarget(6000.0f);
        EXPECT_TRUE(whole->needsUpdate()) << kind;
        whole->process(0);
        EXPECT_FALSE(whole->needsUpdate()) << kind;
        EXPECT_NE(whole->stage1.a12, before) << kind;
        EXPECT_EQ(whole->stage1.s1, s1) << kind;
        EXPECT_EQ(whole->stage1.s2, s2) << kind;
        EXPECT_EQ(whole->stage2.s1, t1) << kind;
    }
}

// Coefficients of a kernel designed at one cutoff and Q, as one comparable list.
std::vector<float> coefficients(const SvfKernel& k)
{
    const SvfStage& s = k.stage1;
    return {s.a11, s.a12, s.a21, s.a22, s.b1, s.b2, s.o1, s.o2, s.o0, k.damping, k.normaliser};
}

TEST(SvfKernels, PrepareSetsControlsAndDesignsAtTheLimits)
{
    auto kernel = makeKernel("notch4");
    // A non-zero state set before prepare shows whether prepare touches the states.
    kernel->stage1.s1 = 0.25f;
    kernel->prepare(44100.0f);
    EXPECT_STREQ(kernel->inputName, "kAudioInput");
    EXPECT_STREQ(kernel->outputName, "kAudioOutput");
    struct Expected {
        const SmoothedControl& control;
        const char* name;
        float minimum, maximum, value;
    };
    // The cutoff maximum of 22050 is half of the 44.1 kHz rate passed to prepare.
    const Expected controls[] = {
        {kernel->cutoff, "kCutoff", 0.01f, 22050.0f, 1000.0f},
        {kernel->q, "kQ", 0.00001f, std::numeric_limits<float>::max(), 0.707106769f},
        {kernel->gain, "kGain", 0.0f, std::numeric_limits<float>::max(), 1.0f},
    };
    for (const Expected& e : controls) {
        EXPECT_STREQ(e.control.name, e.name);
        EXPECT_EQ(e.control.min, e.minimum) << e.name;
        EXPECT_EQ(e.control.max, e.maximum) << e.name;
        EXPECT_EQ(e.control.current, e.value) << e.name;
        EXPECT_EQ(e.control.dirty, 0) << e.name;
    }
    EXPECT_FALSE(kernel->needsUpdate());
    EXPECT_EQ(kernel->stage1.s1, 0.25f); // preparing designs, it does not clear
    // The comparison kernel sets its targets to the same defaults without processing, so equality
    // shows that prepare alone designs at 1000 Hz and Q 0.707106769.
    EXPECT_EQ(coefficients(*kernel), coefficients(*preparedKernel("notch4", 44100.0f, 1000.0f, 0.707106769f)));

    // Below 10 Hz the design is that of 10 Hz; above 0.49 fs that of 0.49 fs; Q above 100 that of 100.
    struct Same {
        float cutoff, q, sameCutoff, sameQ;
    };
    // 23520 is 0.49·48000. Each pair must give identical coefficients once process(0) has applied
    // the pending targets.
    for (const Same& s : {Same{5, 1, 10, 1}, Same{0.01f, 2, 10, 2}, Same{24000, 1, 23520, 1}, Same{1000, 300, 1000, 100}})
        for (const char* kind : {"lowpass2", "bandpass2", "notch2", "highpass2"}) {
            auto a = preparedKernel(kind, 48000, s.cutoff, s.q);
            auto b = preparedKernel(kind, 48000, s.sameCutoff, s.sameQ);
            a->process(0);
            b->process(0);
            EXPECT_EQ(coefficients(*a), coefficients(*b)) << kind << " at " << s.cutoff << " Hz, Q " << s.q;
        }
}

TEST(SvfKernels, FourPoleKernelsCopyTheSectionAndClearStatesOnRequest)
{
    auto kernel = preparedKernel("lowpass4", 48000, 2000, 4);
    std::vector<float> input(40, 0.5f);
    kernel->input = input.data();
    kernel->process(40);
    // 0.5 is the reciprocal of the per-section Q of 2.
    EXPECT_EQ(kernel->damping, 0.5f); // sqrt(4) = 2 per section
    const SvfStage& a = kernel->stage1;
    const SvfStage& b = kernel->stage2;
    EXPECT_EQ((std::vector<float>{a.a11, a.a12, a.a21, a.a22, a.b1, a.b2, a.o1, a.o2, a.o0}),
              (std::vector<float>{b.a11, b.a12, b.a21, b.a22, b.b1, b.b2, b.o1, b.o2, b.o0}));
    // Forty samples of 0.5 leave the second section's state non-zero, so clearState has something
    // to clear.
    EXPECT_NE(b.s1, 0.0f);
    kernel->clearState();
    EXPECT_EQ((std::vector<float>{a.s1, a.s2, b.s1, b.s2}), (std::vector<float>(4, 0.0f)));
}

TEST(KernelSubBlocks, BlocksAreCutIntoMillisecondPieces)
{
    struct Case {
        float sampleRate;
        int block, count, length;
    };
    // The expected values follow count = ceil(block/p), with p = floor(rate/1000) but at least 1,
    // and length = ceil(block/count) + 1. At 44.1 kHz, p = 44 gives 12 pieces and length
    // ceil(512/12) + 1 = 44. A block of 0 gives no pieces.
    const Case cases[] = {
        {44100, 512, 12, 44},  // eleven of 44 and one of 28
        {48000, 512, 11, 48},  // ten of 48 and one of 32
        {8000, 512, 64, 9},    // p = 8: the last pieces run empty
        {1000000, 512, 1, 513}, // one piece of 513 covers the block: the kernels' buffer size
        {500, 512, 512, 2},    // below 1 kHz one sample per millisecond instead of none
        {0, 3, 3, 2},
        {48000, 0, 0, 0},
        {48000, 1, 1, 2},
    };
    for (const Case& c : cases) {
        const KernelSubBlocks plan = kernelSubBlocks(c.sampleRate, c.block);
        EXPECT_EQ(plan.count, c.count) << c.sampleRate << " Hz, " << c.block;
        EXPECT_EQ(plan.length, c.length) << c.sampleRate << " Hz, " << c.block;
        EXPECT_LE(plan.length, kKernelBufferSize);
        // The widened product guarantees the pieces cover the whole block, while each piece still
        // fits the kernels' buffer.
        EXPECT_GE(static_cast<long>(plan.count) * plan.length, c.block);
    }
}

} // namespace
