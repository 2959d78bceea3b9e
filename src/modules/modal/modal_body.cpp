// The modal body types' shared factory: line, table, point mapping, resonator.
#include "modules/modal/modal_body.h"

#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/exciter_record.h"
#include "modules/modal/modal_projection.h"
#include "modules/modal/multi_mode.h"
#include "platform/c_locale.h"

#include <cmath>

namespace qel {

namespace {

// Rejects NaN and infinities as well as zero and negatives, so the divisions by length, width and
// frequency in buildTable see finite positive values.
bool positive(float x) noexcept { return std::isfinite(x) && x > 0.0f; }

// The side of the builders' point grid: round(sqrt(modes)), whatever the count.
int gridSide(int modes) noexcept { return static_cast<int>(std::sqrt(static_cast<float>(modes)) + 0.5f); }

// Filled by readLine; width starts at 1 so shapes whose line has no width pass the positive check,
// and the second coordinates stay 0 for the one-dimensional shapes, which never read them.
struct BodyLine {
    int rate = 0;
    int bufferSize = 0;
    float length = 0.0f;
    float width = 1.0f;
    float frequency = 0.0f;
    float decay = 0.0f;
    float inharmonicity = 0.0f;
    int modes = 0;
    float excitation[2] = {};
    float listening[2] = {};
    char name[64] = {};
};

// True only when the shape's format converts every field, name included; a short line leaves the
// count below the expected 9, 10 or 12 and is refused.
bool readLine(const ModalBodyKind& kind, const char* line, BodyLine& v) noexcept
{
    if (!line)
        return false;
    // Only the string line carries inharmonicity; for the other shapes it stays 0 and passes the
    // finite check.
    switch (kind.shape) {
    case ModalBodyShape::string:
        return cSscanf(line, "%d %d %f %f %f %f %d %f %f %63s", &v.rate, &v.bufferSize, &v.length, &v.frequency,
                       &v.decay, &v.inharmonicity, &v.modes, &v.excitation[0], &v.listening[0], v.name) == 10;
    case ModalBodyShape::membrane:
    case ModalBodyShape::plate:
        return cSscanf(line, "%d %d %f %f %f %f %d %f %f %f %f %63s", &v.rate, &v.bufferSize, &v.length, &v.width,
                       &v.frequency, &v.decay, &v.modes, &v.excitation[0], &v.excitation[1], &v.listening[0],
                       &v.listening[1], v.name) == 12;
    default:
        return cSscanf(line, "%d %d %f %f %f %d %f %f %63s", &v.rate, &v.bufferSize, &v.length, &v.frequency,
                       &v.decay, &v.modes, &v.excitation[0], &v.listening[0], v.name) == 9;
    }
}

// Each case turns the requested frequency into a builder length or density; for example f = 100
// gives a beam length of 4.73 * sqrt(0.15915494), about 1.887, and the short beam and marimba
// formula gives 47.3 / sqrt(628.3), the same 1.887.
t_modal_system* buildTable(const ModalBodyKind& kind, const BodyLine& v) noexcept
{
    const float f = v.frequency;
    switch (kind.shape) {
    case ModalBodyShape::string:
        // Length 50 / f with tension 100 and density 0.01 puts the first mode at 2 pi f.
        return create_string_modal_system(v.modes, 50.0f / f, 100.0f, 0.01f, v.decay, v.inharmonicity);
    case ModalBodyShape::beam: {
        const float length = static_cast<float>(4.73 * static_cast<double>(std::sqrt(15.915494f / f)));
        return create_beam_modal_system(v.modes, length, 100.0f, 0.01f, v.decay);
    }
    case ModalBodyShape::shortBeam:
    case ModalBodyShape::marimba: {
        const float length = 47.3f * (1.0f / std::sqrt(6.2831855f * f));
        return kind.shape == ModalBodyShape::marimba ? create_marimba_modal_system(v.modes, length, 100.0f, 0.01f, v.decay)
                                                     : create_beam_modal_system(v.modes, length, 100.0f, 0.01f, v.decay);
    }
    // With width equal to length, r = 1, and with f = 100, the density is 100 * 2 / 40000 = 0.005.
    case ModalBodyShape::membrane: {
        const float r = v.width / v.length;
        const float density = 100.0f * (1.0f / (r * r) + 1.0f) / (4.0f * f * f);
        return create_membrane_modal_system(v.modes, 1.0f, r, 100.0f, density, v.decay);
    }
    // For r = 1, s = 2 and f = 100 the density is 986.96051 * 4 / 40000, about 0.0987.
    case ModalBodyShape::plate: {
        const float r = v.width / v.length;
        const float s = 1.0f / (r * r) + 1.0f;
        const float density = 986.96051f * s * s / (4.0f * f * f);
        return create_plate_modal_system(v.modes, 1.0f, r, 100.0f, density, v.decay);
    }
    }
    // Reached only for a shape value outside the enumerators; the caller reports a null table as
    // out of memory.
    return nullptr;
}

// Surfaces index a side by side grid: with 50 modes the side is round(7.07) = 7, each coordinate
// maps to 0..6 and the point is at most 48; acceptTable later refuses an index the built table
// does not contain.
int pointOf(const ModalBodyKind& kind, const BodyLine& v, const float (&position)[2]) noexcept
{
    if (kind.shape != ModalBodyShape::membrane && kind.shape != ModalBodyShape::plate)
        return position_to_point_index(v.length, position[0], v.modes);
    const int side = gridSide(v.modes);
    const int ix = position_to_point_index(v.length, position[0], side);
    const int iy = position_to_point_index(v.width, position[1], side);
    return kind.columnMajorPoints ? ix + iy * side : ix * side + iy;
}

} // namespace

// The checks run before the mode clamp and the table build, so no table is built for a refused
// line; once built, the table is handed on, and createMultiModeFromSystem frees it whatever the
// outcome.
CModule* createModalBody(const ModalBodyKind& kind, const char* line)
{
    BodyLine v;
    if (!readLine(kind, line, v))
        return exciter_record::refuse(kind.typeId, line, "a construction value is missing");
    if (v.rate <= 0)
        return exciter_record::refuse(kind.typeId, line, "the sample rate must be positive");
    if (!positive(v.length) || !positive(v.width) || !positive(v.frequency) || !positive(v.decay))
        return exciter_record::refuse(kind.typeId, line, "length, width, frequency and decay must be positive");
    if (!std::isfinite(v.inharmonicity))
        return exciter_record::refuse(kind.typeId, line, "the inharmonicity must be a number");
    // Held to 1..kMaxModalModes only after the checks: 0 becomes 1 and 80 becomes 50.
    v.modes = v.modes < 1 ? 1 : (v.modes > kMaxModalModes ? kMaxModalModes : v.modes);
    t_modal_system* table = buildTable(kind, v);
    if (!table)
        return exciter_record::refuse(kind.typeId, line, "out of memory");
    const int excitation = pointOf(kind, v, v.excitation);
    const int listening = pointOf(kind, v, v.listening);
    const float rate = static_cast<float>(v.rate);
    return kind.bowed ? createBowedMultiModeFromSystem(rate, v.modes, table, excitation, listening, v.name)
                      : createMultiModeFromSystem(rate, v.modes, table, excitation, listening, v.name);
}

} // namespace qel
