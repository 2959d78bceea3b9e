// What the ten modal body types share: reading their construction line, building a modal table
// tuned to the requested frequency, mapping positions onto its points and handing it to the
// struck or bowed resonator.
#pragma once

#include "modular/module.h"

namespace qel {

enum class ModalBodyShape { string, beam, shortBeam, marimba, membrane, plate };

struct ModalBodyKind {
    const char* typeId;
    ModalBodyShape shape;
    bool bowed;
    // The surface index is ix + iy * side instead of ix * side + iy.
    bool columnMajorPoints;
};

// Lines: string "rate buffer length frequency decay inharmonicity modes excitation listening name";
// beam and bar "rate buffer length frequency decay modes excitation listening name"; surface
// "rate buffer length width frequency decay modes excitation-x excitation-y listening-x listening-y
// name". Refused (no module, a diagnostic) when a value is missing, the rate is not positive or a
// length, width, frequency or decay is not positive. The number of modes is held to 1..50.
CModule* createModalBody(const ModalBodyKind& kind, const char* line);

} // namespace qel
