// Modal systems: dense matrix helpers, the common build pipeline and the string, beam, bar, membrane and plate builders.
#include "dsp/modal_system.h"

#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace qel {

namespace {

constexpr float kPi = 3.1415927f;

// Callers cannot handle a partial system, so a failed matrix allocation ends the process.
void* callocOrExit(size_t count, size_t size)
{
    // calloc may return null for a zero count, which would look like a failure here. Asking for
    // one element instead stops a zero-sized matrix from ending the process.
    void* p = std::calloc(count == 0 ? 1 : count, size);
    if (!p)
        std::exit(-1);
    return p;
}

// Both factors are widened before multiplying so n * n cannot overflow int: n = 50000 gives 2.5e9,
// past the int range but fine as size_t.
size_t squared(int n) { return static_cast<size_t>(n) * static_cast<size_t>(n); }

// Maps a position along the first parameter (length, or lengthA for surfaces) to one of n slots.
// For example, n = 10, first parameter 2.0 and position 0.5 give 2.5, so slot 2. NaN also falls to
// slot 0.
int32_t pointSlot(const t_modal_system* system, double position)
{
    const double scaled = system->n * position / system->modal_params->values[0];
    // Positions outside 0 .. first parameter are outside the accessors' domain: keep them on the table.
    if (!(scaled >= 0.0))
        return 0;
    if (scaled >= system->n)
        return system->n - 1;
    return static_cast<int32_t>(scaled);
}

int32_t getPointIndex(t_modal_system* system, double position)
{
    // Reads the table entry of the slot that pointSlot chooses.
    return system->point_index[pointSlot(system, position)];
}

// The two unnamed doubles are ignored; the signature has to fit the set_point_index slot it is
// stored in. It always reports 0.
int32_t setPointIndex(t_modal_system* system, double position, double, double, int32_t value)
{
    system->point_index[pointSlot(system, position)] = value;
    return 0;
}

// The record, its parameter record and its point table; nullptr when one of them cannot be allocated.
t_modal_system* allocateSystem(int n, const float (&params)[4])
{
    // The matrix and omega fields stay zeroed by calloc until a builder fills them. Each failure
    // frees what was already allocated, in reverse order.
    if (n < 1)
        return nullptr;
    auto* modalParams = static_cast<t_modal_params*>(std::calloc(1, sizeof(t_modal_params)));
    if (!modalParams)
        return nullptr;
    for (int i = 0; i < 4; ++i)
        modalParams->values[i] = params[i];
    auto* system = static_cast<t_modal_system*>(std::calloc(1, sizeof(t_modal_system)));
    if (!system) {
        std::free(modalParams);
        return nullptr;
    }
    system->n = n;
    system->point_index = static_cast<int32_t*>(std::calloc(static_cast<size_t>(n), sizeof(int32_t)));
    if (!system->point_index) {
        std::free(system);
        std::free(modalParams);
        return nullptr;
    }
    // The point table starts as the identity: slot i names point i.
    for (int i = 0; i < n; ++i)
        system->point_index[i] = i;
    system->modal_params = modalParams;
    system->get_point_index = getPointIndex;
    system->set_point_index = setPointIndex;
    return system;
}

// invX = X^T (X X^T)^-1, which is the inverse of the square, non-singular X.
void computeInverseShapes(t_modal_system* s)
{
    const int n = s->n;
    // Only the lower triangle of X X^T is filled. cholesky_lower reads nothing above the diagonal,
    // so the zeros there do no harm.
    double* G = lower_product_transposed(s->X, s->X, n);
    double* H = spd_inverse(G, n);
    double* P = matrix_product(H, s->X, n);
    // H is symmetric, so (H X)^T = X^T H, which is the formula above, without another product.
    matrix_transpose_in_place(P, n);
    s->invX = P;
    // G and H are scratch. P is kept as invX and released by free_modal_system.
    std::free(G);
    std::free(H);
}

// M = invX^T (Dm invX): every mode gets the modal mass held on the diagonal of Dm.
void setEqualModalMass(t_modal_system* s, const double* Dm)
{
    const int n = s->n;
    double* invXT = matrix_transpose(s->invX, n);
    double* DmInvX = matrix_product(Dm, s->invX, n);
    // Since invX X = I, X^T M X gives Dm back, so each mode's mass is its diagonal entry of Dm.
    s->M = matrix_product(invXT, DmInvX, n);
    std::free(invXT);
    std::free(DmInvX);
}

// Damping and stiffness from the modal mass, so that per mode K/M = omega^2 and C/M = 2 decay.
void finishModalSystem(t_modal_system* s, float decay, bool roundOmegaSquared)
{
    const int n = s->n;
    double* XT = matrix_transpose(s->X, n);
    double* MX = matrix_product(s->M, s->X, n);
    // KN = X^T M X is the mass seen per mode. Only its diagonal feeds C, and K takes KN with that
    // diagonal scaled.
    double* KN = matrix_product(XT, MX, n);

    double* D = calloc_matrix_or_exit(n);
    const float twoDecay = 2.0f * decay;
    for (int i = 0; i < n; ++i)
        D[i * n + i] = KN[i * n + i] * static_cast<double>(twoDecay);

    double* invXT = matrix_transpose(s->invX, n);
    double* DInvX = matrix_product(D, s->invX, n);
    s->C = matrix_product(invXT, DInvX, n);

    for (int i = 0; i < n; ++i) {
        double factor = s->omega[i] * s->omega[i];
        // Only the string builder asks for this: omega^2 is rounded to float before it scales the
        // modal mass.
        if (roundOmegaSquared)
            factor = static_cast<float>(factor);
        // Example: modal mass 1 and omega 100 rad/s give a stiffness entry of 10000.
        KN[i * n + i] *= factor;
    }
    double* KNInvX = matrix_product(KN, s->invX, n);
    s->K = matrix_product(invXT, KNInvX, n);

    // Every temporary is freed here; only C and K stay in the record.
    std::free(XT);
    std::free(MX);
    std::free(KN);
    std::free(D);
    std::free(invXT);
    std::free(DInvX);
    std::free(KNInvX);
}

// Roots of the free-free beam, (k + 1.5) pi from the fourth on.
float beamRoot(int k)
{
    static const float first[3] = {4.73f, 7.853f, 10.996f};
    // From the fourth root on, k = 3 gives 3 pi + 1.5 pi, about 14.137.
    return k < 3 ? first[k] : static_cast<float>(k) * kPi + 4.712389f;
}

// Roots of an undercut bar tuned to the marimba's overtones.
float barRoot(int k)
{
    static const float first[5] = {4.73f, 9.413f, 15.45f, 20.71f, 24.58f};
    // Indices below 5 read the table; k = 5 gives 5 x 4.44284 + 6.66426, about 28.88.
    return k < 5 ? first[k] : static_cast<float>(k) * 4.44284f + 6.6642604f;
}

// Free-free beam shapes at n points, mirrored from the first half; the mode's shape is 1 at the ends
// (times -1 at the far end for odd modes). Also fills the beam's omega and the diagonal mass.
void buildBeamShapes(t_modal_system* s, float length, float tension, float density, double* Dm)
{
    const int n = s->n;
    double* kappa = calloc_doubles_or_exit(n);
    const float root = std::sqrt(tension / density);
    for (int k = 0; k < n; ++k) {
        kappa[k] = beamRoot(k) * (1.0f / length);
        // omega = kappa^2 sqrt(tension / density), so a beam's frequency grows with the square of
        // the wave number. kappa is formed in float before it is stored as double.
        s->omega[k] = kappa[k] * kappa[k] * root;
        Dm[k * n + k] = density;
        // A single point cannot be mirrored, and the spacing below would divide by n - 1 = 0, so
        // its one shape entry is just 1.
        if (n == 1) {
            s->X[0] = 1.0;
            continue;
        }
        const double b = kappa[k] * length;
        double sigma = (std::cosh(b) - std::cos(b)) / (std::sinh(b) - std::sin(b));
        if (!std::isfinite(sigma))
            sigma = 1.0; // cosh overflowed: sigma is 1 to double precision long before
        // At x = 0 the shape below sums to 0.5 (1 + 0.5 + h + 0.5 sigma) = 1 for any sigma, which
        // puts the ends at 1.
        const double h = 0.5 - 0.5 * sigma;
        // Only the first half of the points is computed. For example, n = 5 gives half = 3: points
        // 0 to 2 are computed directly, and points 3 and 4 are copied from 1 and 0.
        const int half = (n + 1) / 2;
        for (int j = 0; j < half; ++j) {
            // Points are spaced length / (n - 1) apart, from 0 to length.
            const float p = static_cast<float>(j) * length / static_cast<float>(n - 1);
            const double x = kappa[k] * p;
            // h is 0 once sigma rounds to 1; skipping its term keeps e^x from overflowing into 0 * inf.
            const double grow = h != 0.0 ? h * std::exp(x) : 0.0;
            s->X[j * n + k] =
                0.5 * (std::cos(x) + 0.5 * std::exp(-x) + grow + sigma * (0.5 * std::exp(-x) - std::sin(x)));
        }
        // The sign is (-1)^k: even-indexed modes mirror symmetrically, odd-indexed ones with a
        // sign flip.
        const double sign = std::pow(-1.0f, static_cast<float>(k));
        for (int j = half; j < n; ++j)
            s->X[j * n + k] = sign * s->X[(n - 1 - j) * n + k];
    }
    std::free(kappa);
}

t_modal_system* createBeamLike(int n, float length, float tension, float density, float decay, bool marimba)
{
    // Beams use only three parameters, so the fourth is stored as 0.
    t_modal_system* s = allocateSystem(n, {length, tension, density, 0.0f});
    if (!s)
        return nullptr;
    double* Dm = calloc_matrix_or_exit(n);
    s->X = calloc_matrix_or_exit(n);
    s->omega = calloc_doubles_or_exit(n);
    buildBeamShapes(s, length, tension, density, Dm);
    // The marimba keeps the beam's shapes and mass but replaces each omega with one from the bar's
    // roots.
    if (marimba) {
        const double root = std::sqrt(static_cast<double>(tension) / static_cast<double>(density));
        for (int k = 0; k < n; ++k) {
            const double kappa = barRoot(k) * (1.0f / length);
            s->omega[k] = kappa * kappa * root;
        }
    }
    // The order matters: the mass needs invX, and finishModalSystem needs invX, M and omega.
    computeInverseShapes(s);
    setEqualModalMass(s, Dm);
    std::free(Dm);
    finishModalSystem(s, decay, false);
    return s;
}

t_modal_system* createSurface(int requested, float lengthA, float lengthB, float tension, float density, float decay,
                              bool plate)
{
    if (requested < 1)
        return nullptr;
    // Rounds sqrt(requested) to a grid side. For example, 10 gives 3.66 and h = 3 (9 modes), while
    // 13 gives 4.11 and h = 4 (16 modes), so the mode count can differ from the request.
    const int h = static_cast<int>(std::sqrt(static_cast<float>(requested)) + 0.5f);
    const int g = h * h;
    // values[0] is lengthA, so point positions are measured along the first side.
    t_modal_system* s = allocateSystem(g, {lengthA, lengthB, tension, density});
    if (!s)
        return nullptr;
    double* Dm = calloc_matrix_or_exit(g);
    double* mx = calloc_doubles_or_exit(g);
    double* my = calloc_doubles_or_exit(g);
    s->X = calloc_matrix_or_exit(g);
    s->omega = calloc_doubles_or_exit(g);

    const float speedSquared = tension / density;
    const float root = std::sqrt(tension / density);
    for (int i = 1; i <= h; ++i) {
        for (int j = 1; j <= h; ++j) {
            const int m = (i - 1) * h + (j - 1);
            const double kx = static_cast<float>(i) * kPi * (1.0f / lengthA);
            const double ky = static_cast<float>(j) * kPi * (1.0f / lengthB);
            const double k2 = kx * kx + ky * ky;
            // The plate's frequency is proportional to k^2, the membrane's to |k|.
            s->omega[m] = plate ? k2 * root : std::sqrt(static_cast<double>(speedSquared) * k2);
            Dm[m * g + m] = density;
            // Mode m has half-wave counts i and j along the two sides, kept for the shape grid
            // below.
            mx[m] = i;
            my[m] = j;
        }
    }
    // The product of two symmetric sine grids is a symmetric matrix: column m is mode m at the points.
    const double pi = kPi;
    for (int m = 0; m < g; ++m)
        for (int u = 0; u < h; ++u)
            for (int v = 0; v < h; ++v)
                s->X[m * g + u * h + v] =
                    std::sin(mx[m] * (u + 1) * pi / (h + 1)) * std::sin(my[m] * (v + 1) * pi / (h + 1));
    std::free(mx);
    std::free(my);

    // Ascending frequency by selection; modes at or above 2 pi 1e5 rad/s stay where they are.
    const float bound = 628318.5625f;
    for (int i = 0; i < g; ++i) {
        // Only omegas below the bound can be picked. If none of the remaining ones is, found stays
        // -1 and slot i is left as it is.
        double smallest = bound;
        int found = -1;
        for (int u = i; u < g; ++u) {
            if (s->omega[u] < smallest) {
                smallest = s->omega[u];
                found = u;
            }
        }
        if (found < 0 || found == i)
            continue;
        const double w = s->omega[i];
        s->omega[i] = s->omega[found];
        s->omega[found] = w;
        // Swapping the column of X keeps each shape with its omega. Dm needs no swap because every
        // diagonal entry is density.
        for (int r = 0; r < g; ++r) {
            const double x = s->X[r * g + i];
            s->X[r * g + i] = s->X[r * g + found];
            s->X[r * g + found] = x;
        }
    }

    computeInverseShapes(s);
    setEqualModalMass(s, Dm);
    std::free(Dm);
    finishModalSystem(s, decay, false);
    return s;
}

} // namespace

double* calloc_matrix_or_exit(int n)
{
    return static_cast<double*>(callocOrExit(squared(n), sizeof(double)));
}

double* calloc_doubles_or_exit(int n)
{
    return static_cast<double*>(callocOrExit(static_cast<size_t>(n), sizeof(double)));
}

float* calloc_floats_or_exit(int n)
{
    return static_cast<float*>(callocOrExit(static_cast<size_t>(n), sizeof(float)));
}

// Computes R = A B^T, lower triangle with the diagonal only; the upper part stays zero.
double* lower_product_transposed(const double* A, const double* B, int n)
{
    double* R = calloc_matrix_or_exit(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += A[i * n + k] * B[j * n + k];
            R[i * n + j] = sum;
        }
    return R;
}

// Factors A = L L^T for a symmetric positive definite A, reading only A's lower triangle. No pivot
// is checked: a non-positive one makes std::sqrt give NaN, which spreads through the rest of L.
double* cholesky_lower(const double* A, int n)
{
    double* L = calloc_matrix_or_exit(n);
    // Column 0 is filled first from the first pivot. Each later column subtracts the products of
    // the columns before it.
    const double first = std::sqrt(A[0]);
    L[0] = first;
    for (int k = 1; k < n; ++k)
        L[k * n] = A[k * n] * (1.0 / first);
    for (int i = 1; i < n; ++i) {
        double s = A[i * n + i];
        for (int j = 0; j < i; ++j)
            s -= L[i * n + j] * L[i * n + j];
        const double d = std::sqrt(s);
        L[i * n + i] = d;
        for (int k = i + 1; k < n; ++k) {
            double t = A[k * n + i];
            for (int l = 0; l < i; ++l)
                t -= L[i * n + l] * L[k * n + l];
            L[k * n + i] = (1.0 / d) * t;
        }
    }
    return L;
}

double* spd_inverse(const double* A, int n)
{
    // A^-1 = (L L^T)^-1 = L^-T L^-1, so only the triangular inverse is formed.
    double* L = cholesky_lower(A, n);
    double* Y = calloc_matrix_or_exit(n);
    // Y = L^-1 by forward substitution, column by column.
    for (int i = 0; i < n; ++i) {
        Y[i * n + i] = 1.0 / L[i * n + i];
        for (int k = i + 1; k < n; ++k) {
            double sum = 0.0;
            for (int c = i; c < k; ++c)
                sum += Y[c * n + i] * L[k * n + c];
            Y[k * n + i] = -sum / L[k * n + k];
        }
    }
    // A^-1 = Y^T Y, symmetric, written over L.
    for (int c = 0; c < n; ++c)
        for (int i = 0; i <= c; ++i) {
            // Y is lower triangular, so rows above c add nothing and the sum starts at r = c.
            double sum = 0.0;
            for (int r = c; r < n; ++r)
                sum += Y[r * n + i] * Y[r * n + c];
            // L is no longer needed once Y exists, so its buffer takes the result, mirrored into
            // both halves.
            L[i * n + c] = sum;
            L[c * n + i] = sum;
        }
    std::free(Y);
    return L;
}

// Row-major n x n product, O(n^3); the caller owns and frees the new buffer.
double* matrix_product(const double* A, const double* B, int n)
{
    double* R = calloc_matrix_or_exit(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double sum = 0.0;
            for (int k = 0; k < n; ++k)
                sum += A[i * n + k] * B[k * n + j];
            R[i * n + j] = sum;
        }
    return R;
}

double* matrix_transpose(const double* A, int n)
{
    double* R = calloc_matrix_or_exit(n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            R[i * n + j] = A[j * n + i];
    return R;
}

// Swaps each entry below the diagonal with its mirror, once per pair.
void matrix_transpose_in_place(double* A, int n)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            const double t = A[i * n + j];
            A[i * n + j] = A[j * n + i];
            A[j * n + i] = t;
        }
}

// Accepts nullptr. Fields a builder left null are passed to std::free, which accepts null.
void free_modal_system(t_modal_system* system)
{
    if (!system)
        return;
    std::free(system->M);
    std::free(system->C);
    std::free(system->K);
    std::free(system->X);
    std::free(system->invX);
    std::free(system->omega);
    std::free(system->point_index);
    std::free(system->modal_params);
    std::free(system);
}

t_modal_system* create_string_modal_system(int n, float length, float tension, float density, float decay,
                                           float inharmonicity)
{
    t_modal_system* s = allocateSystem(n, {length, tension, density, 0.0f});
    if (!s)
        return nullptr;
    s->X = calloc_matrix_or_exit(n);
    s->M = calloc_matrix_or_exit(n);
    s->omega = calloc_doubles_or_exit(n);
    const float speed = std::sqrt(tension / density);
    const float inharmonicitySquared = inharmonicity * inharmonicity;
    // Points sit at j / (n + 1) along the string, so both fixed ends are left out of the grid.
    const float pointStep = 1.0f / static_cast<float>(n + 1);
    for (int i = 0; i < n; ++i) {
        const float k = static_cast<float>(i + 1) * kPi;
        // Stretches the partials. Inharmonicity 0.01 leaves mode 0 at factor 1 and gives mode 10 a
        // factor of 1 + 1e-4 x 100 = 1.01.
        const float stretch = 1.0f + inharmonicitySquared * static_cast<float>(i * i);
        s->omega[i] = stretch * (k * speed) * (1.0f / length);
        // M is set straight to density on the diagonal, so setEqualModalMass is not used here.
        s->M[i * n + i] = density;
        for (int j = 0; j < n; ++j) {
            const float argument = (static_cast<float>(j + 1) * k) * pointStep;
            // Each shape entry is rounded through float before it is stored.
            s->X[j * n + i] = static_cast<float>(std::sin(static_cast<double>(argument)));
        }
    }
    computeInverseShapes(s);
    // Only this builder rounds omega^2 to float.
    finishModalSystem(s, decay, true);
    return s;
}

t_modal_system* create_beam_modal_system(int n, float length, float tension, float density, float decay)
{
    return createBeamLike(n, length, tension, density, decay, false);
}

t_modal_system* create_marimba_modal_system(int n, float length, float tension, float density, float decay)
{
    return createBeamLike(n, length, tension, density, decay, true);
}

t_modal_system* create_membrane_modal_system(int n, float length_a, float length_b, float tension, float density,
                                             float decay)
{
    return createSurface(n, length_a, length_b, tension, density, decay, false);
}

t_modal_system* create_plate_modal_system(int n, float length_a, float length_b, float tension, float density,
                                          float decay)
{
    return createSurface(n, length_a, length_b, tension, density, decay, true);
}

} // namespace qel
