// The mode-table laws: ratios and shapes per object type, excitation gains from the shapes.
#include "dsp/resonator_mode_table.h"

#include "dsp/bessel.h"

#include <cmath>

namespace qel {

namespace {

// Tables are built with the single-precision value of pi, also where they are evaluated in double.
constexpr float kPiF = 3.1415927410125732f;
constexpr double kPi = 3.1415927410125732;

// floor(sqrt(v)) exactly: an exact square is never rounded down by the floating-point root.
int integerSquareRoot(double v) noexcept
{
    if (!(v > 0.0))
        return 0;
    int s = static_cast<int>(std::sqrt(v));
    while (static_cast<double>(s + 1) * (s + 1) <= v)
        ++s;
    while (s > 0 && static_cast<double>(s) * s > v)
        --s;
    return s;
}

// sin(k i pi / (count + 1)) with each factor and product rounded to single precision.
double singleSine(int ki, int divisor) noexcept
{
    const float angle = static_cast<float>(ki) * kPiF * (1.0f / static_cast<float>(divisor));
    return static_cast<double>(std::sin(angle));
}

// One row of `points` samples per mode: sin(k i pi / (points - 1)) for modes k = 1 .. count.
void fillSineRows(ResonatorModeTable& table, int count, ModePrecision precision) noexcept
{
    const int points = count + 2;
    table.points = points;
    table.twoDimensional = false;
    for (int k = 1; k <= count; ++k) {
        double* row = table.shape + (k - 1) * points;
        for (int i = 0; i < points; ++i)
            row[i] = precision == ModePrecision::Single ? singleSine(k * i, count + 1)
                                                        : std::sin(static_cast<double>(k * i) * kPi / (count + 1));
    }
}

// The four harmonic rows of six samples that the manual type and the starting table use.
void fillFourModeRows(ResonatorModeTable& table) noexcept
{
    table.points = 6;
    table.twoDimensional = false;
    for (int k = 1; k <= 4; ++k)
        for (int i = 0; i < 6; ++i)
            table.shape[(k - 1) * 6 + i] = singleSine(k * i, 5);
}

struct Candidate {
    double value;
    int order; // Bessel order, or the packed (i, j) index pair of a rectangular mode
};

// Stable ascending insertion sort: equal values keep their generation order. Runs on the audio
// thread when a type changes, so it sorts in place without allocating.
void sortCandidates(Candidate* c, int count) noexcept
{
    for (int i = 1; i < count; ++i) {
        const Candidate moving = c[i];
        int j = i - 1;
        while (j >= 0 && c[j].value > moving.value) {
            c[j + 1] = c[j];
            --j;
        }
        c[j + 1] = moving;
    }
}

void buildHarmonic(ResonatorModeTable& table, int count, ModePrecision precision) noexcept
{
    for (int k = 1; k <= count; ++k)
        table.ratio[k - 1] = k;
    fillSineRows(table, count, precision);
}

// The free-free beam: roots of cos x cosh x = 1, the higher ones by their asymptote (k + 1.5) pi.
void buildFreeBeam(ResonatorModeTable& table, int count) noexcept
{
    const float first[3] = {4.73f, 7.853f, 10.996f};
    const double r0 = first[0];
    for (int k = 0; k < count; ++k) {
        const float r = k < 3 ? first[k] : static_cast<float>(k) * kPiF + 4.712389f;
        table.ratio[k] = static_cast<double>(r) * r / (r0 * r0);
    }
    fillSineRows(table, count, ModePrecision::Single);
}

void buildCircularMembrane(ResonatorModeTable& table, int count) noexcept
{
    const int m = integerSquareRoot(count);
    const int orders = m + 3;
    Candidate candidates[ResonatorModeTable::kRatioCapacity];
    int n = 0;
    for (int order = 0; order < orders; ++order)
        for (int s = 1; s <= orders && n < ResonatorModeTable::kRatioCapacity; ++s)
            candidates[n++] = {static_cast<double>(besselZero(order, s)), order};
    sortCandidates(candidates, n);
    const int points = count + 21;
    table.points = points;
    table.twoDimensional = false;
    const double z0 = candidates[0].value;
    for (int j = 0; j < count && j < n; ++j) {
        const float z = static_cast<float>(candidates[j].value);
        double* row = table.shape + j * points;
        for (int i = 0; i < points; ++i) {
            // Along a diameter, from -1 to +1.
            const float t = 2.0f * static_cast<float>(i) / static_cast<float>(count + 20) - 1.0f;
            row[i] = static_cast<double>(besselJn(candidates[j].order, z * t));
        }
        table.ratio[j] = candidates[j].value / z0;
    }
}

// Rectangular membrane (plate false) or plate (plate true) of aspect 1.3: modes (i, j) sorted by
// frequency, each shape a grid of sine products.
void buildRectangular(ResonatorModeTable& table, int count, bool plate, ModePrecision precision) noexcept
{
    const bool single = precision == ModePrecision::Single;
    const int m = integerSquareRoot(count);
    const int e = m + 7;
    table.points = e;
    table.twoDimensional = true;
    const double rows = single ? static_cast<double>(1.3f * static_cast<float>(count)) : 1.3 * count;
    const double columns =
        single ? static_cast<double>(static_cast<float>(count) * 0.7692307974459868f) : count / 1.3;
    const int iCount = integerSquareRoot(rows) + 1;
    const int jCount = integerSquareRoot(columns) + 1;
    Candidate candidates[ResonatorModeTable::kRatioCapacity];
    int n = 0;
    for (int i = 1; i <= iCount; ++i)
        for (int j = 1; j <= jCount && n < ResonatorModeTable::kRatioCapacity; ++j) {
            double value;
            if (single) {
                const float aj = 1.3f * static_cast<float>(j);
                const float sum = static_cast<float>(i * i) + aj * aj;
                value = plate ? static_cast<double>(sum * 0.3717472290291268f)
                              : static_cast<double>(std::sqrt(sum) * 0.6097107645253715f);
            } else {
                const double aj = 1.3 * j;
                const double sum = static_cast<double>(i * i) + aj * aj;
                value = plate ? sum * 0.3717472118959107 : std::sqrt(sum) * 0.6097107608496923;
            }
            candidates[n++] = {value, i * 1000 + j};
        }
    sortCandidates(candidates, n);
    const int span = m + 6;
    for (int mode = 0; mode < count && mode < n; ++mode) {
        table.ratio[mode] = candidates[mode].value;
        const int i = candidates[mode].order / 1000;
        const int j = candidates[mode].order % 1000;
        double* grid = table.shape + mode * e * e;
        for (int p = 0; p < e; ++p)
            for (int q = 0; q < e; ++q)
                grid[p * e + q] = single ? singleSine(j * p, span) * singleSine(i * q, span)
                                         : std::sin(j * p * kPi / span) * std::sin(i * q * kPi / span);
    }
}

} // namespace

void ResonatorModeTable::resetGains() noexcept
{
    for (int k = 0; k < kGainCapacity; ++k) {
        gain[k] = 1.0;
        gainRatio[k] = 1.0;
    }
}

int modeCountForQuality(int quality) noexcept
{
    static constexpr int kCounts[4] = {4, 17, 31, 71};
    return quality >= 0 && quality < 4 ? kCounts[quality] : 31;
}

int modeCountFor(int type, int quality) noexcept
{
    if (type == kManualObject)
        return quality >= 1 && quality <= 3 ? quality + 1 : 1;
    return modeCountForQuality(quality);
}

void buildTunedBarModes(ResonatorModeTable& table, int count, ModePrecision precision)
{
    if (precision == ModePrecision::Single) {
        const float first[5] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
        const double r0 = first[0];
        for (int k = 0; k < count; ++k) {
            const float r = k < 5 ? first[k] : 4.44284f * static_cast<float>(k) + 6.6642604f;
            table.ratio[k] = static_cast<double>(r) * r / (r0 * r0);
        }
    } else {
        const double first[5] = {4.73, 9.413, 15.45, 20.71, 24.58};
        for (int k = 0; k < count; ++k) {
            // Beyond the fifth root the tuned bar's roots step by pi sqrt 2.
            const double r = k < 5 ? first[k] : k * 4.442883061877372 + 6.664324592816058;
            table.ratio[k] = r * r * 0.04469693244952598;
        }
    }
    fillSineRows(table, count, precision);
}

void buildStartingModeTable(ResonatorModeTable& table)
{
    for (int k = 0; k < 4; ++k)
        table.ratio[k] = k + 1;
    fillFourModeRows(table);
}

void buildModeTable(ResonatorModeTable& table, int type, int quality, const double manual[4], ModePrecision precision)
{
    const int count = modeCountFor(type, quality);
    switch (type) {
    case kFreeBeamObject:
        buildFreeBeam(table, count);
        break;
    case kTunedBarObject:
        buildTunedBarModes(table, count, precision);
        break;
    case kCircularMembraneObject:
        buildCircularMembrane(table, count);
        break;
    case kRectangularMembraneObject:
        buildRectangular(table, count, false, precision);
        break;
    case kRectangularPlateObject:
        buildRectangular(table, count, true, precision);
        break;
    case kClosedTubeObject:
    case kOpenTubeObject:
        table.twoDimensional = false;
        break;
    case kManualObject:
        for (int k = 0; k < 4; ++k)
            table.ratio[k] = manual[k];
        fillFourModeRows(table);
        break;
    default:
        buildHarmonic(table, count, precision);
        break;
    }
}

void computeExcitationGains(ResonatorModeTable& table, int count, double x, double y, double lowCutMode,
                            double lowCutSlope, ModePrecision precision)
{
    const bool single = precision == ModePrecision::Single;
    const double floorGain = single ? 0.00001 : 0.0001;
    const double span = table.points - 1;
    // Splits a position along the object into a sample index and the fraction beyond it; the
    // index stays one short of the last sample so that its right neighbour exists.
    auto split = [&](double position, int& index, double& fraction) {
        if (single) {
            const float u = static_cast<float>(position) * static_cast<float>(span);
            const float whole = std::floor(u);
            index = static_cast<int>(whole);
            fraction = static_cast<double>(u - whole);
        } else {
            const double u = position * span;
            const double whole = std::floor(u);
            index = static_cast<int>(whole);
            fraction = u - whole;
        }
        if (index < 0) {
            index = 0;
            fraction = 0.0;
        } else if (index > table.points - 2) {
            index = table.points - 2;
            fraction = 1.0;
        }
    };
    const double lowCut = 1.0 + 20.0 * lowCutMode;
    const int modes = count < ResonatorModeTable::kGainCapacity ? count : ResonatorModeTable::kGainCapacity;
    for (int k = 0; k < modes; ++k) {
        double g;
        if (table.twoDimensional) {
            const int e = table.points;
            const double* grid = table.shape + k * e * e;
            int column, row;
            double fx, fy;
            split(x, column, fx);
            split(y, row, fy);
            const double* r0 = grid + row * e;
            const double* r1 = r0 + e;
            const double low = r0[column] + (r0[column + 1] - r0[column]) * fx;
            const double high = r1[column] + (r1[column + 1] - r1[column]) * fx;
            g = 0.5 * std::fabs(low + (high - low) * fy);
        } else {
            const double* s = table.shape + k * table.points;
            int i;
            double f;
            split(x, i, f);
            g = 0.5 * std::fabs(s[i] + (s[i + 1] - s[i]) * f);
        }
        if (table.ratio[k] < lowCut) {
            const double power = 4.0 * lowCutSlope;
            g *= single ? static_cast<double>(std::pow(static_cast<float>(table.ratio[k] / lowCut),
                                                       static_cast<float>(power)))
                        : std::pow(table.ratio[k] / lowCut, power);
        }
        if (std::fabs(g) < floorGain)
            g = g > 0.0 ? floorGain : -floorGain;
        table.gainRatio[k] = g / table.gain[k];
        table.gain[k] = g;
    }
}

} // namespace qel
