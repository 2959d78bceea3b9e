// "organ": the 61 pipes of note indexes 36 to 96 with their jets, on the shared jet drive.
#include "modules/wave_guide/organ.h"

#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/resonator.h"

#include <string>

namespace qel {

namespace {

// One pipe: its geometry (length and radius, used to build its cylinder) and the jet values
// create_organ copies into that note's control.
struct OrganPipe {
    float length, radius, drive_gain, output_gain, jet_width, flue_labium_dist, delta_d;
};

// Note indexes 36 to 96.
constexpr OrganPipe kPipes[61] = {
    {2.45f, 0.024f, 5.0f, 0.15f, 0.028024f, 0.00585f, 0.008504f},
    {2.33f, 0.023f, 5.43f, 0.126722f, 0.026181f, 0.006291f, 0.00811f},
    {2.17f, 0.023f, 5.9f, 0.126269f, 0.021882f, 0.005157f, 0.008661f},
    {2.05f, 0.023f, 8.0f, 0.092f, 0.024031f, 0.006417f, 0.008425f},
    {1.92f, 0.023f, 6.4f, 0.09039f, 0.026181f, 0.006039f, 0.007638f},
    {1.82f, 0.022f, 7.9f, 0.090222f, 0.024646f, 0.006165f, 0.00811f},
    {1.72f, 0.022f, 9.429996f, 0.052182f, 0.028945f, 0.006165f, 0.007953f},
    {1.6f, 0.021f, 9.49999f, 0.045393f, 0.027409f, 0.005283f, 0.007402f},
    {1.5f, 0.021f, 12.0f, 0.045077f, 0.022496f, 0.005283f, 0.008189f},
    {1.42f, 0.02f, 12.599998f, 0.040873f, 0.024646f, 0.005031f, 0.008504f},
    {1.34f, 0.0198f, 11.35098f, 0.02544f, 0.029559f, 0.004843f, 0.008189f},
    {1.27f, 0.0188f, 13.0f, 0.047385f, 0.028024f, 0.006291f, 0.005827f},
    {1.17f, 0.0178f, 13.799994f, 0.04f, 0.022496f, 0.004843f, 0.005669f},
    {1.13f, 0.0097f, 12.0f, 0.025667f, 0.010213f, 0.004024f, 0.005669f},
    {1.07f, 0.0096f, 14.0f, 0.01564f, 0.010827f, 0.004024f, 0.006693f},
    {1.01f, 0.0095f, 14.199991f, 0.020184f, 0.011748f, 0.00415f, 0.006693f},
    {0.95f, 0.0094f, 16.259993f, 0.0148f, 0.01052f, 0.003835f, 0.005669f},
    {0.9f, 0.0093f, 17.20999f, 0.01558f, 0.012976f, 0.003457f, 0.005669f},
    {0.85f, 0.0092f, 18.699999f, 0.014143f, 0.014512f, 0.003646f, 0.005669f},
    {0.8f, 0.0091f, 20.099997f, 0.0122f, 0.014205f, 0.003583f, 0.005669f},
    {0.75f, 0.009f, 24.0f, 0.010247f, 0.012669f, 0.003961f, 0.005669f},
    {0.71f, 0.0089f, 25.0f, 0.01f, 0.014819f, 0.003709f, 0.005669f},
    {0.67f, 0.0088f, 29.0f, 0.00817f, 0.016047f, 0.003709f, 0.005669f},
    {0.63f, 0.00875f, 33.0f, 0.00704f, 0.013591f, 0.003835f, 0.005827f},
    {0.59f, 0.00877f, 34.66999f, 0.01f, 0.013591f, 0.004024f, 0.004f},
    {0.55f, 0.00866f, 45.0f, 0.009008f, 0.011748f, 0.004276f, 0.004f},
    {0.51f, 0.00855f, 44.0f, 0.01f, 0.011748f, 0.004024f, 0.004f},
    {0.47f, 0.00844f, 45.0f, 0.01f, 0.011134f, 0.003646f, 0.004f},
    {0.44f, 0.00833f, 58.0f, 0.007f, 0.010213f, 0.00352f, 0.004f},
    {0.41f, 0.00822f, 69.0f, 0.007646f, 0.008984f, 0.003835f, 0.004f},
    {0.38f, 0.00811f, 59.09999f, 0.009646f, 0.009598f, 0.003583f, 0.004f},
    {0.36f, 0.008f, 75.79999f, 0.008646f, 0.009905f, 0.003583f, 0.004f},
    {0.33f, 0.00789f, 78.7f, 0.003236f, 0.009598f, 0.003016f, 0.004f},
    {0.32f, 0.00778f, 84.29999f, 0.004598f, 0.011748f, 0.003331f, 0.004f},
    {0.3f, 0.00767f, 80.79999f, 0.004f, 0.012055f, 0.003268f, 0.004f},
    {0.29f, 0.00756f, 87.7f, 0.003004f, 0.014512f, 0.003268f, 0.004f},
    {0.28f, 0.0075f, 109.0f, 0.002833f, 0.015126f, 0.003142f, 0.004f},
    {0.26f, 0.00745f, 120.0f, 0.002698f, 0.014819f, 0.00352f, 0.004f},
    {0.24f, 0.0074f, 131.0f, 0.002111f, 0.013591f, 0.003142f, 0.004f},
    {0.22f, 0.00735f, 141.0f, 0.002053f, 0.014205f, 0.003772f, 0.004f},
    {0.2f, 0.00735f, 169.0f, 0.002052f, 0.010827f, 0.003016f, 0.004f},
    {0.19f, 0.0073f, 193.0f, 0.001823f, 0.012976f, 0.002701f, 0.004f},
    {0.18f, 0.00725f, 246.0f, 0.001813f, 0.012055f, 0.003457f, 0.004f},
    {0.17f, 0.0072f, 275.0f, 0.00173f, 0.011134f, 0.003268f, 0.004f},
    {0.16f, 0.00715f, 266.0f, 0.001743f, 0.015126f, 0.004213f, 0.004f},
    {0.15f, 0.0071f, 299.0f, 0.001571f, 0.013898f, 0.003394f, 0.004f},
    {0.14f, 0.00705f, 272.0f, 0.001671f, 0.013591f, 0.002953f, 0.004f},
    {0.13f, 0.0071f, 399.0f, 0.001046f, 0.012055f, 0.003268f, 0.004f},
    {0.12f, 0.007f, 396.0f, 0.001175f, 0.013591f, 0.00289f, 0.00378f},
    {0.11f, 0.00695f, 543.0f, 0.000813f, 0.012055f, 0.003142f, 0.005197f},
    {0.1f, 0.0069f, 548.0f, 0.000908f, 0.008984f, 0.002764f, 0.003543f},
    {0.09f, 0.00685f, 555.0f, 0.000889f, 0.008984f, 0.002449f, 0.005669f},
    {0.08f, 0.0068f, 575.0f, 0.001279f, 0.01574f, 0.00415f, 0.004252f},
    {0.08f, 0.0068f, 742.0f, 0.00097f, 0.009905f, 0.003268f, 0.004252f},
    {0.08f, 0.0067f, 823.0f, 0.000804f, 0.013591f, 0.003394f, 0.004567f},
    {0.08f, 0.00675f, 924.0f, 0.000614f, 0.018504f, 0.003709f, 0.004567f},
    {0.07f, 0.0066f, 1156.0f, 0.000604f, 0.008063f, 0.003583f, 0.005039f},
    {0.07f, 0.00655f, 1300.0f, 0.000355f, 0.011441f, 0.004024f, 0.005039f},
    {0.06f, 0.0065f, 1450.0f, 0.000369f, 0.008984f, 0.003583f, 0.005512f},
    {0.06f, 0.0064f, 1600.0f, 0.000361f, 0.011748f, 0.003583f, 0.005669f},
    {0.06f, 0.0063f, 1613.0f, 0.000357f, 0.016968f, 0.003457f, 0.003858f},
};

// The cylinder and termination name of a note index, e.g. 36 gives "tube_36"; the same name ties a
// configuration to both.
std::string pipeName(int note) { return "tube_" + std::to_string(note); }

} // namespace

// Sixty-one open pipes with no junctions, so the organ has no tone holes and its configurations
// only pick a pipe.
bool create_organ_pipes(t_resonator* r)
{
    r->cylinders.resize(61);
    r->terminations.resize(61);
    r->inputs.resize(1);
    r->outputs.resize(1);
    // Cylinder i is the pipe of note 36 + i and takes kPipes[i], so note 60 uses kPipes[24], 0.59
    // long with radius 0.00877.
    for (int i = 0; i < 61; ++i) {
        t_cylinder& c = r->cylinders[static_cast<size_t>(i)];
        c.name = pipeName(36 + i);
        c.kind = kTubeSection;
        c.radius_left = c.radius_right = kPipes[i].radius;
        c.length = kPipes[i].length;
        if (!create_cylinder(r, &c))
            return false;
    }
    // Every pipe gets its own open right end, which link_note_configs later finds by name for each
    // configuration.
    for (int i = 0; i < 61; ++i) {
        t_termination& t = r->terminations[static_cast<size_t>(i)];
        t.name = pipeName(36 + i);
        t.end = kRightEnd;
        if (!init_open_end(&t, r))
            return false;
    }
    // The network's only input and output are on tube_36, left end in and right end out, unlike
    // the flute, whose output shares the input's end.
    t_input& input = r->inputs[0];
    input.name = "tube_36";
    input.end = kLeftEnd;
    input.kind = kPressureInput;
    if (!init_input(&input, r))
        return false;
    t_output& output = r->outputs[0];
    output.name = "tube_36";
    output.end = kRightEnd;
    output.step = output_step;
    if (!init_output(&output, r))
        return false;
    // With no junctions, create_note_configs leaves the closing and opening lists empty.
    if (!create_note_configs(r))
        return false;
    // Indexes are clamped to the pipe range, so config k names a pipe for every k: k = 20 names
    // tube_36 and k = 100 names tube_96.
    for (int k = 1; k <= kNoteConfigCount; ++k) {
        const int note = k < 36 ? 36 : (k > 96 ? 96 : k);
        r->configs[static_cast<size_t>(k - 1)].names.push_back(pipeName(note));
    }
    // Caches each configuration's cylinder, ring cells and same-named termination; it fails if a
    // name has no cylinder with a ring.
    if (!link_note_configs(r))
        return false;
    // Zero crossfade settings: a pipe change has no holes to ramp.
    r->crossfade_samples_per_step = 0;
    r->crossfade_increment = 0.0f;
    r->input_cursors.assign(1, nullptr);
    r->output_cursors.assign(1, nullptr);
    return true;
}

CModule* create_organ(const char* line)
{
    CModule* record = create_flute_record("organ", line, true, create_organ_pipes);
    if (!record)
        return nullptr;
    t_flute& f = *flute_data(record);
    for (int k = 1; k <= kNoteConfigCount; ++k) {
        t_flute_control& c = f.controls[static_cast<size_t>(k - 1)];
        // Each control's Sp is the area of its configuration's pipe, pi r squared; note 36 with
        // radius 0.024 gives about 0.00181. A configuration without a cylinder gets 0.
        const t_note_config& config = f.network->configs[static_cast<size_t>(k - 1)];
        const float radius = config.cylinder ? config.cylinder->radius_left : 0.0f;
        c.Sp = kWaveGuidePi * radius * radius;
        // Only indexes 36 to 96 take jet values from kPipes[k - 36]; the others keep the clamped
        // pipe's Sp but take the `none` values, whose drive gain is 0.
        const bool playing = k >= 36 && k <= 96;
        const OrganPipe none{0.0f, 0.0f, 0.0f, 0.004f, 0.013f, 0.004f, 0.004f};
        const OrganPipe& p = playing ? kPipes[k - 36] : none;
        c.drive_gain = p.drive_gain;
        c.output_gain = p.output_gain;
        c.jet_width = p.jet_width;
        c.flue_labium_dist = p.flue_labium_dist;
        c.delta_d = p.delta_d;
        compute_note_control(f, c);
    }
    // As in the flute, Sp comes from the input element's impedance, and Yp, krY, Ds, C1 and C2 are
    // then rederived from it in that order.
    f.Sp = kAirImpedance / f.network->inputs[0].impedance;
    f.Yp = f.Sp * 0.0024257242f;
    f.krY = f.kr * f.Yp;
    f.Ds = 1.0f / (1.0f - f.krY + f.ke * f.Yp);
    f.C1 = -1.0f - f.krY + f.ke * f.Yp;
    f.C2 = f.ke * f.Yp - 2.0f * f.krY;
    // The record-wide output gain starts at 1 and the drive gain at 0, while each note's own gains
    // stay in its control.
    f.output_gain = 1.0f;
    f.drive_gain = 0.0f;
    f.network->current_config = 0;
    // Config 0 is note index 1, which the clamp maps to tube_36, so the starting pipe and its
    // termination are those of the lowest note.
    f.pipe = &f.network->configs[0];
    f.termination = f.pipe->termination;
    // The organ's block callback is set only after every control is computed.
    record->processBlock = organ_process;
    return record;
}

} // namespace qel
