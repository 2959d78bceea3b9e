// Modal systems: the discretised vibrating structure, its dense matrix helpers and its builders.
#pragma once

#include <cstdint>

namespace qel {

struct t_modal_system;

// The builder's physical parameters; the first field divides the point accessors' positions.
// Strings, beams and bars use {length, tension, density}; membranes and plates
// {length_a, length_b, tension, density}.
struct t_modal_params {
    float values[4];
};

// n points and n modes; all matrices dense, row-major n x n doubles, element (r, c) at r*n + c.
struct t_modal_system {
    int32_t n;
    double* M;     // mass, point coordinates
    double* C;     // damping, point coordinates
    double* K;     // stiffness, point coordinates
    double* X;     // mode shapes: (point, mode)
    double* invX;  // inverse of X
    double* omega; // angular frequency of each mode, rad/s, in column order of X
    int32_t (*get_point_index)(t_modal_system* system, double position);
    int32_t (*set_point_index)(t_modal_system* system, double position, double unused1, double unused2,
                               int32_t value);
    int32_t* point_index;
    t_modal_params* modal_params;
};

// Every helper returns a new zero-initialised allocation that the caller releases with std::free.
// A matrix or vector that cannot be allocated ends the process: callers rely on getting it.
double* calloc_matrix_or_exit(int n);
double* calloc_doubles_or_exit(int n);
float* calloc_floats_or_exit(int n);

// Lower triangle of A * B^T (0 above the diagonal).
double* lower_product_transposed(const double* A, const double* B, int n);
// L with L * L^T = A, reading only the lower triangle of A.
double* cholesky_lower(const double* A, int n);
// Full inverse of a symmetric positive definite A given by its lower triangle.
double* spd_inverse(const double* A, int n);
double* matrix_product(const double* A, const double* B, int n);
double* matrix_transpose(const double* A, int n);
void matrix_transpose_in_place(double* A, int n);

void free_modal_system(t_modal_system* system);

// Builders: a complete system, or nullptr when the record cannot be made (n < 1 included).
// Each runs dense O(n^3) work: call them when a module is created, never on the audio thread.
t_modal_system* create_string_modal_system(int n, float length, float tension, float density, float decay,
                                           float inharmonicity);
t_modal_system* create_beam_modal_system(int n, float length, float tension, float density, float decay);
t_modal_system* create_marimba_modal_system(int n, float length, float tension, float density, float decay);
// The membrane and plate lay their points on an h x h grid, h = round(sqrt(n)): the record's n is h^2.
t_modal_system* create_membrane_modal_system(int n, float length_a, float length_b, float tension, float density,
                                             float decay);
t_modal_system* create_plate_modal_system(int n, float length_a, float length_b, float tension, float density,
                                          float decay);

} // namespace qel
