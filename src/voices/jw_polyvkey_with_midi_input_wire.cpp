// "jw_polyvkey_with_midi_input_wire": the factory of the JW Polyvkey fed by a MIDI wire.
#include "voices/jw_polyvkey_with_midi_input_wire.h"

#include "voices/poly_keyboard.h"

namespace qel {

CModule* create_jw_polyvkey_with_midi_input_wire(const char* line) noexcept
{
    t_poly_keyboard::Flags flags;
    flags.jw = true;
    flags.midiInputPort = true;
    flags.typeName = "jw_polyvkey"; // saved as the plain keyboard
    return createPolyKeyboardRecord("jw_polyvkey_with_midi_input_wire", line, flags);
}

} // namespace qel
