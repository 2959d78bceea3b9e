/*
 * Exercises the wave-guide building blocks directly on hand-built t_resonator networks. The blocks
 * are circular cell lists holding each tube's travelling waves, the truncated delay in samples,
 * cylinders and chimneys, closed and open ends, two-port, general and tone-hole junctions, and
 * pressure and injection inputs. The tests also cover the refusal of unusable elements and the
 * resonances of a whole network. Each test fills in names, ends and geometry and calls the
 * matching create or init function after the cylinders it names exist. It then writes arriving
 * waves into incoming cells and reads outgoing cells after one step, leaving frequency-domain
 * checks to the reference Python script.
 */
#include "modules/wave_guide/wave_guide_elements.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace qel;

constexpr double kPi = 3.14159265358979323846;

// Sets only the name and geometry; create_cylinder or create_chimney reads them afterwards.
void setTube(t_cylinder& c, const std::string& name, float radiusLeft, float radiusRight, float length)
{
    c.name = name;
    c.radius_left = radiusLeft;
    c.radius_right = radiusRight;
    c.length = length;
}

// Orientation 0 joins a tube by its right end and 1 by its left, as the junction tests below show
// through node_right and node_left.
t_branch branch(const std::string& name, int32_t orientation)
{
    t_branch b;
    b.name = name;
    b.orientation = orientation;
    return b;
}

// One tube section with a pressure input at its left end, a closed or open right end and the
// wave that end sends back as the output: the smallest network that rings.
void buildEndedTube(t_resonator& net, float fs, float radius, float length, bool closed, float damping)
{
    net.fs = fs;
    net.damping_coef = damping;
    net.cylinders.resize(1);
    net.terminations.resize(1);
    net.inputs.resize(1);
    net.outputs.resize(1);
    setTube(net.cylinders[0], "init1", radius, radius, length);
    // The cylinder is created first because the end, input and output below find their cells
    // through its name.
    ASSERT_TRUE(create_cylinder(&net, &net.cylinders[0]));
    net.terminations[0].name = "init1";
    net.terminations[0].end = kRightEnd;
    ASSERT_TRUE(closed ? init_closed_end(&net.terminations[0], &net) : init_open_end(&net.terminations[0], &net));
    net.inputs[0].name = "init1";
    net.inputs[0].end = kLeftEnd;
    net.inputs[0].kind = kPressureInput;
    ASSERT_TRUE(init_input(&net.inputs[0], &net));
    net.outputs[0].name = "init1";
    net.outputs[0].end = kRightEnd;
    net.outputs[0].step = output_step_single;
    ASSERT_TRUE(init_output(&net.outputs[0], &net));
}

// Steps the network one sample at a time with a unit impulse at sample 0, collecting the single
// output.
std::vector<float> impulseResponse(t_resonator& net, int samples)
{
    std::vector<float> out(static_cast<size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        const float x = i == 0 ? 1.0f : 0.0f;
        step_network(&net, &x, &out[static_cast<size_t>(i)]);
    }
    return out;
}

// Runs the reference script through the system Python; a non-zero exit fails the calling test.
std::string runReference(const std::string& arguments)
{
    const auto run = qel::test::runCommand(std::string(qel::test::systemPython()) + " " + KORVEX_TEST_DIR +
                                           "/wave_guide_reference.py " + arguments);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.output;
}

TEST(WaveGuideRing, CellsAreLinkedInACircleWithTheirNamedCursors)
{
    for (int32_t n : {1, 2, 5, 78}) {
        auto ring = create_chained_list_float(n);
        ASSERT_TRUE(ring) << n;
        EXPECT_EQ(ring->n, n);
        t_cell_float* cells = ring->cells.get();
        // The cursors wrap around the ring: first is cell 0, last is n - 1, middle is n / 2 and
        // before_middle is the one before it. For n = 5 the last two are cells 2 and 1; for n = 1
        // every cursor is cell 0.
        EXPECT_EQ(ring->first, &cells[0]);
        EXPECT_EQ(ring->last, &cells[n - 1]);
        EXPECT_EQ(ring->middle, &cells[n / 2]);
        EXPECT_EQ(ring->before_middle, &cells[(n / 2 + n - 1) % n]);
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(cells[i].value, 0.0f);
            EXPECT_EQ(cells[i].next, &cells[(i + 1) % n]) << n << " " << i;
            EXPECT_EQ(cells[i].previous, &cells[(i + n - 1) % n]) << n << " " << i;
        }
        // A value set after creation must be zeroed by clear.
        cells[n - 1].value = 3.0f;
        clear_chained_list_float(*ring);
        EXPECT_EQ(cells[n - 1].value, 0.0f);
    }
    // A size of 0 or below makes no ring.
    EXPECT_FALSE(create_chained_list_float(0));
    EXPECT_FALSE(create_chained_list_float(-4));
}

TEST(WaveGuideRing, DelayInSamplesIsTruncatedAndRefusesUnusableLengthsAndRates)
{
    struct Case {
        float length, fs;
        int32_t expected;
    } cases[] = {
        {0.3f, 44100.0f, 38},       {0.3f, 48000.0f, 41},   {1.0f, 96000.0f, 279}, {0.0f, 44100.0f, 0},
        {0.007f, 44100.0f, 0},      {-0.01f, 44100.0f, -1}, {NAN, 44100.0f, -1},   {INFINITY, 44100.0f, -1},
        {1e9f, 44100.0f, -1},       {0.3f, 0.0f, -1},       {0.3f, -44100.0f, -1}, {0.3f, NAN, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wave_guide_delay_samples(c.length, c.fs), c.expected) << c.length << " " << c.fs;
}

TEST(WaveGuideCylinder, RingSizeAdmittanceAndDelayEachWay)
{
    struct Case {
        float length, fs, radius;
        int32_t cells, delay;
    } cases[] = {
        {0.3f, 44100.0f, 0.02f, 78, 38},
        {0.5f, 48000.0f, 0.01f, 2 * 69 + 2, 69},
        {0.05f, 22050.0f, 0.03f, 2 * 3 + 2, 3},
    };
    for (const auto& c : cases) {
        t_resonator net;
        buildEndedTube(net, c.fs, c.radius, c.length, true, 1.0f);
        const t_cylinder& tube = net.cylinders[0];
        EXPECT_EQ(tube.ring->n, c.cells);
        EXPECT_EQ(tube.step, cylinder_step);
        // The admittance is the cross-section area pi r^2 divided by 412.24802, and the right end
        // copies the left.
        EXPECT_FLOAT_EQ(tube.admittance_left, static_cast<float>(kPi * c.radius * c.radius / 412.24802));
        EXPECT_EQ(tube.admittance_right, tube.admittance_left);

        // The impulse crosses once (reflected by the closed end: 0.99), comes back to the input,
        // which sends back its negative, and crosses again.
        const std::vector<float> out = impulseResponse(net, 3 * c.delay + 2);
        // Damping 1 adds no loss, so the second pass is -0.99 * 0.99 = -0.9801, landing at 3 *
        // delay.
        for (int i = 0; i < static_cast<int>(out.size()); ++i) {
            const float expected = i == c.delay ? 0.99f : i == 3 * c.delay ? -0.9801f : 0.0f;
            EXPECT_NEAR(out[static_cast<size_t>(i)], expected, 1e-6f) << "length " << c.length << " sample " << i;
        }
    }
    // Shorter than one sample: two cells (no delay); a chimney that short gets four per ring.
    t_resonator net;
    net.fs = 44100.0f;
    net.cylinders.resize(2);
    setTube(net.cylinders[0], "short", 0.01f, 0.01f, 0.005f);
    setTube(net.cylinders[1], "hole", 0.003f, 0.003f, 0.005f);
    ASSERT_TRUE(create_cylinder(&net, &net.cylinders[0]));
    ASSERT_TRUE(create_chimney(&net, &net.cylinders[1]));
    // 0.005 m at 44100 Hz is under one sample. The cylinder gets a 2-cell ring, while the chimney
    // has no main ring and steps nothing itself, its waves living in two 4-cell rings.
    EXPECT_EQ(net.cylinders[0].ring->n, 2);
    EXPECT_EQ(net.cylinders[1].kind, kChimney);
    EXPECT_EQ(net.cylinders[1].step, empty_step);
    EXPECT_FALSE(net.cylinders[1].ring);
    EXPECT_EQ(net.cylinders[1].chimney_ring1->n, 4);
    EXPECT_EQ(net.cylinders[1].chimney_ring2->n, 4);
}

TEST(WaveGuideCylinder, DampingScalesTheWaveArrivingAtTheLeftEndOncePerRoundTrip)
{
    // 0.3 m at 44100 Hz: 38 samples each way. The second pass carries -0.99 * 0.99 * damping;
    // at damping 0 the left end absorbs everything and there is no resonance.
    struct Case {
        float damping, second;
    } cases[] = {{0.0f, 0.0f}, {0.5f, -0.49005f}, {0.8f, -0.78408f}, {1.0f, -0.9801f}};
    for (const auto& c : cases) {
        t_resonator net;
        buildEndedTube(net, 44100.0f, 0.02f, 0.3f, true, c.damping);
        const std::vector<float> out = impulseResponse(net, 2000);
        for (int i = 0; i < 2000; ++i) {
            float expected = 0.0f;
            // Pass m lands at 38 + 76 m, and only the first two passes are pinned. Damping 0.5
            // gives -0.49005 at sample 114, and every sample off that 76-sample grid must be 0.
            if (i == 38)
                expected = 0.99f;
            else if (i == 114)
                expected = c.second;
            else if (c.damping == 0.0f || (i - 38) % 76 != 0)
                expected = 0.0f;
            else
                continue; // later passes keep ringing while damping is not 0
            EXPECT_NEAR(out[static_cast<size_t>(i)], expected, 1e-6f) << "damping " << c.damping << " sample " << i;
        }
    }
}

TEST(WaveGuideEnds, OpenEndMatchesTheBilinearTransformOfTheRadiationReflectance)
{
    struct Case {
        float radius, fs;
    } cases[] = {{0.02f, 44100.0f}, {0.005f, 48000.0f}, {0.1f, 96000.0f}, {0.0034f, 22050.0f}};
    for (const auto& c : cases) {
        t_resonator net;
        net.fs = c.fs;
        net.cylinders.resize(1);
        net.terminations.resize(2);
        // The pipe narrows to the left, so the open right end has the full radius, the one handed
        // to the reference script.
        setTube(net.cylinders[0], "pipe", 0.5f * c.radius, c.radius, 0.2f);
        ASSERT_TRUE(create_cylinder(&net, &net.cylinders[0]));
        // One end gets the impulse, a twin gets silence: their difference is the linear response
        // without the tiny anti-denormal offset.
        for (t_termination& end : net.terminations) {
            end.name = "pipe";
            end.end = kRightEnd;
            ASSERT_TRUE(init_open_end(&end, &net));
            EXPECT_EQ(end.step, open_end_step);
            EXPECT_EQ(end.kind, kOpenEnd);
        }
        // The silent twin is a copy moved onto two private cells whose previous links loop to
        // themselves, so it keeps using them and leaves the pipe's ring to the first end.
        t_termination silent = net.terminations[1];
        t_cell_float silentCells[2] = {{0.0f, nullptr, nullptr}, {0.0f, nullptr, nullptr}};
        silentCells[0].previous = &silentCells[0];
        silentCells[1].previous = &silentCells[1];
        silent.incoming = &silentCells[0];
        silent.outgoing = &silentCells[1];

        const int n = 8192;
        std::vector<double> h(n);
        t_termination& end = net.terminations[0];
        for (int i = 0; i < n; ++i) {
            end.incoming->value = i == 0 ? 1.0f : 0.0f;
            // The cell is taken before stepping, as everywhere in these tests, so the value read
            // is the one this step wrote.
            t_cell_float* sent = end.outgoing;
            end.step(&end);
            silent.step(&silent);
            h[static_cast<size_t>(i)] = static_cast<double>(sent->value) - static_cast<double>(silentCells[1].value);
        }

        // Frequencies run from DC to 0.49 fs; at 22050 Hz the last two are 6615 and 10804.5 Hz.
        const double freqs[] = {0.0, 50.0, 440.0, 1000.0, 3000.0, 8000.0, 0.3 * c.fs, 0.49 * c.fs};
        std::ostringstream args;
        args << "open_end " << c.radius << " 343.54 " << c.fs;
        for (double f : freqs)
            args << " " << f;
        std::istringstream reference(runReference(args.str()));
        for (double f : freqs) {
            double re = 0.0, im = 0.0;
            ASSERT_TRUE(reference >> re >> im);
            std::complex<double> ours = 0.0;
            // A direct DFT of the 8192-sample response at each frequency, compared with the
            // script's complex reflectance to within 2e-5 in each part.
            for (int i = 0; i < n; ++i)
                ours += h[static_cast<size_t>(i)] * std::polar(1.0, -2.0 * kPi * f * i / c.fs);
            EXPECT_NEAR(ours.real(), re, 2e-5) << "radius " << c.radius << " fs " << c.fs << " f " << f;
            EXPECT_NEAR(ours.imag(), im, 2e-5) << "radius " << c.radius << " fs " << c.fs << " f " << f;
        }
    }
}

TEST(WaveGuideEnds, OpenEndSettlesAtTheNegativeOfAConstantWave)
{
    struct Case {
        float x, settled, tolerance;
    } cases[] = {{1.0f, -1.0f, 2e-6f}, {-0.5f, 0.5f, 2e-6f}, {0.25f, -0.25f, 2e-6f}, {0.0f, -5e-8f, 1e-10f}};
    for (const auto& c : cases) {
        t_resonator net;
        net.fs = 44100.0f;
        net.cylinders.resize(1);
        net.terminations.resize(1);
        setTube(net.cylinders[0], "pipe", 0.02f, 0.02f, 0.1f);
        ASSERT_TRUE(create_cylinder(&net, &net.cylinders[0]));
        t_termination& end = net.terminations[0];
        end.name = "pipe";
        end.end = kLeftEnd;
        ASSERT_TRUE(init_open_end(&end, &net));
        float y = 0.0f;
        // 5000 steps are enough for the open end's filter to settle.
        for (int i = 0; i < 5000; ++i) {
            end.incoming->value = c.x;
            t_cell_float* sent = end.outgoing;
            end.step(&end);
            y = sent->value;
        }
        EXPECT_NEAR(y, c.settled, c.tolerance) << c.x;
    }
}

TEST(WaveGuideEnds, ClosedEndReturnsNinetyNinePercentWithItsSign)
{
    const struct {
        float in, out;
    } cases[] = {{1.0f, 0.99f}, {-2.0f, -1.98f}, {0.5f, 0.495f}, {-1e-3f, -0.00099f}, {0.0f, 0.0f}, {300.0f, 297.0f}};
    for (int32_t side : {kLeftEnd, kRightEnd}) {
        t_resonator net;
        net.fs = 44100.0f;
        net.cylinders.resize(1);
        net.terminations.resize(1);
        setTube(net.cylinders[0], "pipe", 0.02f, 0.01f, 0.1f);
        ASSERT_TRUE(create_cylinder(&net, &net.cylinders[0]));
        t_termination& end = net.terminations[0];
        end.name = "pipe";
        end.end = side;
        ASSERT_TRUE(init_closed_end(&end, &net));
        EXPECT_EQ(end.kind, kClosedEnd);
        // A left end reads the last cell and writes the first, while a right end reads
        // before_middle and writes middle.
        EXPECT_EQ(end.incoming, side == kLeftEnd ? net.cylinders[0].ring->last : net.cylinders[0].ring->before_middle);
        EXPECT_EQ(end.outgoing, side == kLeftEnd ? net.cylinders[0].ring->first : net.cylinders[0].ring->middle);
        for (const auto& c : cases) {
            end.incoming->value = c.in;
            t_cell_float* sent = end.outgoing;
            end.step(&end);
            EXPECT_FLOAT_EQ(sent->value, c.out) << c.in;
        }
    }
}

// Two tubes joined at one node; returns the node, created.
struct Joined {
    t_resonator net;
    // Tube a narrows to radiusLeft at its right end and b starts at radiusRight, so the node sees
    // those two radii; a joins by its right end and b by its left.
    void build(float radiusLeft, float radiusRight)
    {
        net.fs = 44100.0f;
        net.cylinders.resize(2);
        net.nodes.resize(1);
        setTube(net.cylinders[0], "a", radiusLeft * 1.5f, radiusLeft, 0.1f);
        setTube(net.cylinders[1], "b", radiusRight, radiusRight * 0.5f, 0.2f);
        ASSERT_TRUE(create_cylinder(&net, &net.cylinders[0]));
        ASSERT_TRUE(create_cylinder(&net, &net.cylinders[1]));
        t_node& node = net.nodes[0];
        node.branches = {branch("a", 0), branch("b", 1)};
        node.count_orientation0 = 1;
        node.count_orientation1 = 1;
        ASSERT_TRUE(create_node(&net, &node));
    }
    // One step with the given arriving waves; gives the waves sent back (left, right).
    std::pair<float, float> scatter(float inLeft, float inRight)
    {
        t_node& node = net.nodes[0];
        node.left_incoming->value = inLeft;
        node.right_incoming->value = inRight;
        // Outgoing cells are taken before the step, which fills them.
        t_cell_float* outLeft = node.left_outgoing;
        t_cell_float* outRight = node.right_outgoing;
        node.step(&node);
        return {outLeft->value, outRight->value};
    }
};

TEST(WaveGuideJunctions, TwoPortReflectsTheAreaContrastAndPassesEqualRadiiUnchanged)
{
    const struct {
        float r1, r2;
    } cases[] = {{0.02f, 0.02f}, {0.02f, 0.01f}, {0.01f, 0.03f}, {0.0034f, 0.0085f}};
    for (const auto& c : cases) {
        Joined j;
        j.build(c.r1, c.r2);
        const t_node& node = j.net.nodes[0];
        ASSERT_EQ(node.type, kTwoPortJunction);
        EXPECT_EQ(node.step, two_port_step);
        EXPECT_TRUE(node.name.empty());
        // The node sits at the right end of "a" and at the left end of "b".
        EXPECT_EQ(j.net.cylinders[0].node_right, &node);
        EXPECT_EQ(j.net.cylinders[1].node_left, &node);
        EXPECT_EQ(j.net.cylinders[0].node_left, nullptr);

        // pi cancels in the ratio, so 0.02 against 0.01 gives (4 - 1) / (4 + 1) = 0.6. A unit wave
        // from the left sends 0.6 back and 1.6 on; one from the right sends 0.4 on and -0.6 back.
        const double a1 = double(c.r1) * c.r1, a2 = double(c.r2) * c.r2;
        const double r = (a1 - a2) / (a1 + a2);
        EXPECT_NEAR(node.scattering, r, 1e-6);
        const auto fromLeft = j.scatter(1.0f, 0.0f);
        EXPECT_NEAR(fromLeft.first, r, 1e-6);
        EXPECT_NEAR(fromLeft.second, 1.0 + r, 1e-6);
        const auto fromRight = j.scatter(0.0f, 1.0f);
        EXPECT_NEAR(fromRight.first, 1.0 - r, 1e-6);
        EXPECT_NEAR(fromRight.second, -r, 1e-6);
        if (c.r1 == c.r2) {
            EXPECT_EQ(node.scattering, 0.0f);
            // Equal radii swap the two waves exactly, bit for bit, even at 1e-20.
            for (float w : {0.37f, -1.25f, 1e-20f}) {
                const auto passed = j.scatter(w, -2.0f * w);
                EXPECT_EQ(passed.first, -2.0f * w);
                EXPECT_EQ(passed.second, w);
            }
        }
    }
}

TEST(WaveGuideJunctions, GeneralJunctionKeepsOnePressureAndConservesFlow)
{
    const struct {
        float radii[4];
        int32_t orientations[4];
        int count;
    } cases[] = {
        {{0.02f, 0.01f, 0.015f, 0}, {0, 1, 1, 0}, 3},
        {{0.01f, 0.01f, 0.01f, 0.01f}, {0, 0, 1, 1}, 4},
        {{0.03f, 0.005f, 0.01f, 0}, {1, 1, 1, 0}, 3},
        {{0.02f, 0, 0, 0}, {0, 0, 0, 0}, 1},
    };
    // The three-branch cases leave the fourth value unused, and the single-branch case uses only
    // the first.
    const float arriving[4] = {1.0f, -0.3f, 0.55f, 0.2f};
    for (const auto& c : cases) {
        t_resonator net;
        net.fs = 44100.0f;
        net.cylinders.resize(static_cast<size_t>(c.count));
        net.nodes.resize(1);
        t_node& node = net.nodes[0];
        for (int i = 0; i < c.count; ++i) {
            const std::string name = "t" + std::to_string(i);
            setTube(net.cylinders[static_cast<size_t>(i)], name, c.radii[i], c.radii[i], 0.1f);
            ASSERT_TRUE(create_cylinder(&net, &net.cylinders[static_cast<size_t>(i)]));
            node.branches.push_back(branch(name, c.orientations[i]));
            (c.orientations[i] == 1 ? node.count_orientation1 : node.count_orientation0) += 1;
        }
        ASSERT_TRUE(create_node(&net, &node));
        ASSERT_EQ(node.type, kGeneralJunction);
        EXPECT_EQ(node.step, node_step);

        std::vector<t_cell_float*> sent;
        for (int i = 0; i < c.count; ++i) {
            node.branches[static_cast<size_t>(i)].incoming->value = arriving[i];
            sent.push_back(node.branches[static_cast<size_t>(i)].outgoing);
        }
        node.step(&node);
        // The junction pressure is 2 sum(y a) / sum(y), with y the squared radius. Four equal
        // branches carrying 1, -0.3, 0.55 and 0.2 give 0.725, so branch 0 sends back -0.275. A
        // single branch gets p = 2a and sends its own wave straight back.
        double pressure = 0.0, sumY = 0.0, flow = 0.0;
        for (int i = 0; i < c.count; ++i) {
            const double y = double(c.radii[i]) * c.radii[i];
            sumY += y;
            pressure += 2.0 * y * arriving[i];
        }
        pressure /= sumY;
        for (int i = 0; i < c.count; ++i) {
            // The same pressure in every branch, and what flows in flows out.
            EXPECT_NEAR(arriving[i] + sent[static_cast<size_t>(i)]->value, pressure, 1e-6) << c.count << " " << i;
            flow += double(c.radii[i]) * c.radii[i] * (arriving[i] - sent[static_cast<size_t>(i)]->value);
        }
        EXPECT_NEAR(flow / sumY, 0.0, 1e-6);
    }
}

TEST(WaveGuideInputs, InputsForceThePressureOrInjectIntoTheJunctionAtTheirEnd)
{
    const float v = 0.8f;
    const float inLeft = 0.3f, inRight = -0.6f;
    const double r1 = 0.02, r2 = 0.01;
    const double a1 = r1 * r1, a2 = r2 * r2;
    const double reflection = (a1 - a2) / (a1 + a2);
    // Z of the input's end (the right end of "a": radius r1) times the sum of the branches'
    // admittances, which a tube section takes from its left radius at both ends (1.5 r1 for "a").
    const double zTimesSumY = (1.5 * r1 * 1.5 * r1 + a2) / a1;
    // Here zTimesSumY is (2.25 * 4e-4 + 1e-4) / 4e-4 = 2.5, so m = -0.8 / 2.5 = -0.32.
    const double m = -v / zTimesSumY;
    // A pressure input forces the junction to v, so each side sends v minus its arriving wave. An
    // injection input adds m to the ordinary two-port scattering, whose reflection is 0.6 for
    // these radii.
    const struct {
        int32_t kind;
        void (*expectedStep)(t_node*);
        double left, right;
    } cases[] = {
        {kPressureInput, two_port_step_pressure_input, v - inLeft, v - inRight},
        {kInjectionInput, two_port_step_injection_input, inRight + reflection * (inLeft - inRight) + m,
         inLeft + reflection * (inLeft - inRight) + m},
    };
    for (const auto& c : cases) {
        Joined j;
        j.build(float(r1), float(r2));
        j.net.inputs.resize(1);
        t_input& input = j.net.inputs[0];
        input.name = "a";
        input.end = kRightEnd;
        input.kind = c.kind;
        ASSERT_TRUE(init_input(&input, &j.net));
        // init_input finds the node at the input's end and switches that node's step, so
        // create_node has to run first.
        EXPECT_EQ(input.step, input_to_node_step);
        EXPECT_EQ(input.node, &j.net.nodes[0]);
        EXPECT_EQ(j.net.nodes[0].step, c.expectedStep);
        EXPECT_NEAR(input.impedance, 412.24802 / (kPi * r1 * r1), 1e-6 * input.impedance);
        // The input only stores v at the node; the waves change on the node's next step.
        input.step(&input, v);
        EXPECT_EQ(j.net.nodes[0].v, v);
        const auto out = j.scatter(inLeft, inRight);
        EXPECT_NEAR(out.first, c.left, 1e-6) << c.kind;
        EXPECT_NEAR(out.second, c.right, 1e-6) << c.kind;
    }

    // A three-branch junction: pressure forced to v, or v subtracted from every outgoing wave.
    for (int32_t kind : {kPressureInput, kInjectionInput}) {
        t_resonator net;
        net.fs = 44100.0f;
        net.cylinders.resize(3);
        net.nodes.resize(1);
        net.inputs.resize(1);
        const float radii[3] = {0.02f, 0.01f, 0.015f};
        t_node& node = net.nodes[0];
        for (int i = 0; i < 3; ++i) {
            const std::string name = "t" + std::to_string(i);
            setTube(net.cylinders[static_cast<size_t>(i)], name, radii[i], radii[i], 0.1f);
            ASSERT_TRUE(create_cylinder(&net, &net.cylinders[static_cast<size_t>(i)]));
            node.branches.push_back(branch(name, i == 0 ? 0 : 1));
        }
        node.count_orientation0 = 1;
        node.count_orientation1 = 2;
        ASSERT_TRUE(create_node(&net, &node));
        t_input& input = net.inputs[0];
        input.name = "t1";
        input.end = kLeftEnd;
        input.kind = kind;
        ASSERT_TRUE(init_input(&input, &net));
        // With three branches the general junction's input variants are chosen.
        EXPECT_EQ(node.step, kind == kPressureInput ? node_step_pressure_input : node_step_injection_input);
        const float arriving[3] = {0.5f, -0.25f, 0.125f};
        double p = 0.0, sumY = 0.0;
        for (int i = 0; i < 3; ++i) {
            sumY += double(radii[i]) * radii[i];
            p += 2.0 * double(radii[i]) * radii[i] * arriving[i];
        }
        p /= sumY;
        std::vector<t_cell_float*> sent;
        for (int i = 0; i < 3; ++i) {
            node.branches[static_cast<size_t>(i)].incoming->value = arriving[i];
            sent.push_back(node.branches[static_cast<size_t>(i)].outgoing);
        }
        input.step(&input, v);
        node.step(&node);
        for (int i = 0; i < 3; ++i) {
            // When forced, each branch sends v minus its arriving wave; when injected, it sends
            // the free junction pressure p minus its arriving wave, minus v.
            const double expected = kind == kPressureInput ? v - arriving[i] : p - arriving[i] - v;
            EXPECT_NEAR(sent[static_cast<size_t>(i)]->value, expected, 1e-6) << kind << " " << i;
        }
    }

    // At a free end the pressure (arriving + sent) is forced to x.
    t_resonator net;
    buildEndedTube(net, 44100.0f, 0.02f, 0.3f, true, 1.0f);
    t_input& input = net.inputs[0];
    EXPECT_EQ(input.step, input_step);
    EXPECT_EQ(input.node, nullptr);
    input.incoming->value = 0.4f;
    t_cell_float* sent = input.outgoing;
    // 0.4 arrives and 1.5 is forced, so 1.1 goes out.
    input.step(&input, 1.5f);
    EXPECT_EQ(sent->value, 1.1f);
}

// Left tube, chimney and right tube meeting at a tone-hole junction.
struct ToneHole {
    t_resonator net;
    int32_t delay = 0; // of the chimney, each way
    void build(float chimneyLength, const char* chimneyName = "chimney_3")
    {
        net.fs = 44100.0f;
        net.cylinders.resize(3);
        net.nodes.resize(1);
        setTube(net.cylinders[0], "tube_3", 0.009f, 0.0085f, 0.02f);
        setTube(net.cylinders[1], chimneyName, 0.003f, 0.003f, chimneyLength);
        setTube(net.cylinders[2], "tube_4", 0.008f, 0.008f, 0.02f);
        ASSERT_TRUE(create_cylinder(&net, &net.cylinders[0]));
        ASSERT_TRUE(create_chimney(&net, &net.cylinders[1]));
        ASSERT_TRUE(create_cylinder(&net, &net.cylinders[2]));
        // Rings delay at least one sample each way, so a chimney under one sample counts as 1.
        delay = std::max(1, wave_guide_delay_samples(chimneyLength, net.fs));
        t_node& node = net.nodes[0];
        node.branches = {branch("tube_3", 0), branch(chimneyName, 1), branch("tube_4", 1)};
        node.count_orientation0 = 1;
        node.count_orientation1 = 2;
        ASSERT_TRUE(create_node(&net, &node));
    }
    // Moves all of the hole's area to the closed side and recomputes the coefficients; the tests
    // then expect the fractions swapped and the radiation filter zeroed.
    void close()
    {
        t_node& node = net.nodes[0];
        node.area_open = 0.0f;
        node.area_closed = node.area_total;
        update_chimney_coefficients(&node);
    }
    struct Sent {
        float left, right, open, closed;
    };
    // Returns what one step sends to the left tube, the right tube and the open and closed chimney
    // rings, each cell taken before the step.
    Sent step(float inLeft, float inRight)
    {
        t_node& node = net.nodes[0];
        node.left_incoming->value = inLeft;
        node.right_incoming->value = inRight;
        t_cell_float* l = node.left_outgoing;
        t_cell_float* r = node.right_outgoing;
        t_cell_float* o = node.ring1_outgoing;
        t_cell_float* c = node.ring2_outgoing;
        node.step(&node);
        return {l->value, r->value, o->value, c->value};
    }
};

TEST(WaveGuideJunctions, ChimneyJunctionSendsIntoTheOpenOrTheClosedHoleOnly)
{
    ToneHole hole;
    hole.build(0.008f);
    t_node& node = hole.net.nodes[0];
    ASSERT_EQ(node.type, kChimneyJunction);
    EXPECT_EQ(node.name, "chimney_3");
    EXPECT_EQ(node.step, chimney_junction_step);
    EXPECT_EQ(hole.net.cylinders[0].node_right, &node);
    EXPECT_EQ(hole.net.cylinders[1].node_left, &node);
    EXPECT_EQ(hole.net.cylinders[2].node_left, &node);

    // The junction areas come from tube_3's right radius 0.0085, tube_4's 0.008 and the hole's
    // 0.003; the scattering is 2 over their sum.
    const double aL = kPi * 0.0085 * 0.0085, aR = kPi * 0.008 * 0.008, t = kPi * 0.003 * 0.003;
    const double d = 2.0 / (aL + aR + t);
    EXPECT_NEAR(node.scattering, d, d * 1e-6);
    EXPECT_NEAR(node.area_total, t, t * 1e-6);
    EXPECT_EQ(node.fraction_open, 1.0f);
    EXPECT_EQ(node.fraction_closed, 0.0f);
    // Here k is about 2.597, giving b of about -0.565 and a of about 0.130 for the open hole's
    // first-order filter.
    const double k = (343.54 / 0.003) / 44100.0;
    EXPECT_NEAR(node.b, -k / (k + 2.0), 1e-6);
    EXPECT_NEAR(node.a, (k - 2.0) / (k + 2.0), 1e-6);

    // Hole open: the closed ring gets nothing, whatever arrives from it.
    node.ring2_incoming->value = 0.7f;
    ToneHole::Sent open = hole.step(1.0f, 0.25f);
    // The hole's own arriving wave stays out of p: the 0.7 on the closed ring counts for nothing
    // while the hole is open.
    double p = d * (aL * 1.0 + aR * 0.25);
    EXPECT_EQ(open.closed, 0.0f);
    EXPECT_NEAR(open.open, p, 1e-5);
    EXPECT_NEAR(open.left, p - 1.0, 1e-5);
    EXPECT_NEAR(open.right, p - 0.25, 1e-5);

    // Hole closed: the open ring gets nothing and its radiation filter stops.
    hole.close();
    EXPECT_EQ(node.fraction_open, 0.0f);
    EXPECT_EQ(node.fraction_closed, 1.0f);
    EXPECT_EQ(node.b, 0.0f);
    EXPECT_EQ(node.a, 0.0f);
    EXPECT_EQ(node.w_open, 0.0f);
    // Now the 0.7 arrives on the open ring and p is unchanged, so the open ring is left out while
    // closed.
    node.ring1_incoming->value = 0.7f;
    node.ring2_incoming->value = 0.0f;
    ToneHole::Sent closed = hole.step(1.0f, 0.25f);
    EXPECT_EQ(closed.open, 0.0f);
    EXPECT_NEAR(closed.closed, p, 1e-5);
}

TEST(WaveGuideJunctions, ChimneyRingsDelayEachWayAndEndOpenOrClosed)
{
    // A hole shorter than one sample still delays by one sample each way.
    const struct {
        float length;
        bool closed;
    } cases[] = {{0.001f, false}, {0.001f, true}, {0.05f, false}, {0.05f, true}};
    for (const auto& c : cases) {
        ToneHole hole;
        // 0.001 m truncates to 0 samples and is lifted to 1, while 0.05 m is 6 samples each way.
        hole.build(c.length);
        if (c.closed)
            hole.close();
        t_node& node = hole.net.nodes[0];
        const float b = node.b;
        float sentIntoHole = 0.0f;
        std::vector<float> back;
        for (int i = 0; i < 4 * hole.delay + 4; ++i) {
            // The wave coming back from the hole is read before each step, so back[i] is what
            // arrives for step i.
            back.push_back(c.closed ? node.ring2_incoming->value : node.ring1_incoming->value);
            const ToneHole::Sent s = hole.step(i == 0 ? 1.0f : 0.0f, 0.0f);
            if (i == 0)
                sentIntoHole = c.closed ? s.closed : s.open;
        }
        ASSERT_NE(sentIntoHole, 0.0f);
        // Nothing returns before the round trip of 2 * delay steps, and the first return is
        // compared below.
        const int round = 2 * hole.delay;
        for (int i = 0; i < round; ++i)
            EXPECT_EQ(back[static_cast<size_t>(i)], 0.0f) << c.length << " " << i;
        // The far end sent back 0.99 of it (closed) or its radiation filter's first output.
        EXPECT_FLOAT_EQ(back[static_cast<size_t>(round)], c.closed ? sentIntoHole * 0.99f : sentIntoHole * b)
            << c.length << " closed " << c.closed;
    }
}

TEST(WaveGuideBuilding, UnusableElementsAreRefusedAndStayInert)
{
    t_resonator net;
    net.fs = 44100.0f;
    net.cylinders.resize(9);
    // Only the ordinary cylinder at 0 and the chimney at 8, whose right radius is 0, are accepted.
    // Zero, negative or NaN radii, NaN, negative or huge lengths, and a chimney with no left
    // radius are refused.
    const struct {
        float radiusLeft, radiusRight, length;
        bool chimney, accepted;
    } cylinders[] = {
        {0.02f, 0.02f, 0.3f, false, true},   {0.0f, 0.02f, 0.3f, false, false}, {0.02f, -0.1f, 0.3f, false, false},
        {NAN, 0.02f, 0.3f, false, false},    {0.02f, 0.02f, NAN, false, false}, {0.02f, 0.02f, -1.0f, false, false},
        {0.02f, 0.02f, 1e9f, false, false},  {0.0f, 0.0f, 0.01f, true, false},  {0.003f, 0.0f, 0.01f, true, true},
    };
    for (size_t i = 0; i < net.cylinders.size(); ++i) {
        const auto& c = cylinders[i];
        t_cylinder& cylinder = net.cylinders[i];
        setTube(cylinder, "c" + std::to_string(i), c.radiusLeft, c.radiusRight, c.length);
        const bool made = c.chimney ? create_chimney(&net, &cylinder) : create_cylinder(&net, &cylinder);
        EXPECT_EQ(made, c.accepted) << i;
        if (!made) {
            EXPECT_EQ(cylinder.step, empty_step) << i;
        }
    }
    // A rate of 0 refuses even a valid cylinder.
    t_resonator noRate;
    noRate.fs = 0.0f;
    noRate.cylinders.resize(1);
    setTube(noRate.cylinders[0], "x", 0.02f, 0.02f, 0.3f);
    EXPECT_FALSE(create_cylinder(&noRate, &noRate.cylinders[0]));

    // Terminations, inputs and outputs naming nothing, a chimney, or no end.
    net.terminations.resize(3);
    net.inputs.resize(3);
    net.outputs.resize(3);
    // The places are no such cylinder, the chimney c8, and c0 with end value 2, which is neither
    // end.
    const struct {
        const char* name;
        int32_t end;
    } places[] = {{"nothing", kLeftEnd}, {"c8", kLeftEnd}, {"c0", 2}};
    for (size_t i = 0; i < 3; ++i) {
        t_termination& t = net.terminations[i];
        t.name = places[i].name;
        t.end = places[i].end;
        // Odd entries try a closed end and even ones an open one; both must fall back to the inert
        // step.
        EXPECT_FALSE(i % 2 ? init_closed_end(&t, &net) : init_open_end(&t, &net)) << i;
        EXPECT_EQ(t.step, inert_termination_step);
        t_input& in = net.inputs[i];
        in.name = places[i].name;
        in.end = places[i].end;
        EXPECT_FALSE(init_input(&in, &net)) << i;
        EXPECT_EQ(in.step, inert_input_step);
        t_output& out = net.outputs[i];
        out.name = places[i].name;
        out.end = places[i].end;
        // The step is preset so the test sees init_output replace it with the inert one.
        out.step = output_step_single;
        EXPECT_FALSE(init_output(&out, &net)) << i;
        EXPECT_EQ(out.step, inert_output_step);
    }
    t_input wrongKind;
    wrongKind.name = "c0";
    // An input kind of 3 is refused even on a valid cylinder.
    wrongKind.kind = 3;
    EXPECT_FALSE(init_input(&wrongKind, &net));

    // Junctions: no branches, a missing or inert cylinder, counts that disagree with the
    // branches, a bad orientation, and chimney junctions of the wrong shape.
    const struct {
        std::vector<t_branch> branches;
        int32_t count0, count1;
    } nodes[] = {
        {{}, 0, 0},
        {{branch("c0", 0), branch("nothing", 1)}, 1, 1},
        {{branch("c0", 0), branch("c1", 1)}, 1, 1},
        {{branch("c0", 0), branch("c0", 1)}, 2, 0},
        {{branch("c0", 2)}, 1, 0},
        {{branch("c0", 0), branch("c8", 1)}, 1, 1},
        {{branch("c8", 0), branch("c0", 1), branch("c0", 1)}, 1, 2},
        {{branch("c0", 0), branch("c8", 1), branch("c8", 1)}, 1, 2},
    };
    // The cases, in order, are: no branches; an unknown name; the refused c1; c0 twice with counts
    // that do not match the orientations; orientation 2; a chimney in a two-branch node; three
    // branches with the chimney first; and three with two chimneys.
    for (const auto& n : nodes) {
        t_node node;
        node.branches = n.branches;
        node.count_orientation0 = n.count0;
        node.count_orientation1 = n.count1;
        EXPECT_FALSE(create_node(&net, &node)) << n.branches.size();
        EXPECT_EQ(node.step, inert_node_step);
    }
    // The refused nodes leave c0 unattached at both ends.
    EXPECT_EQ(net.cylinders[0].node_left, nullptr);
    EXPECT_EQ(net.cylinders[0].node_right, nullptr);

    // A network of refused elements still runs, silently.
    const float in[3] = {1.0f, 1.0f, 1.0f};
    // Outputs start at 5, so the zeros show that the inert outputs write silence.
    float out[3] = {5.0f, 5.0f, 5.0f};
    for (int i = 0; i < 3; ++i)
        step_network(&net, in, out);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[2], 0.0f);
    free_resonator_elements(&net);
    EXPECT_TRUE(net.cylinders.empty());
    EXPECT_TRUE(net.outputs.empty());
}

TEST(WaveGuideNetwork, ImpulseRingsAtTheQuarterAndHalfWaveResonances)
{
    // Pressure source at the left (reflecting -1): a closed right end makes a quarter-wave
    // resonator (odd multiples of fs/4k), an open one a half-wave resonator (multiples of fs/2k,
    // the radiating end adding about r/c of delay to each round trip).
    const float fs = 44100.0f;
    const float radius = 0.005f;
    const int k = 38;
    // The open round trip is 76 + 0.005 / 343.54 * 44100, about 76.64 samples, so its base lies
    // near 287.7 Hz instead of 290.1.
    const struct {
        bool closed;
        double roundTrip;
        int multiples[3];
    } cases[] = {
        {true, 2.0 * k, {1, 3, 5}},
        {false, 2.0 * k + radius / 343.54 * fs, {2, 4, 6}},
    };
    for (const auto& c : cases) {
        t_resonator net;
        // A loss of 0.999 keeps the 65536-sample response ringing, so the peaks stand out.
        buildEndedTube(net, fs, radius, 0.3f, c.closed, 0.999f);
        const std::vector<float> out = impulseResponse(net, 65536);
        const std::string path = testing::TempDir() + std::to_string(getpid()) + "_wave_guide_ring.f32";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(out.data(), sizeof(float), out.size(), file), out.size());
        std::fclose(file);

        // quarter is fs over twice the round trip, so the closed case expects its odd multiples
        // and the open case its even ones.
        const double quarter = fs / (2.0 * c.roundTrip);
        std::ostringstream args;
        args << "peaks " << path << " " << fs << " " << quarter * 0.8;
        for (int m : c.multiples)
            args << " " << m * quarter;
        std::istringstream reference(runReference(args.str()));
        for (int m : c.multiples) {
            double peak = 0.0, ratio = 0.0;
            ASSERT_TRUE(reference >> peak >> ratio);
            EXPECT_NEAR(peak, m * quarter, 0.005 * m * quarter) << "closed " << c.closed << " multiple " << m;
            // Each peak must land within 0.5 %, and its ratio must pass a lower bar than in the
            // module test: 100 rather than 1000.
            EXPECT_GT(ratio, 100.0) << "closed " << c.closed << " multiple " << m;
        }
        std::remove(path.c_str());
    }
}

} // namespace
