// The brass's bore tuned offline from its impedance: valve combinations lined up for strong lips,
// the playing condition on every note for weak ones.
#include "modules/wave_guide/brass_bore_tuning.h"

#include "modules/wave_guide/brass_bore.h"
#include "modules/wave_guide/brass_recompute.h"
#include "modules/wave_guide/brass_shared.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qel {

using namespace brass;

using Complex = std::complex<double>;

namespace {

// Numerator and denominator of a note's impedance at angular frequency w.
void impedanceParts(const BrassData& d, int note, double w, Complex& N, Complex& Q) noexcept
{
    const BrassBoreNote& r = d.bore[static_cast<size_t>(note)];
    const int D = d.bore_delay[static_cast<size_t>(note)];
    // The note's impedance is N/Q: N sums the taps g at delays 0 to 5 and e at delays D to D+4,
    // while Q is 1 minus the taps c at delays 1 to 5 and f at D to D+4, so c[0] is never read.
    N = 0.0;
    Q = 1.0;
    for (int k = 0; k < 6; ++k) {
        const Complex x = std::polar(1.0, -k * w);
        N += r.g[static_cast<size_t>(k)] * x;
        if (k >= 1)
            Q -= r.c[static_cast<size_t>(k)] * x;
    }
    for (int k = 0; k < 5; ++k) {
        const Complex x = std::polar(1.0, -(D + k) * w);
        N += r.e[static_cast<size_t>(k)] * x;
        Q -= r.f[static_cast<size_t>(k)] * x;
    }
}

void tuneStrongReed(BrassData& d) noexcept
{
    // At most 25 valve combinations are tuned, one row of peaks each; combination k sounds note
    // base-k, held at 0 when base is smaller than k.
    const int pistons = std::clamp(d.intValue(47), 0, 25);
    const int base = clampIndex(d.intValue(48));
    // With n = floor(fs/2), kPi*m/n is m Hz in radians per sample, so the peak list is in whole
    // hertz: at 48000 Hz, m = 440 gives about 0.0576.
    const double n = std::floor(d.sample_rate_d / 2.0);
    std::array<std::array<int, 128>, 26> peaks{};
    std::array<int, 26> peakCount{};
    std::array<double, 2001> v{};
    double target = 0.0;
    bool haveTarget = false;
    // Impedance maxima of a note: where Im Z falls through 0 on the 1 Hz grid.
    auto findPeaks = [&](int note, std::array<int, 128>& list) {
        for (int m = 1; m <= 2000; ++m) {
            Complex N, Q;
            impedanceParts(d, note, kPi * m / n, N, Q);
            // v is -Im(N/Q) times |Q|², which is never negative, so its sign is that of -Im Z and
            // the search needs no division.
            v[static_cast<size_t>(m)] = Q.imag() * N.real() - Q.real() * N.imag();
        }
        int j = 0;
        for (int l = 2; l <= 1998; ++l) {
            const double X = v[static_cast<size_t>(l - 1)], Y = v[static_cast<size_t>(l)];
            // A rise of v through 0 is a fall of Im Z through 0; of the pair, the bin whose |v| is
            // smaller is kept (the lower one on a tie), and peaks past 128 are dropped.
            if (Y >= 0.0 && X <= 0.0 && j < 128)
                list[static_cast<size_t>(j++)] = Y < std::fabs(X) ? l : l - 1;
        }
        return j;
    };
    for (int k = 0; k < pistons; ++k) {
        const int f = std::max(base - k, 0);
        const double ratio = std::pow(2.0, -k / 12.0);
        // Four rounds let the length settle: each round measures the peaks of the bore as the
        // previous round left it.
        for (int round = 0; round < 4; ++round) {
            const int j = findPeaks(f, peaks[static_cast<size_t>(k)]);
            peakCount[static_cast<size_t>(k)] = j;
            if (j < 2)
                continue; // no fundamental to estimate: the note keeps its length
            const auto& p = peaks[static_cast<size_t>(k)];
            // The fundamental is the mean of the second to fourth peaks divided by their harmonic
            // numbers; the first peak is not used. Peaks at 116, 233 and 350 give (116.5 +
            // 116.67)/2 ≈ 116.6 Hz, and with only two peaks F is p[1]/2.
            double s = p[1] / 2.0;
            if (j >= 3)
                s += p[2] / 3.0;
            if (j >= 4)
                s += p[3] / 4.0;
            const double F = s / (std::min(j, 4) - 1);
            // Only combination 0 sets the target, in each round that finds two peaks: reference_a4
            // times 2 to a whole number of twelfths, derived from its F. If it never finds two
            // peaks, no note is rescaled.
            if (k == 0) {
                target = d.reference_a4 *
                         std::pow(2.0, (std::floor(std::log(F / d.reference_a4) * 17.312340490667562 + 69.5) - 69.0) /
                                           12.0);
                haveTarget = true;
            }
            // Combination k aims k semitones below the target, and its length is scaled by
            // measured over wanted frequency: F = 118 against a wanted 116.54 lengthens the tube
            // by about 1.25%.
            if (haveTarget)
                recomputeBoreNote(d, F * d.tube_length[static_cast<size_t>(f)] / (target * ratio), f);
        }
        // The notes are mapped on the peaks of the bore as tuned, not as it was before its last step.
        peakCount[static_cast<size_t>(k)] = findPeaks(f, peaks[static_cast<size_t>(k)]);
    }
    // Each note from 20 to 90 takes the combination with a peak nearest its frequency rounded to
    // the hertz; bound >= distance gives ties to the later combination, and with no peak within
    // 1000 Hz combination 0 is kept. Other notes keep their entries.
    for (int i = 20; i <= 90; ++i) {
        const double c = std::floor(d.reference_a4 * std::pow(2.0, (i - 69) / 12.0) + 0.5);
        double bound = 1000.0;
        int best = 0;
        for (int k = 0; k < pistons; ++k)
            for (int q = 0; q < peakCount[static_cast<size_t>(k)]; ++q) {
                const double distance = std::fabs(peaks[static_cast<size_t>(k)][static_cast<size_t>(q)] - c);
                if (bound >= distance) {
                    best = k;
                    bound = distance;
                }
            }
        d.noteCorrespTable.values[static_cast<size_t>(i)] = std::max(base - best, 0);
    }
}

void tuneWeakReed(BrassData& d) noexcept
{
    const double reed = d.value(13);
    int count = 0;
    // Notes from 0 up to count are tuned; count is a note number derived from the lip frequency
    // plus 2, clamped to 0..128, and a lip frequency of 0 or less tunes none.
    if (reed > 0.0) {
        const double top = std::floor(std::log(reed / d.reference_a4) * 17.31234049066756 + 69.5) + 2.0;
        count = top >= 128.0 ? 128 : (top > 0.0 ? static_cast<int>(top) : 0);
    }
    // The bore is rebuilt from the current lengths before lip_phase and the passes read it.
    computeBoreModel(d);
    const int n = static_cast<int>(d.lip_phase.size());
    const double zc = d.value(35);
    const double ua = 0.5659453309702791 * zc, pa = 0.5830951894845301 * zc;
    const auto& l = d.lip_coefs;
    const int Da = d.lip_delay;
    // lip_phase holds, on n bins spanning 0 to half the sample rate, the imaginary part of a ratio
    // of the lip filter's feedback part A and feedforward part B, weighted by ua and pa from
    // parameter 35; A and B use the oscillator's taps at its delays.
    for (int b = 0; b < n; ++b) {
        const double w = kPi * b / n;
        auto e = [w](int k) { return std::polar(1.0, -k * w); };
        const Complex A = 1.0 - l[0] * e(1) - l[1] * e(2) - l[2] * e(3) - l[3] * e(Da) - l[4] * e(Da + 1) -
                          l[5] * e(Da + 2);
        const Complex B =
            l[6] * e(1) + l[7] * e(2) + l[8] * e(3) + l[9] * e(Da) + l[10] * e(Da + 1) + l[11] * e(Da + 2);
        d.lip_phase[static_cast<size_t>(b)] = (((1.0 + ua) * A - pa * B) / ((1.0 - ua) * A + pa * B)).imag();
    }
    const int overblow = d.intValue(8);
    const double hole = d.value(78);
    const double to44k = 44100.0 / d.sample_rate_d;
    const double hzPerBin = d.sample_rate_d / (2.0 * n);
    // Five passes over the notes, because each retune changes the impedance that the next pass
    // measures.
    for (int pass = 0; pass < 5; ++pass) {
        for (int note = 0; note < count; ++note) {
            const size_t dn = static_cast<size_t>(note);
            // Notes at or above the overblow note tune on the second crossing and add (1 - hole)
            // of the e and f taps at the register delay R.
            const bool upper = note >= overblow;
            const int I = upper ? 2 : 1;
            const double K = upper ? hole : 1.0;
            const int R = d.bore_register_delay[dn];
            const double L = d.tube_length[dn];
            const double fd = d.reference_a4 * std::pow(2.0, (note - 69) / 12.0);
            // start is fd/(1.5·I) rounded and clamped to 20..4000: for a 440 Hz note it is 293, or
            // 147 in the upper register.
            const int start = static_cast<int>(std::min(std::max(std::floor(fd / (1.5 * I) + 0.5), 20.0), 4000.0));
            double prev = 1.0;
            int crossings[2] = {0, 0};
            int found = 0;
            const BrassBoreNote& r = d.bore[dn];
            for (int b = start + 1; b <= 4096 && b < n && found < I; ++b) {
                const double w = kPi * b / n;
                Complex N, Q;
                impedanceParts(d, note, w, N, Q);
                if (upper)
                    for (int k = 0; k < 5; ++k) {
                        const Complex x = std::polar(1.0, -(R + k) * w);
                        N += (1.0 - K) * r.e[static_cast<size_t>(k)] * x;
                        Q -= (1.0 - K) * r.f[static_cast<size_t>(k)] * x;
                    }
                const double phi =
                    static_cast<float>(((N - Q) / (N + Q)).imag() - d.lip_phase[static_cast<size_t>(b)]);
                // A crossing is where phi falls through 0 from at or above it; of the pair, the
                // bin whose |phi| is smaller is recorded.
                if (b - 1 == 4094 || (prev >= 0.0 && phi <= 0.0))
                    crossings[found++] = std::fabs(prev) <= std::fabs(phi) ? b - 1 : b;
                prev = phi;
            }
            if (found < I)
                continue; // no crossing to tune on: the note keeps its length
            // F is the crossing bin in hertz, fs/(2n) per bin, and the length scales by F/fd: a
            // crossing at 445 Hz for a 440 Hz note lengthens the tube by about 1.14%.
            const double F = crossings[I - 1] * hzPerBin;
            recomputeBoreNote(d, L * F / fd, note);
            const int D2 = d.bore_delay[dn];
            // In the upper register the register delay is the new tube delay less one period at F,
            // rounded and at least 1: at 44100 Hz and F = 440 that period is about 100.2 samples.
            const int R2 = upper ? clampDelay(std::floor(D2 + 0.5 - d.sample_rate_d / F), 1) : D2;
            d.bore_register_delay[dn] = R2;
            d.tube_delay[dn] = D2;
            d.register_delay[dn] = R2;
            // The tables keep delays in 44.1 kHz samples, rounded; keepOwnDelays stores the
            // running-rate delays beside these forms so loadRefresh can give them back unrounded.
            d.tubeDTable.values[dn] = static_cast<int>(std::floor(D2 * to44k + 0.5));
            d.tube_D_loaded[dn] = d.tubeDTable.values[dn];
            d.regDTable.values[dn] = static_cast<int>(std::floor(R2 * to44k + 0.5));
            keepOwnDelays(d, dn, D2, R2);
        }
    }
    // Tuning leaves every note's pitch offset at 0, its zeta row at the note's default and its
    // reed row at 0.
    for (size_t note = 0; note < kBrassNotes; ++note) {
        d.baUPitchTable.values[note] = 0.0f;
        d.zetaTuningTable.values[note].fill(d.zeta_default[note]);
        d.reedBaUTable.values[note].fill(0.0);
    }
}

} // namespace

void tuneInstrument(BrassData& d) noexcept
{
    // The lip oscillator comes first because tuneWeakReed reads lip_coefs and lip_delay; the bore
    // is built before either path measures it.
    computeLipOscillator(d);
    computeBoreModel(d);
    if (d.strong_reed_flag == 1)
        tuneStrongReed(d);
    else
        tuneWeakReed(d);
}

} // namespace qel
