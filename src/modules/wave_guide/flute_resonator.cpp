// "flute_resonator": the flute's bore of thirteen tube sections and twelve chimneys, its fingerings
// and per-note jet values, on the shared jet drive.
#include "modules/wave_guide/flute_resonator.h"

#include "modules/wave_guide/flute_common.h"
#include "modules/wave_guide/resonator.h"

#include <string>

namespace qel {

namespace {

// Every one of the thirteen bore sections gets this radius at both ends, so the bore is a plain
// cylinder broken only by the chimney junctions.
constexpr float kBoreRadius = 0.008176f;
// Lengths of tube_1 to tube_13 in order; tube_1, the 0.25 section, is where the pressure input and
// the output sit.
constexpr float kTubeLengths[13] = {0.25f, 0.02f, 0.02f, 0.02f, 0.03f, 0.03f, 0.03f,
                                    0.03f, 0.03f, 0.03f, 0.04f, 0.05f, 0.07f};
// Radii of chimney_1 to chimney_12; every chimney is given the same length of 0.008.
constexpr float kChimneyRadii[12] = {0.0034f, 0.0032f, 0.003f,  0.0026f, 0.0027f, 0.0028f,
                                     0.0028f, 0.0026f, 0.0026f, 0.0023f, 0.0026f, 0.0031f};

// Drive gain and jet-drive distance of note indexes 60 to 91.
constexpr float kDriveGains[32] = {20.999968f, 27.0f,   30.699997f, 30.0f,      31.75f,  37.63999f,  45.519993f,
                                   49.0f,      60.399994f, 72.0f,   71.0f,      81.56f,  98.709984f, 79.5f,
                                   82.5f,      105.0f,  104.0f,     130.0f,     131.59999f, 155.0f,  175.0f,
                                   185.79999f, 200.0f,  200.4f,     225.0f,     267.0f,  371.59998f, 330.0f,
                                   366.0f,     560.0f,  541.6f,     491.0f};

// Only notes 86 to 91 differ from 0.004; the caller asks only for indexes 60 to 91, so the default
// covers 60 to 85.
float jetDriveDistance(int note) noexcept
{
    switch (note) {
    case 86:
    case 89:
    case 90:
        return 0.003543f;
    case 87:
    case 88:
        return 0.002992f;
    case 91:
        return 0.003858f;
    default:
        return 0.004f;
    }
}

// The closed chimneys of note index k.
std::vector<int> closedChimneys(int k)
{
    // Chimney numbers are 1-based and count from the tube_1 end, so range(n) closes the n holes
    // nearest the mouth: k = 65 gives range(7), chimneys 1 to 7, and k = 71 gives chimney 1 alone.
    // Indexes 72, 84 and any outside 60 to 91 match no branch and return an empty list, a
    // fingering with every hole open.
    std::vector<int> closed;
    auto range = [&closed](int last) {
        for (int c = 1; c <= last; ++c)
            closed.push_back(c);
    };
    if (k == 60)
        range(12);
    else if (k >= 61 && k <= 71)
        range(72 - k);
    else if (k >= 73 && k <= 83)
        range(84 - k);
    else if (k == 85)
        range(11);
    else if (k == 86)
        range(10);
    else if (k == 87)
        closed = {1, 2, 3, 4, 6};
    else if (k == 88)
        range(3);
    else if (k == 89)
        range(2);
    else if (k == 90)
        closed = {1, 3, 4, 5, 6, 7, 8, 10, 11};
    else if (k == 91)
        closed = {4, 5, 6, 7, 8, 10, 11};
    return closed;
}

} // namespace

bool create_pipes_chimneys_flute(t_resonator* r)
{
    // Twenty-five cylinders, the thirteen bore sections first and the twelve chimneys from index
    // 13 on, with one junction for each chimney.
    r->cylinders.resize(25);
    r->nodes.resize(12);
    r->terminations.resize(1);
    r->inputs.resize(1);
    r->outputs.resize(1);
    for (int i = 0; i < 13; ++i) {
        t_cylinder& c = r->cylinders[static_cast<size_t>(i)];
        c.name = "tube_" + std::to_string(i + 1);
        c.kind = kTubeSection;
        c.radius_left = c.radius_right = kBoreRadius;
        c.length = kTubeLengths[i];
        if (!create_cylinder(r, &c))
            return false;
    }
    for (int i = 0; i < 12; ++i) {
        t_cylinder& c = r->cylinders[static_cast<size_t>(13 + i)];
        c.name = "chimney_" + std::to_string(i + 1);
        c.kind = kChimney;
        c.radius_left = c.radius_right = kChimneyRadii[i];
        c.length = 0.008f;
        if (!create_chimney(r, &c))
            return false;
    }
    // Junction i - 2 joins tube_(i-1), chimney_(i-1) and tube_i; for i = 2 that is tube_1,
    // chimney_1 and tube_2. The two counts match the one branch of orientation 0 and the two of
    // orientation 1 set here.
    for (int i = 2; i <= 13; ++i) {
        t_node& node = r->nodes[static_cast<size_t>(i - 2)];
        node.branches.resize(3);
        node.branches[0].name = "tube_" + std::to_string(i - 1);
        node.branches[0].orientation = 0;
        node.branches[1].name = "chimney_" + std::to_string(i - 1);
        node.branches[1].orientation = 1;
        node.branches[2].name = "tube_" + std::to_string(i);
        node.branches[2].orientation = 1;
        node.count_orientation0 = 1;
        node.count_orientation1 = 2;
        if (!create_node(r, &node))
            return false;
    }
    // The far end of tube_13 is the bore's only termination.
    t_termination& end = r->terminations[0];
    end.name = "tube_13";
    end.end = kRightEnd;
    if (!init_open_end(&end, r))
        return false;
    // The input and the output both use the left end of tube_1, the mouth end.
    t_input& input = r->inputs[0];
    input.name = "tube_1";
    input.end = kLeftEnd;
    input.kind = kPressureInput;
    if (!init_input(&input, r))
        return false;
    t_output& output = r->outputs[0];
    output.name = "tube_1";
    output.end = kLeftEnd;
    output.step = output_step;
    if (!init_output(&output, r))
        return false;
    // The configurations come after the junctions because create_note_configs sizes the closing
    // and opening lists by the junction count.
    if (!create_note_configs(r))
        return false;
    // Config k - 1 lists the chimneys its fingering closes; link_note_config_nodes then turns each
    // name into the junction of that name and fails if any is missing.
    for (int k = 1; k <= kNoteConfigCount; ++k)
        for (int c : closedChimneys(k))
            r->configs[static_cast<size_t>(k - 1)].names.push_back("chimney_" + std::to_string(c));
    if (!link_note_config_nodes(r))
        return false;
    // Each ramp step moves a hole by 1/128 of its area, so a hole needs 128 steps from one end to
    // the other.
    r->crossfade_samples_per_step = 4;
    r->crossfade_increment = 1.0f / 128.0f;
    r->current_config = 0;
    r->input_cursors.assign(1, nullptr);
    r->output_cursors.assign(1, nullptr);
    return true;
}

CModule* create_flute_resonator(const char* line)
{
    CModule* record = create_flute_record("flute_resonator", line, false, create_pipes_chimneys_flute);
    if (!record)
        return nullptr;
    t_flute& f = *flute_data(record);
    // Notes 60 to 91 take kDriveGains[k - 60], so k = 60 gets 20.999968 and k = 91 gets 491; every
    // other index gets a drive gain of 0.
    for (int k = 1; k <= kNoteConfigCount; ++k) {
        t_flute_control& c = f.controls[static_cast<size_t>(k - 1)];
        c.Sp = f.Sp;
        const bool playing = k >= 60 && k <= 91;
        c.drive_gain = playing ? kDriveGains[k - 60] : 0.0f;
        c.delta_d = playing ? jetDriveDistance(k) : 0.004f;
        c.jet_width = f.jet_width;
        c.flue_labium_dist = f.flue_labium_dist;
        compute_note_control(f, c);
    }
    // The pipe the mouth drives: pi r^2 of "tube_1", from its input element's impedance.
    f.Sp = kAirImpedance / f.network->inputs[0].impedance;
    // Yp, krY, Ds, C1 and C2 all derive from Sp, so they are rederived here, in this order, from
    // the new Sp.
    f.Yp = f.Sp * 0.0024257242f;
    f.krY = f.kr * f.Yp;
    f.Ds = 1.0f / (1.0f - f.krY + f.ke * f.Yp);
    f.C1 = -1.0f - f.krY + f.ke * f.Yp;
    f.C2 = f.ke * f.Yp - 2.0f * f.krY;
    f.drive_gain = 0.0f;
    // With no configuration selected, the first valid note index always differs from the current
    // one and selects its fingering.
    f.network->current_config = 0;
    t_cylinder* tube = find_cylinder(f.network, "tube_1");
    // The jet drive exchanges samples with tube_1 through the first and last cells of its ring.
    f.pipe_out = tube->ring->first;
    f.pipe_in = tube->ring->last;
    // The block callback is set only once every per-note control and coefficient is ready.
    record->processBlock = flute_process;
    return record;
}

} // namespace qel
