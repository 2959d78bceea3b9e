/*
 * Tests the modal-system builders (string, beam, marimba, membrane, plate) and the dense row-major
 * matrix helpers they rely on. Systems are released with free_modal_system and helper results with
 * std::free, both through unique_ptr deleters. The checks compare mode frequencies with
 * independently computed textbook ratios and confirm that X and invX are inverses. They also
 * confirm that projecting M, K and C onto the mode shapes X gives diagonal matrices with K/M =
 * omega² and C/M = 2 · decay. Further cases cover edge counts, surface grid sizes and the
 * point-lookup accessors.
 */
#include "dsp/modal_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qel;

constexpr double kTwoPi = 6.283185307179586;

struct SystemDeleter {
    void operator()(t_modal_system* s) const { free_modal_system(s); }
};
using SystemPtr = std::unique_ptr<t_modal_system, SystemDeleter>;

struct MatrixDeleter {
    void operator()(double* p) const { std::free(p); }
};
using Matrix = std::unique_ptr<double, MatrixDeleter>;

// Reads entry (r, c) of a row-major n by n matrix.
double at(const double* A, int n, int r, int c) { return A[r * n + c]; }

// X^T A X: the projection a consumer makes onto the modes.
Matrix project(const t_modal_system* s, const double* A)
{
    // Computes X^T (A X) as two products; each intermediate is freed when its Matrix goes out of
    // scope.
    Matrix XT(matrix_transpose(s->X, s->n));
    Matrix AX(matrix_product(A, s->X, s->n));
    return Matrix(matrix_product(XT.get(), AX.get(), s->n));
}

TEST(MatrixHelpers, InverseCholeskyProductsAndTransposes)
{
    struct Case {
        std::string what;
        int n;
        std::vector<double> A; // symmetric positive definite
    };
    const std::vector<Case> cases = {
        {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"diagonal", 2, {4, 0, 0, 9}},
        {"dense", 4, {10, 2, 3, 1, 2, 8, -1, 0.5, 3, -1, 9, 2, 1, 0.5, 2, 7}},
        {"single", 1, {2.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int n = c.n;
        // Only the lower triangle is read: garbage above the diagonal must not matter.
        std::vector<double> lower = c.A;
        // Filling above the diagonal with 1e9 shows the helpers read only the lower triangle,
        // while L L^T is still compared with the full symmetric A.
        for (int r = 0; r < n; ++r)
            for (int k = r + 1; k < n; ++k)
                lower[r * n + k] = 1e9;

        Matrix L(cholesky_lower(lower.data(), n));
        Matrix LT(matrix_transpose(L.get(), n));
        Matrix LLT(matrix_product(L.get(), LT.get(), n));
        Matrix inv(spd_inverse(lower.data(), n));
        Matrix check(matrix_product(c.A.data(), inv.get(), n));
        for (int r = 0; r < n; ++r)
            for (int k = 0; k < n; ++k) {
                EXPECT_NEAR(at(LLT.get(), n, r, k), c.A[r * n + k], 1e-12);
                if (k > r) {
                    EXPECT_EQ(at(L.get(), n, r, k), 0.0);
                }
                EXPECT_NEAR(at(check.get(), n, r, k), r == k ? 1.0 : 0.0, 1e-12);
                EXPECT_EQ(at(inv.get(), n, r, k), at(inv.get(), n, k, r)) << "symmetric";
            }
        // lower[1] is entry (0, 1) and must still be 1e9, so neither cholesky_lower nor
        // spd_inverse wrote into its argument; with n = 1, index 0 holds the only value.
        EXPECT_EQ(lower[n > 1 ? 1 : 0], n > 1 ? 1e9 : c.A[0]) << "argument left alone";
    }
    const double diag[] = {4, 0, 0, 9};
    Matrix inv(spd_inverse(diag, 2));
    EXPECT_DOUBLE_EQ(inv.get()[0], 0.25);
    EXPECT_DOUBLE_EQ(inv.get()[3], 1.0 / 9.0);
    EXPECT_EQ(inv.get()[1], 0.0);

    // Non-symmetric products and transposes, and the lower triangle of A B^T.
    const double A[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const double B[] = {0, 1, 0, 2, 0, 1, 1, 1, 3};
    Matrix AB(matrix_product(A, B, 3));
    const double expectedAB[] = {7, 4, 11, 16, 10, 23, 25, 16, 35};
    Matrix AT(matrix_transpose(A, 3));
    // lower_product_transposed keeps only the lower triangle of A B^T, with zeros above it, as the
    // loop below checks entry by entry.
    Matrix lowerABT(lower_product_transposed(A, B, 3));
    double inPlace[9];
    std::copy(A, A + 9, inPlace);
    matrix_transpose_in_place(inPlace, 3);
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(at(AB.get(), 3, r, k), expectedAB[r * 3 + k]);
            EXPECT_EQ(at(AT.get(), 3, r, k), A[k * 3 + r]);
            EXPECT_EQ(inPlace[r * 3 + k], A[k * 3 + r]);
            // Entry (r, k) of A B^T is the dot product of row r of A with row k of B.
            double abt = 0;
            for (int m = 0; m < 3; ++m)
                abt += A[r * 3 + m] * B[k * 3 + m];
            EXPECT_EQ(at(lowerABT.get(), 3, r, k), k <= r ? abt : 0.0);
        }
}

// A builder as the callers use it, tuned so that its lowest mode sits at 2 pi f.
struct Builder {
    // build(n, f, decay) returns a system whose lowest mode lies at 2πf, and ratio(k) is the
    // expected omega[k] / omega[0].
    std::string what;
    std::function<t_modal_system*(int n, double f, float decay)> build;
    std::function<double(int mode)> ratio; // textbook ratio of mode k to mode 0 (sorted)
};

// Roots of cos(b) cosh(b) = 1, the free-free beam: an independent reference for the beam's ratios.
double freeBeamRoot(int k)
{
    // Bisects cos b - 1/cosh b over (k + 1.5)π ± 0.5, keeping the half where the sign changes; 200
    // halvings narrow the interval far below double precision, and k = 0 lands near 4.73.
    double lo = (k + 1.5) * M_PI - 0.5, hi = (k + 1.5) * M_PI + 0.5;
    auto f = [](double b) { return std::cos(b) - 1.0 / std::cosh(b); };
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        ((f(lo) > 0) == (f(mid) > 0) ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// Sorted ratios of a rectangle's modes (i, j): sqrt of the sum for a membrane, the sum for a plate.
std::vector<double> rectangleRatios(int h, double r, bool plate)
{
    std::vector<double> values;
    for (int i = 1; i <= h; ++i)
        for (int j = 1; j <= h; ++j) {
            // For a rectangle of aspect r this is i² + j²/r²; mode (1, 1) with r = 1.3 gives 1 +
            // 1/1.69 ≈ 1.5917, and every value is then divided by the smallest of the 16.
            const double s = i * i + j * j / (r * r);
            values.push_back(plate ? s : std::sqrt(s));
        }
    std::sort(values.begin(), values.end());
    const double first = values[0];
    for (auto& v : values)
        v /= first;
    return values;
}

std::vector<Builder> builders()
{
    const double r = 1.3; // width over length of the membranes and plates
    // The ratio tables are static, so they are computed once and the lambdas can refer to them
    // without capturing them.
    static const std::vector<double> membrane = rectangleRatios(4, r, false);
    static const std::vector<double> plate = rectangleRatios(4, r, true);
    return {
        {"string",
         [](int n, double f, float d) { return create_string_modal_system(n, 50.0f / f, 100, 0.01f, d, 0.0f); },
         [](int k) { return k + 1.0; }},
        {"beam",
         [](int n, double f, float d) {
             // The beam's lowest mode is (4.73 / L)² · 100, as BeamAndBarShapes checks, so L =
             // 4.73 · sqrt(100 / (2πf)) puts it at 2πf.
             return create_beam_modal_system(n, 4.73f * std::sqrt(100.0f / (kTwoPi * f)), 100, 0.01f, d);
         },
         [](int k) { return std::pow(freeBeamRoot(k) / freeBeamRoot(0), 2); }},
        {"marimba",
         [](int n, double f, float d) {
             return create_marimba_modal_system(n, 4.73f * std::sqrt(100.0f / (kTwoPi * f)), 100, 0.01f, d);
         },
         [](int k) {
             // The first five bar roots come from this table; beyond them the root grows linearly
             // with k.
             const double bar[] = {4.73, 9.413, 15.45, 20.71, 24.58};
             const double root = k < 5 ? bar[k] : k * 4.44284 + 6.6642604;
             return std::pow(root / 4.73, 2);
         }},
        {"membrane",
         [r](int n, double f, float d) {
             return create_membrane_modal_system(n, 1, r, 100, (100 / (r * r) + 100) / (4 * f * f), d);
         },
         [](int k) { return membrane[k]; }},
        {"plate",
         [r](int n, double f, float d) {
             return create_plate_modal_system(n, 1, r, 100, 986.9605 * std::pow(1 / (r * r) + 1, 2) / (4 * f * f), d);
         },
         [](int k) { return plate[k]; }},
    };
}

TEST(ModalBuilders, ModeFrequenciesFollowTheTextbookRatios)
{
    const double f = 220.0;
    for (const auto& b : builders()) {
        SCOPED_TRACE(b.what);
        SystemPtr s(b.build(16, f, 1.0f));
        ASSERT_TRUE(s);
        ASSERT_EQ(s->n, 16);
        // Lowest mode at 2 pi f with the callers' arguments, to single-precision rounding.
        EXPECT_NEAR(s->omega[0] / (kTwoPi * f), 1.0, 2e-6);
        for (int k = 0; k < s->n; ++k) {
            // The beam's fixed roots (4.73, 7.853, ...) carry four or five digits.
            const double tolerance = b.what == "beam" ? 2e-4 : 2e-6;
            // The beam's tolerance is looser because the builder's fixed roots carry only a few
            // digits, while the reference roots are bisected to full precision.
            EXPECT_NEAR(s->omega[k] / s->omega[0], b.ratio(k), tolerance * b.ratio(k)) << "mode " << k;
        }
    }
}

TEST(ModalBuilders, ProjectionGivesModalMassStiffnessAndDamping)
{
    const float decay = 3.5f;
    for (const auto& b : builders()) {
        for (int n : {1, 2, 5, 9, 16}) {
            SCOPED_TRACE(b.what + " n=" + std::to_string(n));
            SystemPtr s(b.build(n, 330.0, decay));
            ASSERT_TRUE(s);
            // Surface builders round the requested count to a square grid, so the sizes come from
            // s->n rather than n.
            const int m = s->n;
            Matrix I(matrix_product(s->X, s->invX, m));
            Matrix mass = project(s.get(), s->M);
            Matrix stiffness = project(s.get(), s->K);
            Matrix damping = project(s.get(), s->C);
            // The largest modal mass scales the off-diagonal tolerances, so they do not depend on
            // the builder's units.
            double maxMass = 0;
            for (int k = 0; k < m; ++k)
                maxMass = std::max(maxMass, at(mass.get(), m, k, k));
            for (int r = 0; r < m; ++r) {
                const double mr = at(mass.get(), m, r, r);
                EXPECT_GT(mr, 0.0);
                EXPECT_NEAR(at(stiffness.get(), m, r, r) / mr, s->omega[r] * s->omega[r],
                            2e-6 * s->omega[r] * s->omega[r]);
                // Damping projects to 2 · decay per unit modal mass, which is 7 for decay 3.5.
                EXPECT_NEAR(at(damping.get(), m, r, r) / mr, 2.0 * decay, 1e-6);
                for (int c = 0; c < m; ++c) {
                    EXPECT_NEAR(at(I.get(), m, r, c), r == c ? 1.0 : 0.0, 1e-9);
                    // The string's shapes are single-precision sines: its residues are larger.
                    if (c != r) {
                        EXPECT_NEAR(at(mass.get(), m, r, c), 0.0, 1e-6 * maxMass);
                        EXPECT_NEAR(at(damping.get(), m, r, c), 0.0, 1e-6 * maxMass * decay);
                    }
                }
            }
            // Every mode has the modal mass density; the string's is density (n + 1) / 2.
            const bool surface = b.what == "membrane" || b.what == "plate";
            // values[3] is read for membrane and plate and values[2] otherwise; for the string,
            // the modal mass is that value times (m + 1) / 2, so 16 modes give 8.5 times.
            const double density = s->modal_params->values[surface ? 3 : 2];
            const double modalMass = b.what == "string" ? density * (m + 1) / 2 : density;
            for (int k = 0; k < m; ++k)
                EXPECT_NEAR(at(mass.get(), m, k, k), modalMass, 2e-6 * modalMass) << k;
        }
    }
}

TEST(ModalBuilders, StringEdgeCases)
{
    // One mode: the tuning fork and electric piano case.
    SystemPtr one(create_string_modal_system(1, 0.1911169f, 100, 0.01f, 10, 0));
    ASSERT_TRUE(one);
    const double w0 = one->omega[0];
    EXPECT_NEAR(w0, 1643.81, 0.01);
    EXPECT_NEAR(w0 / kTwoPi, 261.62, 0.01);
    EXPECT_NEAR(one->X[0], 1.0, 1e-7);
    EXPECT_NEAR(one->invX[0], 1.0, 1e-7);
    EXPECT_NEAR(one->M[0], 0.01, 1e-9);
    EXPECT_NEAR(one->C[0], 2 * 10 * 0.01, 1e-8);
    EXPECT_NEAR(one->K[0], 0.01 * w0 * w0, 1e-6 * 0.01 * w0 * w0);

    // Inharmonic stretch leaves the first mode alone.
    const float f = 196.0f, inh = 0.05f;
    SystemPtr s(create_string_modal_system(6, 50.0f / f, 100, 0.01f, 1, inh));
    ASSERT_TRUE(s);
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(s->omega[i], kTwoPi * f * (i + 1) * (1 + inh * inh * i * i), 2e-6 * s->omega[i]) << i;
    // The sine basis: invX = 2/(n+1) X^T.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(s->invX[r * 6 + c], 2.0 / 7.0 * s->X[c * 6 + r], 1e-6);

    // Counts of zero or below give nullptr, and free_modal_system accepts nullptr.
    EXPECT_EQ(create_string_modal_system(0, 1, 100, 0.01f, 1, 0), nullptr);
    EXPECT_EQ(create_beam_modal_system(-3, 1, 100, 0.01f, 1), nullptr);
    EXPECT_EQ(create_membrane_modal_system(0, 1, 1, 100, 0.01f, 1), nullptr);
    free_modal_system(nullptr);
}

TEST(ModalBuilders, BeamAndBarShapes)
{
    SystemPtr one(create_beam_modal_system(1, 2, 100, 0.01f, 1));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->X[0], 1.0);
    EXPECT_NEAR(one->omega[0], std::pow(4.73f / 2.0f, 2) * 100.0, 1e-3);

    SystemPtr two(create_beam_modal_system(2, 2, 100, 0.01f, 1));
    ASSERT_TRUE(two);
    // X is indexed [point · n + mode]: with two modes, mode 0 is 1 at both points and mode 1
    // changes sign between them.
    const double expected[] = {1, 1, 1, -1};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(two->X[i], expected[i], 1e-12) << i;

    for (int n : {5, 8, 24}) {
        for (bool marimba : {false, true}) {
            SystemPtr s(marimba ? create_marimba_modal_system(n, 1.5f, 100, 0.01f, 1)
                                : create_beam_modal_system(n, 1.5f, 100, 0.01f, 1));
            ASSERT_TRUE(s);
            for (int k = 0; k < n; ++k) {
                // Every mode is 1 at the first point, and at the last point it alternates sign
                // with the mode index.
                EXPECT_NEAR(s->X[k], 1.0, 1e-9) << "n=" << n << " mode " << k << " at the first end";
                EXPECT_NEAR(s->X[(n - 1) * n + k], k % 2 ? -1.0 : 1.0, 1e-9) << "far end";
            }
        }
    }
    SystemPtr beam(create_beam_modal_system(4, 1, 100, 0.01f, 1));
    SystemPtr bar(create_marimba_modal_system(4, 1, 100, 0.01f, 1));
    EXPECT_NEAR(bar->omega[1] / bar->omega[0], 3.960, 1e-3);
    EXPECT_NEAR(beam->omega[1] / beam->omega[0], 2.756, 1e-3);
    // Many modes: the shape formula stays finite where cosh and e^x would overflow.
    SystemPtr wide(create_beam_modal_system(240, 1, 100, 0.01f, 1));
    for (int i = 0; i < 240 * 240; ++i)
        ASSERT_TRUE(std::isfinite(wide->X[i])) << i;
}

TEST(ModalBuilders, SurfaceGridsAndModeOrder)
{
    struct Case {
        int requested, points;
    } cases[] = {{1, 1}, {10, 9}, {12, 9}, {13, 16}, {100, 100}};
    for (const auto& c : cases) {
        SystemPtr membrane(create_membrane_modal_system(c.requested, 1, 1.2f, 100, 0.01f, 1));
        SystemPtr plate(create_plate_modal_system(c.requested, 1, 1.2f, 100, 0.01f, 1));
        ASSERT_TRUE(membrane && plate);
        EXPECT_EQ(membrane->n, c.points) << c.requested;
        EXPECT_EQ(plate->n, c.points) << c.requested;
        for (int k = 1; k < membrane->n; ++k) {
            EXPECT_LE(membrane->omega[k - 1], membrane->omega[k]);
            EXPECT_LE(plate->omega[k - 1], plate->omega[k]);
        }
    }
    // A square membrane: (1,2) and (2,1) share a frequency; the one met first, (1,2), keeps
    // position 1: its shape varies along the grid's columns, (2,1)'s along its rows.
    SystemPtr square(create_membrane_modal_system(9, 1, 1, 100, 0.01f, 1));
    ASSERT_TRUE(square);
    EXPECT_DOUBLE_EQ(square->omega[1], square->omega[2]);
    const int g = 9;
    // Grid point (u, v) of the 3 by 3 grid is row u · 3 + v of X, and each column of X is one
    // mode.
    auto shape = [&](int mode, int u, int v) { return square->X[(u * 3 + v) * g + mode]; };
    EXPECT_NEAR(shape(1, 0, 0), -shape(1, 0, 2), 1e-6) << "antisymmetric along v";
    EXPECT_NEAR(shape(1, 0, 0), shape(1, 2, 0), 1e-6) << "symmetric along u";
    EXPECT_NEAR(shape(2, 0, 0), -shape(2, 2, 0), 1e-6);
}

TEST(ModalBuilders, PointAccessors)
{
    SystemPtr s(create_string_modal_system(8, 2.0f, 100, 0.01f, 1, 0));
    ASSERT_TRUE(s);
    // For 8 points over length 2, a position x maps to index floor(x / 2 · 8): 1.0 gives 4, 1.99
    // gives 7 and 0.6 gives 2, and positions outside the length are clamped to 0 or 7.
    EXPECT_EQ(s->get_point_index(s.get(), 0.0), 0);
    EXPECT_EQ(s->get_point_index(s.get(), 1.0), 4);
    EXPECT_EQ(s->get_point_index(s.get(), 1.99), 7);
    EXPECT_EQ(s->set_point_index(s.get(), 0.6, 0, 0, 42), 0);
    EXPECT_EQ(s->point_index[2], 42);
    // Outside the domain the accessors stay on the table.
    EXPECT_EQ(s->get_point_index(s.get(), 5.0), 7);
    EXPECT_EQ(s->get_point_index(s.get(), -1.0), 0);
}

} // namespace
