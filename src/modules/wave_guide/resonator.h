// The internal "resonator" module that holds a waveguide network, the note configurations that
// open and close its tone holes with a crossfade, and the callbacks every network-holding module
// shares (decay control, panel value, state text, destruction).
#pragma once

#include "modular/module.h"
#include "modules/wave_guide/wave_guide_elements.h"

#include <cstdint>
#include <iosfwd>

namespace qel {

// Configuration c (1 to 128) belongs to note index c; note index 60 has pitch 0.
inline constexpr int32_t kNoteConfigCount = 128;
// The most names one configuration may list.
inline constexpr int32_t kMaxConfigNames = 128;
// The most input or output ports a "resonator" line may ask for.
inline constexpr int kMaxResonatorPorts = 64;

// The network of a record made by allocate_resonator_record (or one of the factories below).
inline t_resonator* resonator_data(CModule* record) noexcept
{
    return static_cast<t_resonator*>(moduleData(record));
}

// A record with the given ports, an empty t_resonator behind its header and the shared callbacks
// installed (message, panel value, save, load, destroy); null when out of memory.
CModule* allocate_resonator_record(int inputs, int outputs) noexcept;

// Builds the elements of a fresh network; false (or an exception) when it can't.
using ResonatorNetworkBuilder = bool (*)(t_resonator* network, const void* context);

// A record of the given ports at `rate` whose network `build` lays out, named and running
// `process`. Null, with the engine diagnostic "can't build the <what> of module <type> <name>" (or
// the allocation one), when it can't be made.
CModule* make_resonator_module(const char* typeName, const char* instanceName, const char* what, float rate,
                               int bufferSize, int inputs, int outputs, BlockCallback process,
                               ResonatorNetworkBuilder build, const void* context) noexcept;

// "rate buffer inputs outputs name": max(inputs, outputs) tube sections of 0.3 m and radius 0.02 m,
// each with an open right end; input i at the left end of "init<i>", output j the pressure at the
// right end of "init<j>"; 128 empty configurations; damping 0.8. Null (with the engine diagnostic)
// for a line it can't use.
CModule* create_resonator(const char* line) noexcept;
// Runs the network for n samples. The note comes from sample min(64, n - 1) of input 1.
void resonator_process(CModule* record, int n);

// trunc(12 pitch + 60.5) (the product in single, the sum in double precision), clamped to 0..128;
// 0 (no note) for a pitch that is not a number.
int32_t resonator_note_index(float pitch) noexcept;

// 128 configurations with their indexes and empty name lists; sizes the crossfade lists to the
// network's nodes, so it comes after the nodes are built.
bool create_note_configs(t_resonator* resonator);
// Resolve the configurations' names once the builder has listed them: to a pipe (cylinder and
// termination) each, or to the tone-hole junctions each closes. False when a listed name matches
// no cylinder (pipes) or no junction (holes), or a configuration lists more than kMaxConfigNames.
bool link_note_configs(t_resonator* resonator);
bool link_note_config_nodes(t_resonator* resonator);

// Makes configuration c current and starts a crossfade when any tone hole has to move. Ignores c
// outside the configurations and the current configuration.
void select_note_config(t_resonator* resonator, int32_t c) noexcept;
// One crossfade step: every moving hole by the increment's fraction of its chimney area.
void update_note_config_ramps(t_resonator* resonator) noexcept;

// Once per sample, before the network steps: a crossfade step every crossfade_samples_per_step
// samples, the first at the sample after the switch.
inline void note_config_crossfade_tick(t_resonator* resonator) noexcept
{
    if (!resonator->crossfade)
        return;
    if (resonator->crossfade_counter >= resonator->crossfade_samples_per_step) {
        update_note_config_ramps(resonator);
        resonator->crossfade_counter = 0;
    }
    ++resonator->crossfade_counter;
}

// Callbacks shared by every module whose record is a CModule followed by a t_resonator.
// Control 1 "decay" (a position 0..127) sets damping_coef; control 0 stores the sample rate.
int resonator_set_control(CModule* record, ParameterMessage* message);
int resonator_get_control(CModule* record, int parameterId, ParameterMessage* out);
int resonator_dump(CModule* record, std::ostream& out, const char* prefix);
int resonator_load(CModule* record, std::istream& in);
void resonator_destroy(CModule* record);

// The damping a "decay" position gives, and the position a damping reads back as.
float resonator_damping_for_position(float position) noexcept;
int32_t resonator_position_for_damping(float damping) noexcept;

} // namespace qel
