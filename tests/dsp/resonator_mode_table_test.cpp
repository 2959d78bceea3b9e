// Mode tables against independent references: closed-form roots, scipy's Bessel zeros and
// functions, and numpy's stable sort of the rectangular modes.
#include "dsp/resonator_mode_table.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

// Manual ratios that built() passes by default; only ManualTypeTakesItsFourRatios and the tube
// test hand buildModeTable anything else.
const double kNoManual[4] = {1.0, 1.0, 1.0, 1.0};

// Runs mode_table_reference.py from the test directory through the system Python and returns its
// standard output. A non-zero exit is only a nonfatal EXPECT failure, so the output is still
// returned and the callers' ASSERTs on line and value counts stop the test.
std::string referenceOutput(const std::string& arguments)
{
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " + KORVEX_TEST_DIR +
                                                        "/mode_table_reference.py " + arguments);
    EXPECT_EQ(result.exitCode, 0) << arguments;
    return result.output;
}

// Reads whitespace-separated doubles until the first token that is not a number. For example, "1
// 1.5933 x 2" gives {1, 1.5933}; an empty line gives an empty vector.
std::vector<double> numbersOf(const std::string& line)
{
    std::istringstream in(line);
    std::vector<double> values;
    double v;
    while (in >> v)
        values.push_back(v);
    return values;
}

// Creates a fresh table and fills it with buildModeTable, with the arguments in a different order
// from this helper's. Returning a unique_ptr lets a test keep several tables at once, or rebuild
// one in place as the tube test does.
std::unique_ptr<ResonatorModeTable> built(int type, int quality, ModePrecision precision,
                                          const double* manual = kNoManual)
{
    auto table = std::make_unique<ResonatorModeTable>();
    buildModeTable(*table, type, quality, manual, precision);
    return table;
}

TEST(ResonatorModeTables, OneDimensionalRatiosFollowTheirRoots)
{
    struct Case {
        int type;
        ModePrecision precision;
        std::vector<double> ratios;
        double tolerance;
    };
    // Tolerances are relative to each ratio: 1e-4 on 13.3445 allows about 0.0013. A zero tolerance
    // demands the exact integers. The tuned bar's sixth ratio differs between precisions (37.2764
    // against 37.2757), so each precision has its own row.
    const Case cases[] = {
        {kHarmonicObject, ModePrecision::Double, {1, 2, 3, 4}, 0.0},
        {kHarmonicObject, ModePrecision::Single, {1, 2, 3, 4}, 0.0},
        // The Euler-Bernoulli free-free roots.
        {kFreeBeamObject, ModePrecision::Double, {1, 2.7564, 5.4044, 8.9331, 13.3445}, 1e-4},
        {kTunedBarObject, ModePrecision::Double, {1, 3.9604, 10.6693, 19.1707, 27.0048, 37.2764}, 1e-4},
        {kTunedBarObject, ModePrecision::Single, {1, 3.9604, 10.6693, 19.1707, 27.0048, 37.2757}, 1e-4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        auto table = built(c.type, 1, c.precision);
        EXPECT_FALSE(table->twoDimensional);
        // Quality 1 gives 17 modes (see ModeCountsFollowTheQuality), and a one-dimensional table
        // has two more points than modes.
        EXPECT_EQ(table->points, 17 + 2);
        for (std::size_t k = 0; k < c.ratios.size(); ++k)
            EXPECT_NEAR(table->ratio[k], c.ratios[k], c.tolerance * c.ratios[k]) << k;
        // Every one of the 17 ratios must rise strictly, not only the ones listed.
        for (int k = 1; k < 17; ++k)
            EXPECT_GT(table->ratio[k], table->ratio[k - 1]) << k;
    }
}

TEST(ResonatorModeTables, SineRowsEndOnNodesInBothPrecisions)
{
    for (ModePrecision precision : {ModePrecision::Double, ModePrecision::Single}) {
        // Quality 0 gives four modes on six points, so each row samples sin(k·π·i/5) at i = 0..5,
        // and both ends are nodes.
        auto table = built(kHarmonicObject, 0, precision);
        ASSERT_EQ(table->points, 6);
        for (int k = 1; k <= 4; ++k) {
            // Rows are stored back to back, points values apart, so mode k begins at (k − 1)·6.
            const double* row = table->shape + (k - 1) * 6;
            EXPECT_NEAR(row[0], 0.0, 1e-12);
            // The far end is allowed 3.5e-7 rather than 1e-12 because, in single precision,
            // sin(kπ) of a float-rounded argument is small but not zero.
            EXPECT_NEAR(row[5], 0.0, 3.5e-7);
            for (int i = 0; i < 6; ++i)
                EXPECT_NEAR(row[i], std::sin(k * i * M_PI / 5.0), 3.5e-7) << k << " " << i;
        }
    }
    // Single precision: each sine is a float, as the two-object resonator stores it.
    auto single = built(kHarmonicObject, 0, ModePrecision::Single);
    // These are sin(π/5) and sin(2π/5) rounded to float and widened back to double, so EXPECT_EQ
    // checks the storage rounding bit for bit.
    EXPECT_EQ(single->shape[1], 0.5877852439880371);
    EXPECT_EQ(single->shape[2], 0.9510565400123596);
}

TEST(ResonatorModeTables, ModeCountsFollowTheQuality)
{
    // Qualities 0 to 3 select 4, 17, 31 and 71 modes; qualities 4 and 1024 both fall back to 31.
    const int expected[] = {4, 17, 31, 71, 31, 31};
    const int qualities[] = {0, 1, 2, 3, 4, 1024};
    for (int q = 0; q < 6; ++q) {
        EXPECT_EQ(modeCountFor(kHarmonicObject, qualities[q]), expected[q]) << qualities[q];
        auto table = built(kHarmonicObject, qualities[q], ModePrecision::Double);
        EXPECT_EQ(table->points, expected[q] + 2);
    }
    // The manual type: one partial at quality 0 and from 4 on, quality + 1 between.
    const int manual[] = {1, 2, 3, 4, 1, 1};
    for (int q = 0; q < 6; ++q)
        EXPECT_EQ(modeCountFor(kManualObject, qualities[q]), manual[q]) << qualities[q];
}

TEST(ResonatorModeTables, CircularMembraneMatchesScipyBesselZerosAndFunctions)
{
    for (int quality : {0, 1, 3}) {
        const int count = modeCountForQuality(quality);
        SCOPED_TRACE("modes " + std::to_string(count));
        // The first reference line holds the count ratios. Each following line holds two leading
        // numbers and then count + 21 shape samples along the diameter, which are compared from
        // v[2] onward.
        std::istringstream lines(referenceOutput("membrane " + std::to_string(count)));
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const std::vector<double> ratios = numbersOf(line);
        ASSERT_EQ(static_cast<int>(ratios.size()), count);
        auto table = built(kCircularMembraneObject, quality, ModePrecision::Double);
        ASSERT_EQ(table->points, count + 21);
        for (int k = 0; k < count; ++k)
            EXPECT_NEAR(table->ratio[k], ratios[k], 2e-5 * ratios[k]) << k;
        // Shapes of the first few modes along the diameter.
        for (int k = 0; k < 6 && std::getline(lines, line); ++k) {
            const std::vector<double> v = numbersOf(line);
            ASSERT_EQ(static_cast<int>(v.size()), 2 + count + 21);
            for (int i = 0; i < count + 21; ++i)
                EXPECT_NEAR(table->shape[k * table->points + i], v[2 + i], 2e-5) << k << " " << i;
        }
    }
    // Fixed ratios checked without the script, so they still catch a regression if the reference
    // itself changes.
    auto four = built(kCircularMembraneObject, 0, ModePrecision::Double);
    const double expected[] = {1, 1.5933, 2.1355, 2.2954};
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(four->ratio[k], expected[k], 1e-4);
    auto seventeen = built(kCircularMembraneObject, 1, ModePrecision::Double);
    EXPECT_NEAR(seventeen->ratio[4], 2.6531, 1e-4);
    EXPECT_NEAR(seventeen->ratio[5], 2.9173, 1e-4);
}

TEST(ResonatorModeTables, RectangularTypesMatchAStableSortOfTheirModes)
{
    struct Case {
        int type;
        int quality;
        ModePrecision precision;
    };
    const Case cases[] = {
        {kRectangularMembraneObject, 0, ModePrecision::Double}, {kRectangularMembraneObject, 3, ModePrecision::Double},
        {kRectangularPlateObject, 2, ModePrecision::Double},    {kRectangularPlateObject, 3, ModePrecision::Single},
        {kRectangularMembraneObject, 1, ModePrecision::Single},
    };
    for (const Case& c : cases) {
        const int count = modeCountForQuality(c.quality);
        SCOPED_TRACE("type " + std::to_string(c.type) + ", modes " + std::to_string(count));
        std::istringstream lines(
            referenceOutput("rect " + std::to_string(count) + " 1.3 " + std::to_string(c.type)));
        auto table = built(c.type, c.quality, c.precision);
        ASSERT_TRUE(table->twoDimensional);
        // The 1e-9 keeps a perfect square such as 4 from flooring to 1 when sqrt rounds just below
        // 2. The side has m + 7 points: 4 modes give m = 2 and e = 9, 17 give 11, 31 give 12, and
        // 71 give 15.
        const int m = static_cast<int>(std::floor(std::sqrt(count) + 1e-9));
        const int e = m + 7;
        ASSERT_EQ(table->points, e);
        const double tolerance = c.precision == ModePrecision::Single ? 1e-6 : 1e-9;
        std::string line;
        for (int k = 0; k < count; ++k) {
            ASSERT_TRUE(std::getline(lines, line));
            // Each reference line is ratio, i, j, in the order of the stable sort.
            const std::vector<double> v = numbersOf(line);
            EXPECT_NEAR(table->ratio[k], v[0], tolerance * v[0]) << k;
            // The grid of mode (i, j): rows along j, columns along i.
            const int i = static_cast<int>(v[1]);
            const int j = static_cast<int>(v[2]);
            // One sample per mode is checked, on row 1 and in the middle column. The grid spans m
            // + 6 = e − 1 intervals, so both edges are nodes. For example, at quality 0, q = 4
            // gives sin(i·4π/8).
            const int p = 1;
            const int q = e / 2;
            EXPECT_NEAR(table->shape[k * e * e + p * e + q],
                        std::sin(j * p * M_PI / (m + 6)) * std::sin(i * q * M_PI / (m + 6)), 2e-6)
                << k;
        }
    }
    // Quality 0: I = 3, J = 2, nine points per side; the first mode (1, 1) has the ratio 1.
    auto small = built(kRectangularMembraneObject, 0, ModePrecision::Double);
    EXPECT_EQ(small->points, 9);
    EXPECT_NEAR(small->ratio[0], 1.0, 1e-12);
}

TEST(ResonatorModeTables, ManualTypeTakesItsFourRatios)
{
    const double manual[4] = {1.0, 2.76, 5.4, 8.93};
    for (ModePrecision precision : {ModePrecision::Double, ModePrecision::Single}) {
        // Quality 3 still yields four modes and six points for this type, matching
        // modeCountFor(kManualObject, 3) = 4.
        auto table = built(kManualObject, 3, precision, manual);
        EXPECT_EQ(table->points, 6);
        EXPECT_FALSE(table->twoDimensional);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(table->ratio[k], manual[k]);
        // The end of the first row is the float sine of π rounded to float, not 0, and this holds
        // in both precisions.
        EXPECT_EQ(table->shape[5], static_cast<double>(-8.742277657347586e-8f));
    }
}

TEST(ResonatorModeTables, TubeTypesKeepTheTableAndLowerTheGridFlag)
{
    // A plate at quality 0 is built first so that its points (9) and ratios are already present
    // when the tube type is applied over the same table.
    auto table = built(kRectangularPlateObject, 0, ModePrecision::Double);
    const double before = table->ratio[2];
    buildModeTable(*table, kClosedTubeObject, 2, kNoManual, ModePrecision::Double);
    EXPECT_FALSE(table->twoDimensional);
    // The point count stays at the plate's 9, even though quality 2 is requested.
    EXPECT_EQ(table->points, 9);
    EXPECT_EQ(table->ratio[2], before);
}

TEST(ResonatorModeTables, ExcitationGainsReadTheShapesAndNeverReachZero)
{
    auto table = built(kHarmonicObject, 0, ModePrecision::Double);
    // x = 0.29 lies between samples 1 and 2 of the six-point rows.
    computeExcitationGains(*table, 4, 0.29, 0.261, 0.0, 0.0, ModePrecision::Double);
    for (int k = 1; k <= 4; ++k) {
        // π is used as the float-rounded value even for double precision, so the expected numbers
        // match what the table stores.
        const double s1 = std::sin(k * 1 * 3.1415927410125732 / 5);
        const double s2 = std::sin(k * 2 * 3.1415927410125732 / 5);
        // 0.29·5 = 1.45 gives a fraction of 0.45 between samples 1 and 2. For k = 1: 0.5878 +
        // (0.9511 − 0.5878)·0.45 ≈ 0.7513, and half of that is about 0.3756.
        const double expected = 0.5 * std::fabs(s1 + (s2 - s1) * (0.29 * 5 - 1));
        EXPECT_NEAR(table->gain[k - 1], expected, 1e-12) << k;
        EXPECT_NEAR(table->gainRatio[k - 1], expected, 1e-12) << k; // the previous gains were 1
    }
    // On a node the gain is the negative floor, never 0, so the next gain ratio stays finite: the
    // middle of the membrane's diameter is a node of every mode of order 1 and above. Beside a
    // node the gain is kept at the positive floor.
    struct Case {
        ModePrecision precision;
        double floorGain;
    };
    // The floor is 1e-4 in double precision and 1e-5 in single.
    for (const Case c : {Case{ModePrecision::Double, 0.0001}, Case{ModePrecision::Single, 0.00001}}) {
        auto membrane = built(kCircularMembraneObject, 0, c.precision);
        computeExcitationGains(*membrane, 4, 0.5, 0.45, 0.0, 0.0, c.precision);
        EXPECT_GT(membrane->gain[0], 0.4);
        EXPECT_EQ(membrane->gain[1], -c.floorGain); // order 1
        // Leaving the node at 0.3 divides by the negative floor, so the ratio must come out finite
        // and non-zero.
        computeExcitationGains(*membrane, 4, 0.3, 0.27, 0.0, 0.0, c.precision);
        EXPECT_TRUE(std::isfinite(membrane->gainRatio[1]));
        EXPECT_NE(membrane->gainRatio[1], 0.0);
        auto harmonic = built(kHarmonicObject, 0, c.precision);
        // At x = 0.5 mode 2 lies between sin(4π/5) and sin(6π/5), which cancel at the midpoint
        // only up to rounding. That is the case beside a node.
        computeExcitationGains(*harmonic, 4, 0.5, 0.45, 0.0, 0.0, c.precision);
        EXPECT_EQ(harmonic->gain[1], c.floorGain);
    }
    // Two-dimensional: the gain interpolates the grid in both directions.
    auto grid = built(kRectangularMembraneObject, 0, ModePrecision::Double);
    computeExcitationGains(*grid, 4, 0.5, 0.5, 0.0, 0.0, ModePrecision::Double);
    // Mode (1, 1) is 1 at the centre of the grid, and the 0.5 scale seen in the one-dimensional
    // case halves it.
    EXPECT_NEAR(grid->gain[0], 0.5, 1e-12); // mode (1, 1) peaks in the middle
    // Low cut: modes below 1 + 20 mode are reduced by (ratio / L)^(4 slope).
    auto cut = built(kHarmonicObject, 0, ModePrecision::Double);
    auto plain = built(kHarmonicObject, 0, ModePrecision::Double);
    // With 0.1 and 0.5 the limit is 1 + 20·0.1 = 3 and the power is 4·0.5 = 2. Mode 1 keeps (1/3)²
    // = 1/9 of its plain gain and mode 2 keeps 4/9; modes 3 and 4 are left unchanged.
    computeExcitationGains(*cut, 4, 0.29, 0.261, 0.1, 0.5, ModePrecision::Double);
    computeExcitationGains(*plain, 4, 0.29, 0.261, 0.0, 0.0, ModePrecision::Double);
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(cut->gain[k], plain->gain[k] * std::pow((k + 1) / 3.0, 2.0) * (k + 1 < 3 ? 1 : 0) +
                                      (k + 1 >= 3 ? plain->gain[k] : 0.0),
                    1e-12)
            << k;
}

} // namespace
} // namespace qel
