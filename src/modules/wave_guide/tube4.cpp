// The "tube4" module: four cylinders, three two-port junctions, one end.
#include "modules/wave_guide/tube4.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "platform/c_locale.h"

namespace qel {

namespace {

// Reads a tube4 line with a rate, a buffer size, four radius and length pairs, an ending type and
// a name, then hands them to create_tube_chain_module, which checks the values and builds four
// cylinders in series. tube4_process points the cursors at each block's buffers and steps the
// chain once per sample, scaling what the output hears by kOutputGain.
constexpr int kSections = 4;
constexpr float kOutputGain = 3.0f;

} // namespace

CModule* create_tube4(const char* line) noexcept
{
    const char* text = line ? line : "";
    float rate = 0.0f;
    float radii[kSections] = {};
    float lengths[kSections] = {};
    int bufferSize = 0, ending = 0;
    char name[64] = {};
    const int read = cSscanf(text, "%f %d %f %f %f %f %f %f %f %f %d %63s", &rate, &bufferSize, &radii[0],
                             &lengths[0], &radii[1], &lengths[1], &radii[2], &lengths[2], &radii[3], &lengths[3],
                             &ending, name);
    // All twelve fields must be read; fewer means a value or the name is missing.
    if (read < 12) {
        setEngineDiagnostic("can't create module tube4 from \"%.120s\": it needs a sample rate, a buffer size, the "
                            "radius and length of four tubes, an ending type and a name\n",
                            text);
        return nullptr;
    }
    return create_tube_chain_module("tube4", text, rate, bufferSize, radii, lengths, kSections, ending, name,
                                    tube4_process);
}

void tube4_process(CModule* record, int n)
{
    const float* in = getInputSamples(record, 1);
    float* out = getOutputSamples(record, 1);
    if (!in || !out || n <= 0)
        return;
    t_resonator* r = resonator_data(record);
    r->input_cursors[0] = in;
    r->output_cursors[0] = out;
    const float damping = r->damping_coef;
    t_cylinder* cylinders = r->cylinders.data();
    t_node* nodes = r->nodes.data();
    t_input* input = r->inputs.data();
    t_termination* end = r->terminations.data();
    t_output* output = r->outputs.data();
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < kSections; ++c)
            cylinders[c].step(&cylinders[c], damping);
        input->step(input, in[i]);
        // The three junctions scatter after the input has injected and before the end reflects.
        for (int j = 0; j < kSections - 1; ++j)
            nodes[j].step(&nodes[j]);
        end->step(end);
        // The output is scaled by kOutputGain, so a reading of 0.1 is written as 0.3.
        out[i] = output->step(output) * kOutputGain;
    }
}

} // namespace qel
