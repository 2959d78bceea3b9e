// ResonatorModeTable: the mode tables of the struck-object resonators (ratios, sampled mode shapes,
// excitation gains), built once for both the percussion resonator and the two-object resonator.
#pragma once

namespace qel {

// The percussion resonator evaluates the laws in double precision where it can; the two-object
// resonator rounds its sines, aspect factors and powers to single precision. The laws are the same.
enum class ModePrecision { Double, Single };

// Object types of the tables, in the order the type parameters count them.
enum ResonatorType {
    kHarmonicObject = 0,
    kFreeBeamObject = 1,
    kTunedBarObject = 2,
    kCircularMembraneObject = 3,
    kRectangularMembraneObject = 4,
    kRectangularPlateObject = 5,
    kClosedTubeObject = 6,
    kOpenTubeObject = 7,
    kManualObject = 8,
};

inline bool isTubeObject(int type) noexcept { return type == kClosedTubeObject || type == kOpenTubeObject; }

struct ResonatorModeTable {
    static constexpr int kRatioCapacity = 162;
    static constexpr int kShapeCapacity = 162 * 162;
    static constexpr int kGainCapacity = 81;

    int points = 6;
    bool twoDimensional = false;
    double ratio[kRatioCapacity] = {};
    double shape[kShapeCapacity] = {};
    double gain[kGainCapacity] = {};
    double gainRatio[kGainCapacity] = {};

    ResonatorModeTable() noexcept { resetGains(); }
    // Gains and gain ratios back to 1.
    void resetGains() noexcept;
};

// 4, 17, 31, 71 modes for qualities 0 .. 3; any other quality 31.
int modeCountForQuality(int quality) noexcept;
// The mode count of a type: the manual type counts quality + 1 partials for qualities 1 .. 3 and
// one partial otherwise; the others follow the quality law.
int modeCountFor(int type, int quality) noexcept;

// Fills ratios and shapes of the type at the quality. `manual` holds the four partial ratios of
// the manual type. The tube types build no table: only the two-dimensional flag is lowered,
// everything else stays; a type outside 0 .. 8 builds the harmonic table.
void buildModeTable(ResonatorModeTable& table, int type, int quality, const double manual[4], ModePrecision precision);

// The four-mode harmonic table a resonator holds before its first build (ratios 1 .. 4, six points,
// single-precision sines).
void buildStartingModeTable(ResonatorModeTable& table);

// The tuned bar's ratios and shapes for count modes (points = count + 2).
void buildTunedBarModes(ResonatorModeTable& table, int count, ModePrecision precision);

// Excitation gains of the first count modes at the point (x, y), x in [0.01, 0.99], y in [0, 1]:
// half the shape's magnitude there, reduced below the low-cut ratio 1 + 20 lowCutMode with the
// power 4 lowCutSlope, kept away from 0 by a floor (1e-4, single precision 1e-5) so that the gain
// ratios (new over old) stay finite.
void computeExcitationGains(ResonatorModeTable& table, int count, double x, double y, double lowCutMode,
                            double lowCutSlope, ModePrecision precision);

} // namespace qel
