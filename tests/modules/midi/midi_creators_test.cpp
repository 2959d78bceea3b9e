// The creators of the MIDI utility, merger, auto-chord, keyswitch and strummer types: ports, event
// ports, parameters, the construction line and the records' callbacks.
#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modules/midi/fidelon_pitch_wheel_handler.h"
#include "modules/midi/midi_all_notes_off.h"
#include "modules/midi/midi_all_sound_off.h"
#include "modules/midi/midi_channel_selector.h"
#include "modules/midi/midi_damper_pedal.h"
#include "modules/midi/midi_merger.h"
#include "modules/midi/midi_merger_4.h"
#include "modules/midi/midi_prepared_input.h"
#include "modules/midi/midi_raw_input.h"
#include "modules/midi/midi_split.h"
#include "modules/midi/plekto_auto_chord.h"
#include "modules/midi/plekto_auto_chord_immediate_refresh.h"
#include "modules/midi/plekto_2_keyswitch.h"
#include "modules/midi/plekto_keyswitch.h"
#include "modules/midi/plekto_midi_to_cv.h"
#include "modules/midi/plekto_mode_keyswitch.h"
#include "modules/midi/plekto_sort_keyswitch.h"
#include "modules/midi/plekto_strummer.h"
#include "modules/midi/plekto_strummer_px2.h"
#include "modules/midi/plekto_strummer_px2_oskan.h"
#include "modules/midi/plekto_strummer_px2_tobrin.h"
#include "modules/midi/tonbrel_2_velocity_adapter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qel {
namespace {

// One row per creator: the factory to call, the type id it must report, its input and output
// counts, whether those ports carry events, and its parameters as (name, index) pairs in the order
// the record's parameter list holds them.
struct CreatorCase {
    CModule* (*factory)(const char*);
    const char* typeId;
    int inputs;
    int outputs;
    bool events; // every port carries MIDI events
    std::vector<std::pair<const char*, int>> parameters;
};

// The older strummer and its variants: the strummer's parameters with the strum ranges among them.
std::vector<std::pair<const char*, int>> olderStrummerParameters()
{
    // The order matters: the creators test walks the record's parameter list from its first entry
    // and compares each name and index against these pairs one by one.
    return {{"strum_speed", 1},
            {"strum_velo_mod", 3},
            {"strum_from", 4},
            {"strum_to", 5},
            {"alt_strum_from", 7},
            {"alt_strum_to", 8},
            {"strum_range_velo_mod", 9},
            {"", 10},
            {"strum_type", 11},
            {"gaussian_center_down", 14},
            {"gaussian_standard_deviation_down", 15},
            {"gaussian_standard_deviation_down_mod", 16},
            {"gaussian_center_up", 17},
            {"gaussian_standard_deviation_up", 18},
            {"gaussian_standard_deviation_up_mod", 19},
            {"mod_ctrl_1_type", 20},
            {"mod_ctrl_1_target", 21},
            {"mod_ctrl_2_type", 22},
            {"mod_ctrl_2_target", 23}};
}

// Built once, on the first call, as a function-local static and returned by reference, so every
// loop over the table shares the same rows.
const std::vector<CreatorCase>& creatorCases()
{
    static const std::vector<CreatorCase> cases = {
        {create_tonbrel_2_velocity_adapter, "tonbrel_2_velocity_adapter", 1, 1, false, {}},
        {create_midi_raw_input, "midi_raw_input", 0, 1, true, {}},
        {create_midi_channel_selector, "midi_channel_selector", 1, 1, true, {{"Channel", 2}}},
        {create_midi_damper_pedal, "midi_damper_pedal", 1, 1, true, {}},
        {create_midi_all_notes_off, "midi_all_notes_off", 1, 1, true, {}},
        {create_midi_all_sound_off, "midi_all_sound_off", 1, 1, true, {}},
        {create_midi_prepared_input, "midi_prepared_input", 0, 1, true, {}},
        {create_midi_split,
         "midi_split",
         1,
         2,
         true,
         {{"note_split", 0},
          {"note_split_on", 2},
          {"pitchbend_a", 5},
          {"pitchbend_b", 6},
          {"damper_a", 7},
          {"damper_b", 8},
          {"layer_a_on", 9},
          {"layer_b_on", 10},
          {"pitch_bend_midi_input", 11},
          {"pitch_bend_midi_input_direction", 12}}},
        {create_midi_merger, "midi_merger", 2, 1, true, {}},
        {create_midi_merger_4, "midi_merger_4", 4, 1, true, {}},
        {create_fidelon_pitch_wheel_handler,
         "fidelon_pitch_wheel_handler",
         2,
         4,
         false,
         {{"pitch", 2}, {"pitch_auto_modulator", 2745}}},
        {create_plekto_auto_chord,
         "plekto_auto_chord",
         1,
         1,
         true,
         {{"playing_mode", 100}, {"chord_mode", 101}, {"root_position", 102}, {"auto_strum", 103}}},
        {create_plekto_auto_chord_immediate_refresh,
         "plekto_auto_chord_immediate_refresh",
         1,
         1,
         true,
         {{"playing_mode", 100}, {"chord_mode", 101}, {"root_position", 102}, {"auto_strum", 103}}},
        {create_plekto_midi_to_cv,
         "plekto_midi_to_cv",
         1,
         42,
         true,
         {{"pitch_bend_range", 1}, {"pitch_wheel_mode", 2}, {"after_touch_depth", 3}, {"vibrato_depth", 4},
          {"vibrato_speed", 5}, {"fine_tune", 6}, {"after_touch_threshold", 7}, {"after_touch_mode", 8},
          {"after_touch_attack", 9}, {"after_touch_decay", 10}, {"", 20}, {"", 21}, {"", 22}, {"", 23}, {"", 24},
          {"", 25}, {"", 26}}},
        {create_plekto_keyswitch,
         "plekto_keyswitch",
         1,
         2,
         true,
         {{"on_off", 65535}, {"is_8va", 1}, {"hold_pedal_behaviour", 2}}},
        {create_plekto_2_keyswitch,
         "plekto_2_keyswitch",
         1,
         2,
         true,
         {{"on_off", 65535}, {"hold_pedal_behaviour", 65536}}},
        {create_plekto_sort_keyswitch, "plekto_sort_keyswitch", 1, 1, true, {}},
        {create_plekto_mode_keyswitch, "plekto_mode_keyswitch", 2, 3, true, {{"playing_mode", 100}}},
        {create_plekto_strummer, "plekto_strummer", 1, 1, true, olderStrummerParameters()},
        {create_plekto_strummer_px2, "plekto_strummer_px2", 1, 1, true, olderStrummerParameters()},
        {create_plekto_strummer_px2_oskan, "plekto_strummer_px2_oskan", 1, 1, true, olderStrummerParameters()},
        {create_plekto_strummer_px2_tobrin, "plekto_strummer_px2_tobrin", 1, 1, true, olderStrummerParameters()},
    };
    return cases;
}

// For each creator, builds a record from a line of sample rate, buffer size and two extra words,
// then checks its names, sample rate, ports, sleep callback and parameter list before freeing it.
// A second line with a sample rate of zero must then fail, with a diagnostic that names the type.
TEST(MidiModuleCreators, RecordsHaveTheirPortsParametersAndNamesFromTheLine)
{
    for (const CreatorCase& c : creatorCases()) {
        SCOPED_TRACE(c.typeId);
        // None reads a value of its own: the word after the buffer size is the instance name.
        CModule* record = c.factory("48000 1024 extra name");
        // The engine diagnostic is streamed so that a failed creation reports the reason the
        // engine gave.
        ASSERT_NE(record, nullptr) << engineDiagnostic();
        EXPECT_STREQ(record->typeName, c.typeId);
        EXPECT_STREQ(record->instanceName, "extra");
        // The first word of the line, 48000, must reach the module behind the record as its sample
        // rate.
        EXPECT_EQ(adaptedModule(record)->sampleRate(), 48000);
        ASSERT_EQ(record->inputCount, c.inputs);
        ASSERT_EQ(record->outputCount, c.outputs);
        // carriesEvents is compared as a nonzero flag, and the port number is reported counting
        // from 1.
        for (int k = 0; k < c.inputs; ++k)
            EXPECT_EQ(record->inputs[k]->carriesEvents != 0, c.events) << "input " << k + 1;
        for (int k = 0; k < c.outputs; ++k)
            EXPECT_EQ(record->outputs[k]->carriesEvents != 0, c.events) << "output " << k + 1;
        EXPECT_EQ(record->processAsleep, nullptr); // none of them sleeps
        // Asserted, not expected, so the walk below never steps past the end of the list when the
        // counts differ; the count is an int64_t, so the vector's size is cast to match.
        ASSERT_EQ(record->parameters->count, static_cast<int64_t>(c.parameters.size()));
        // The list is followed through next in step with the expected pairs, which the count check
        // above keeps in range.
        ParameterEntry* e = record->parameters->first;
        for (const auto& [name, id] : c.parameters) {
            EXPECT_STREQ(e->parameter->getName(), name);
            EXPECT_EQ(e->parameter->getIndex(), id);
            e = e->next;
        }
        // Freed before the failing case so each pass over the table leaves no record allocated.
        freeModuleRecord(record);

        // Cleared first so the search below can only match text written by this failed call, not
        // by an earlier one.
        clearEngineDiagnostic();
        // A line such as "0 1024 bad" gives a sample rate of zero, which every creator refuses by
        // returning nullptr, so there is no record to free.
        EXPECT_EQ(c.factory("0 1024 bad"), nullptr);
        EXPECT_NE(std::string(engineDiagnostic()).find(c.typeId), std::string::npos);
    }
}

// Both auto-chord creators are checked against the same module type, and only the
// immediate-refresh creator may report immediate refresh.
TEST(MidiModuleCreators, OnlyTheImmediateRefreshVariantRefreshesAtOnce)
{
    using Factory = CModule* (*)(const char*);
    const std::pair<Factory, bool> cases[] = {{create_plekto_auto_chord, false},
                                              {create_plekto_auto_chord_immediate_refresh, true}};
    for (const auto& [factory, immediate] : cases) {
        CModule* record = factory("44100 1024 chord");
        ASSERT_NE(record, nullptr);
        // The static_cast relies on both creators wrapping a PlektoAutoChordModule; no type check
        // is made here.
        auto* module = static_cast<PlektoAutoChordModule*>(adaptedModule(record));
        EXPECT_EQ(module->immediateRefresh(), immediate);
        // Both variants start with the playing mode at position 0.
        EXPECT_EQ(module->playingMode.getPosition(), 0);
        freeModuleRecord(record);
    }
}

} // namespace
} // namespace qel
