// The "resonator" record, note configurations with their tone-hole crossfade, and the decay,
// panel-value and state-text callbacks shared by every module that holds a waveguide network.
#include "modules/wave_guide/resonator.h"

#include "modular/diagnostic.h"
#include "modular/module_state.h"
#include "modular/parameter_message.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <istream>
#include <new>
#include <ostream>
#include <string>

namespace qel {

namespace {

// Every default cylinder of a plain resonator has this radius at both ends and this length.
constexpr float kDefaultRadius = 0.02f;
constexpr float kDefaultLength = 0.3f;
// The damping a plain resonator starts with, kept until the decay control or a loaded state
// changes it.
constexpr float kDefaultDamping = 0.8f;
// Parameter ids of the panel: 1 is the decay and 0 the sample rate.
constexpr int kDecayControl = 1;
constexpr int kSampleRateControl = 0;

// A hole counts as closed once it has no open area or its closed area covers the whole; a junction
// passing neither this nor holeOpen is part-way through a ramp.
bool holeClosed(const t_node* node) noexcept
{
    return node->area_open <= 0.0f || node->area_closed >= node->area_total;
}

// The mirror test: no closed area left, or an open area covering the whole.
bool holeOpen(const t_node* node) noexcept
{
    return node->area_closed <= 0.0f || node->area_open >= node->area_total;
}

// Linear search over the first count entries, used to keep a hole from being listed twice.
bool listed(t_node* const* nodes, int32_t count, const t_node* node) noexcept
{
    for (int32_t i = 0; i < count; ++i)
        if (nodes[i] == node)
            return true;
    return false;
}

// Only the two position kinds carry a value; any other kind reads as 0, which the decay control
// maps to zero damping.
float messageValue(const ParameterMessage* message) noexcept
{
    if (message->kind == kMessagePositionFloat)
        return message->value.f;
    if (message->kind == kMessagePosition)
        return static_cast<float>(message->value.i);
    return 0.0f;
}

bool buildDefaultNetwork(t_resonator* r, int inputs, int outputs)
{
    // Input i and output i both attach to cylinder "init(i+1)", so 2 inputs and 3 outputs give
    // three cylinders and init3 has only an output. With no ports, only the configurations are
    // built.
    const int n = std::max(inputs, outputs);
    r->cylinders.resize(static_cast<size_t>(n));
    r->terminations.resize(static_cast<size_t>(n));
    r->inputs.resize(static_cast<size_t>(inputs));
    r->outputs.resize(static_cast<size_t>(outputs));
    for (int i = 0; i < n; ++i) {
        t_cylinder& c = r->cylinders[static_cast<size_t>(i)];
        c.name = "init" + std::to_string(i + 1);
        c.radius_left = c.radius_right = kDefaultRadius;
        c.length = kDefaultLength;
        if (!create_cylinder(r, &c))
            return false;
    }
    for (int i = 0; i < n; ++i) {
        t_termination& t = r->terminations[static_cast<size_t>(i)];
        t.name = "init" + std::to_string(i + 1);
        t.end = kRightEnd;
        // Each cylinder's right end is left open.
        if (!init_open_end(&t, r))
            return false;
    }
    for (int i = 0; i < inputs; ++i) {
        t_input& in = r->inputs[static_cast<size_t>(i)];
        in.name = "init" + std::to_string(i + 1);
        // Inputs drive the left ends and outputs listen at the right ends of the same cylinders.
        in.end = kLeftEnd;
        in.kind = kPressureInput;
        if (!init_input(&in, r))
            return false;
    }
    for (int j = 0; j < outputs; ++j) {
        t_output& out = r->outputs[static_cast<size_t>(j)];
        out.name = "init" + std::to_string(j + 1);
        out.end = kRightEnd;
        out.step = output_step;
        if (!init_output(&out, r))
            return false;
    }
    // The configurations are not linked here and there are no junctions, so selecting one starts
    // no crossfade.
    if (!create_note_configs(r))
        return false;
    r->damping_coef = kDefaultDamping;
    // One cursor per port, filled with the host buffers at the start of each block.
    r->input_cursors.assign(static_cast<size_t>(inputs), nullptr);
    r->output_cursors.assign(static_cast<size_t>(outputs), nullptr);
    return true;
}

} // namespace

// Allocates the record with room for a t_resonator, constructs it in place and installs the shared
// callbacks; if initModule fails the record is passed back to freeModuleRecord and null returned.
CModule* allocate_resonator_record(int inputs, int outputs) noexcept
{
    CModule* record = allocateModuleRecord(sizeof(t_resonator));
    if (!record || !initModule(record, inputs, outputs)) {
        freeModuleRecord(record);
        return nullptr;
    }
    // The record's data area is raw memory, so the t_resonator is constructed here and its
    // destructor is run explicitly in resonator_destroy.
    new (moduleData(record)) t_resonator();
    record->handleMessage = resonator_set_control;
    record->getParameterValue = resonator_get_control;
    record->saveState = resonator_dump;
    record->loadState = resonator_load;
    record->destroy = resonator_destroy;
    return record;
}

// Parses a line such as "44100 64 1 1 name" with the C-locale scanner; the name keeps at most 63
// characters.
CModule* create_resonator(const char* line) noexcept
{
    const char* text = line ? line : "";
    float rate = 0.0f;
    int bufferSize = 0, inputs = 0, outputs = 0;
    char name[64] = {};
    // All five fields must convert; a missing name alone is enough to refuse the line.
    if (cSscanf(text, "%f %d %d %d %63s", &rate, &bufferSize, &inputs, &outputs, name) < 5) {
        setEngineDiagnostic("can't create module resonator from \"%.120s\": it needs a sample rate, a buffer size, "
                            "the input and output counts and a name\n",
                            text);
        return nullptr;
    }
    // The negated test also rejects a NaN rate, which fails every ordered comparison.
    if (!(rate > 0.0f) || !std::isfinite(rate) || inputs < 0 || outputs < 0 || inputs > kMaxResonatorPorts ||
        outputs > kMaxResonatorPorts) {
        setEngineDiagnostic("can't create module resonator from \"%.120s\": the sample rate must be positive and "
                            "the port counts 0 to %d\n",
                            text, kMaxResonatorPorts);
        return nullptr;
    }
    // The port counts reach the builder through the context pointer because the lambda captures
    // nothing; the struct stays alive since make_resonator_module runs the builder before it
    // returns.
    struct Ports {
        int inputs, outputs;
    } ports{inputs, outputs};
    return make_resonator_module(
        "resonator", name, "network", rate, bufferSize, inputs, outputs, resonator_process,
        [](t_resonator* r, const void* context) {
            const Ports* p = static_cast<const Ports*>(context);
            return buildDefaultNetwork(r, p->inputs, p->outputs);
        },
        &ports);
}

// Shared construction of every network module: allocate, set rate and buffer size, build, then set
// the block callback and names. Each failure sets a diagnostic, frees what was allocated and
// returns null.
CModule* make_resonator_module(const char* typeName, const char* instanceName, const char* what, float rate,
                               int bufferSize, int inputs, int outputs, BlockCallback process,
                               ResonatorNetworkBuilder build, const void* context) noexcept
{
    CModule* record = allocate_resonator_record(inputs, outputs);
    if (!record) {
        setEngineDiagnostic("can't allocate memory for module %s %s\n", typeName, instanceName);
        return nullptr;
    }
    t_resonator* r = resonator_data(record);
    r->fs = rate;
    r->buffer_size = bufferSize;
    bool built = false;
    // The builder resizes vectors and builds strings, which can throw; the function is noexcept,
    // so any exception is caught and counted as a failed build.
    try {
        built = build(r, context);
    } catch (...) {
        built = false;
    }
    if (!built) {
        setEngineDiagnostic("can't build the %s of module %s %s\n", what, typeName, instanceName);
        freeModuleRecord(record);
        return nullptr;
    }
    record->processBlock = process;
    setModuleTypeName(record, typeName);
    setModuleInstanceName(record, instanceName);
    return record;
}

// Pitch is in octaves from index 60; adding 60.5 and truncating rounds to the nearest semitone.
// Pitch 0 gives 60.5, index 60; pitch 0.5 gives 66.5, index 66. Anything below 1, and NaN, gives
// 0, which callers treat as no note; anything at or above kNoteConfigCount + 1 becomes
// kNoteConfigCount.
int32_t resonator_note_index(float pitch) noexcept
{
    const float semitones = 12.0f * pitch;
    const double x = static_cast<double>(semitones) + 60.5;
    if (!(x >= 1.0))
        return 0;
    if (x >= static_cast<double>(kNoteConfigCount + 1))
        return kNoteConfigCount;
    return static_cast<int32_t>(x);
}

void resonator_process(CModule* record, int n)
{
    if (!record || n <= 0)
        return;
    t_resonator* r = resonator_data(record);
    if (record->inputCount >= 1) {
        if (const float* notes = getInputSamples(record, 1)) {
            // The note is read at sample 64 of the pitch input, or the last sample of a shorter
            // block, and applied before any sample of the block runs; index 0 leaves the
            // configuration as it is.
            const int32_t c = resonator_note_index(notes[std::min(64, n - 1)]);
            if (c != 0 && c != r->current_config)
                select_note_config(r, c);
        }
    }
    // A record outside a graph has no buffers: it runs nothing.
    for (size_t i = 0; i < r->input_cursors.size(); ++i) {
        // Any missing buffer stops the whole block before a sample runs, leaving the outputs
        // unwritten.
        r->input_cursors[i] = getInputSamples(record, static_cast<int>(i) + 1);
        if (r->input_cursors[i] == nullptr)
            return;
    }
    for (size_t j = 0; j < r->output_cursors.size(); ++j) {
        r->output_cursors[j] = getOutputSamples(record, static_cast<int>(j) + 1);
        if (r->output_cursors[j] == nullptr)
            return;
    }

    // Damping is read once per block, so a change takes effect from the next block.
    const float damping = r->damping_coef;
    // Inputs beyond the cursor count are fed silence, and outputs beyond it are stepped but not
    // written.
    const size_t fedInputs = std::min(r->inputs.size(), r->input_cursors.size());
    const size_t heardOutputs = std::min(r->outputs.size(), r->output_cursors.size());
    // Every element steps once per sample in a fixed order: crossfade tick, cylinders, inputs,
    // junctions, terminations, then outputs.
    for (int s = 0; s < n; ++s) {
        note_config_crossfade_tick(r);
        for (t_cylinder& cylinder : r->cylinders)
            cylinder.step(&cylinder, damping);
        for (size_t i = 0; i < r->inputs.size(); ++i)
            r->inputs[i].step(&r->inputs[i], i < fedInputs ? r->input_cursors[i][s] : 0.0f);
        for (t_node& node : r->nodes)
            node.step(&node);
        for (t_termination& termination : r->terminations)
            termination.step(&termination);
        for (size_t j = 0; j < r->outputs.size(); ++j) {
            const float y = r->outputs[j].step(&r->outputs[j]);
            if (j < heardOutputs)
                r->output_cursors[j][s] = y;
        }
    }
}

// Replaces every configuration with an empty one numbered 1 to kNoteConfigCount and resets the
// selection and crossfade; the closing and opening lists are sized by the junctions present now,
// so the junctions must exist first.
bool create_note_configs(t_resonator* resonator)
{
    resonator->configs.clear();
    resonator->configs.resize(kNoteConfigCount);
    for (int32_t c = 0; c < kNoteConfigCount; ++c)
        resonator->configs[static_cast<size_t>(c)].index = c + 1;
    resonator->closing.assign(resonator->nodes.size(), nullptr);
    resonator->opening.assign(resonator->nodes.size(), nullptr);
    resonator->closing_count = resonator->opening_count = 0;
    resonator->current_config = 0;
    resonator->current_nodes = nullptr;
    resonator->current_node_count = 0;
    resonator->crossfade = 0;
    return true;
}

// A configuration with names takes its first name as its cylinder and caches that ring's cell
// count, first, last and before-middle cells, plus the first termination of the same name; one
// without names keeps null links. Fails on a name with no cylinder or a cylinder with no ring.
bool link_note_configs(t_resonator* resonator)
{
    int32_t index = 1;
    for (t_note_config& config : resonator->configs) {
        config.index = index++;
        config.cylinder = nullptr;
        config.termination = nullptr;
        config.cell_count = 0;
        config.first = config.last = config.before_middle = nullptr;
        if (config.names.empty())
            continue;
        config.name = config.names.front();
        t_cylinder* cylinder = find_cylinder(resonator, config.name);
        if (cylinder == nullptr || !cylinder->ring)
            return false;
        config.cylinder = cylinder;
        config.cell_count = cylinder->ring->n;
        config.first = cylinder->ring->first;
        config.last = cylinder->ring->last;
        config.before_middle = cylinder->ring->before_middle;
        for (t_termination& termination : resonator->terminations) {
            if (!termination.name.empty() && termination.name == config.name) {
                config.termination = &termination;
                break;
            }
        }
    }
    return true;
}

// Resolves every name of each configuration, in order, to the junction of that name, failing on
// more than kMaxConfigNames names or a name that matches no junction; then resizes the closing and
// opening lists to the junction count.
bool link_note_config_nodes(t_resonator* resonator)
{
    int32_t index = 1;
    for (t_note_config& config : resonator->configs) {
        config.index = index++;
        config.nodes.clear();
        if (config.names.empty())
            continue;
        if (config.names.size() > static_cast<size_t>(kMaxConfigNames))
            return false;
        config.name = config.names.front();
        config.nodes.assign(config.names.size(), nullptr);
        for (size_t k = 0; k < config.names.size(); ++k) {
            for (t_node& node : resonator->nodes) {
                if (!node.name.empty() && node.name == config.names[k]) {
                    config.nodes[k] = &node;
                    break;
                }
            }
            if (config.nodes[k] == nullptr)
                return false;
        }
    }
    resonator->closing.assign(resonator->nodes.size(), nullptr);
    resonator->opening.assign(resonator->nodes.size(), nullptr);
    return true;
}

void select_note_config(t_resonator* resonator, int32_t c) noexcept
{
    t_resonator* r = resonator;
    // Out-of-range indexes and the current index are ignored, so re-sending the same note restarts
    // nothing.
    if (c < 1 || static_cast<size_t>(c) > r->configs.size() || c == r->current_config)
        return;
    const t_note_config& config = r->configs[static_cast<size_t>(c - 1)];
    t_node* const* wanted = config.nodes.data();
    const int32_t wantedCount = static_cast<int32_t>(config.nodes.size());

    // Every hole moves towards the state the new note wants, from wherever it is now: a hole
    // still half-way through an earlier crossfade goes on to its new end instead of staying put.
    const int32_t capacity = static_cast<int32_t>(std::min(r->closing.size(), r->opening.size()));
    // Closing list: each wanted chimney junction not yet fully closed, listed once, up to the list
    // capacity.
    r->closing_count = 0;
    for (int32_t k = 0; k < wantedCount; ++k) {
        t_node* node = wanted[k];
        if (node != nullptr && node->type == kChimneyJunction && !holeClosed(node) &&
            !listed(r->closing.data(), r->closing_count, node) && r->closing_count < capacity)
            r->closing[static_cast<size_t>(r->closing_count++)] = node;
    }
    r->opening_count = 0;
    // Opening list: each chimney junction the note does not want that is not yet fully open. From
    // flute k = 65 (chimneys 1 to 7 closed) to k = 66 (1 to 6), nothing closes and chimney 7
    // opens.
    for (t_node& node : r->nodes) {
        if (node.type == kChimneyJunction && !holeOpen(&node) && !listed(wanted, wantedCount, &node) &&
            r->opening_count < capacity)
            r->opening[static_cast<size_t>(r->opening_count++)] = &node;
    }

    // current_nodes points into the configuration's own node vector.
    r->current_nodes = wanted;
    r->current_node_count = wantedCount;
    r->current_config = c;
    // A crossfade starts only if some hole has to move; its counter begins at
    // crossfade_samples_per_step.
    if (r->closing_count > 0 || r->opening_count > 0) {
        r->crossfade = 1;
        r->crossfade_counter = r->crossfade_samples_per_step;
    } else {
        r->crossfade = 0;
    }
}

// Moves every listed hole one step towards its end, recomputing its chimney coefficients each
// time, and ends the crossfade once every hole has arrived.
void update_note_config_ramps(t_resonator* resonator) noexcept
{
    t_resonator* r = resonator;
    // A network without a crossfade moves its holes in one step.
    const float s = r->crossfade_increment > 0.0f ? r->crossfade_increment : 1.0f;
    // A hole within half a step of its end has arrived: steps of a fraction of T leave a rounding
    // residue that would otherwise take one step more for some areas and not for others.
    bool arrived = true;
    // With the flute's 1/128 steps a hole of area T opens in 128 calls, and the half-step test
    // sets the last one to exactly T and 0.
    for (int32_t k = 0; k < r->opening_count; ++k) {
        t_node* node = r->opening[static_cast<size_t>(k)];
        const float d = node->area_total * s;
        node->area_open += d;
        node->area_closed -= d;
        if (node->area_closed <= 0.5f * d || node->area_open >= node->area_total) {
            node->area_open = node->area_total;
            node->area_closed = 0.0f;
        } else {
            arrived = false;
        }
        update_chimney_coefficients(node);
    }
    for (int32_t k = 0; k < r->closing_count; ++k) {
        t_node* node = r->closing[static_cast<size_t>(k)];
        const float d = node->area_total * s;
        node->area_open -= d;
        node->area_closed += d;
        if (node->area_open <= 0.5f * d || node->area_closed >= node->area_total) {
            node->area_open = 0.0f;
            node->area_closed = node->area_total;
        } else {
            arrived = false;
        }
        update_chimney_coefficients(node);
    }
    // A hole that has arrived stays listed and is clamped again on later calls until the last hole
    // arrives.
    if (arrived)
        r->crossfade = 0;
}

// Damping is sqrt(0.4999 (1 - cos(pi p / 127))): position 0 gives 0, position 63.5 about 0.707,
// and position 127 about 0.9999.
float resonator_damping_for_position(float position) noexcept
{
    const float angle = position * kWaveGuidePi;
    const double c = std::cos(static_cast<double>(angle) / 127.0);
    return std::sqrt(0.4999f - 0.4999f * static_cast<float>(c));
}

// Inverts that map: 1 - 2d² is the cosine of the angle, whose arc cosine is scaled back to a
// position and truncated. Damping 0.707 gives about 1.5708, scaled to 63.5 and truncated to 63;
// NaN gives position 0, and a size above 1 gives the largest position.
int32_t resonator_position_for_damping(float damping) noexcept
{
    const double d = damping;
    double x = 1.0 - 2.0 * (d * d);
    if (!(x <= 1.0))
        x = 1.0;
    if (x < -1.0)
        x = -1.0;
    return static_cast<int32_t>(std::acos(x) * 40.425354);
}

// Always returns 0; non-finite values and ids other than the two are ignored.
int resonator_set_control(CModule* record, ParameterMessage* message)
{
    if (!record || !message)
        return 0;
    const float v = messageValue(message);
    // A value that is not a number would reach every ring and stay there for good.
    if (!std::isfinite(v))
        return 0;
    t_resonator* r = resonator_data(record);
    if (message->parameterId == kDecayControl)
        r->damping_coef = resonator_damping_for_position(v);
    else if (message->parameterId == kSampleRateControl)
        r->fs = v;
    return 0;
}

// Answers the decay id with a position and returns 0; any other id gets position 0 and returns 1,
// as does a null record or message.
int resonator_get_control(CModule* record, int parameterId, ParameterMessage* out)
{
    if (!record || !out)
        return 1;
    out->kind = kMessagePosition;
    out->parameterId = parameterId;
    out->moduleId = record->id;
    if (parameterId != kDecayControl) {
        out->value.i = 0;
        return 1;
    }
    out->value.i = resonator_position_for_damping(resonator_data(record)->damping_coef);
    return 0;
}

// Writes one line, the prefix, the keyword and the damping in %g form, e.g. "p damping_coef 0.8",
// which resonator_load reads back.
int resonator_dump(CModule* record, std::ostream& out, const char* prefix)
{
    char number[32];
    cSnprintf(number, sizeof number, "%g", static_cast<double>(resonator_data(record)->damping_coef));
    out << (prefix ? prefix : "") << " damping_coef " << number << '\n';
    out.flush();
    return 0;
}

// Reads keyword and value pairs until the block ends, each word limited to 127 characters; unknown
// keywords are skipped with their value.
int resonator_load(CModule* record, std::istream& in)
{
    t_resonator* r = resonator_data(record);
    while (!isEndOfBlock(in)) {
        std::string name, value;
        if (!(in >> std::setw(127) >> name >> std::setw(127) >> value))
            break;
        if (name != "damping_coef")
            continue;
        const double v = cAtof(value.c_str());
        // Beyond 1 in size the tube's ringing would grow without end.
        if (!std::isfinite(v) || std::fabs(v) > 1.0)
            continue;
        // The value is stored only when it differs from the current damping by more than 1e-5
        // relative; a value of 0 divides to infinity or NaN, both failing the test, so 0 is always
        // stored.
        if (!(std::fabs(static_cast<double>(r->damping_coef) / v - 1.0) <= 1e-5))
            r->damping_coef = static_cast<float>(v);
    }
    // A record marked saved with a host writer reports the decay position once the whole block is
    // read.
    if (record->saved && record->hostWriter)
        record->hostWriter->writeQueriedValue(record, kDecayControl);
    return 0;
}

// Frees the network's elements, then ends the t_resonator built in place by
// allocate_resonator_record; the record's memory itself is not released here.
void resonator_destroy(CModule* record)
{
    t_resonator* r = resonator_data(record);
    free_resonator_elements(r);
    r->~t_resonator();
}

} // namespace qel
