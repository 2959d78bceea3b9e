// The registry: the catalogue's categories, the extra module types and which of them can be built.
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/registry/module_types.h"
#include "product_common/product_module_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qel {
namespace {

// Keeps the repository's index order, so comparing the result with a vector checks order as well
// as membership.
std::vector<std::string> categoryNames(const CTypeRepository& repository)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < repository.categoryCount(); ++i)
        names.push_back(repository.categoryAt(i)->name());
    return names;
}

// Same as categoryNames, but for the type ids of one category in index order.
std::vector<std::string> typeIds(const QELCategoryUse& category)
{
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < category.typeCount(); ++i)
        ids.push_back(category.typeAt(i)->id());
    return ids;
}

// After filling, there must be exactly these thirteen categories, in this order. The last one
// holds one type per kExtraModuleTypes row, at the same index as its row.
TEST(ModuleTypes, TheFilledRepositoryEndsWithTheExtraTypesInRowOrder)
{
    CTypeRepository repository;
    fillProductTypeRepository(repository);
    EXPECT_EQ(categoryNames(repository),
              (std::vector<std::string>{"Default", "Generators", "Resonators", "Filters", "Envelopes", "Effects",
                                        "In/Out", "Logic", "Sequencers", "Mixers", "Routing", "MIDI",
                                        "Lua Synth Custom Modules"}));

    const CCategory* extra = repository.findCategory("Lua Synth Custom Modules");
    ASSERT_NE(extra, nullptr);
    // There are 133 rows, so the last index is 132. Checking the first and last ids pins both ends
    // of the table order.
    ASSERT_EQ(extra->typeCount(), 133u);
    EXPECT_STREQ(extra->typeAt(0)->id(), "jw_sync_lfo");
    EXPECT_STREQ(extra->typeAt(132)->id(), "waveform");
    // Every row becomes a plain type with the following properties. Its id, label and title are
    // all the row id, and a lookup by id returns that same record. Its help is "Extra module" and
    // every port is named In or Out. It has no parameters or messages, has a factory, and sets
    // none of the special role flags.
    for (std::size_t i = 0; i < kExtraModuleTypeCount; ++i) {
        const ExtraModuleType& row = kExtraModuleTypes[i];
        const QELModuleTypeUse* type = extra->typeAt(static_cast<uint32_t>(i));
        ASSERT_STREQ(type->id(), row.typeId);
        EXPECT_EQ(repository.typeById(row.typeId), type);
        EXPECT_STREQ(type->label(), row.typeId);
        EXPECT_STREQ(type->title(), row.typeId);
        EXPECT_STREQ(type->help(), "Extra module");
        ASSERT_EQ(type->inputCount(), row.inputs) << row.typeId;
        ASSERT_EQ(type->outputCount(), row.outputs) << row.typeId;
        for (int k = 0; k < row.inputs; ++k)
            EXPECT_STREQ(type->inputName(k), "In");
        for (int k = 0; k < row.outputs; ++k)
            EXPECT_STREQ(type->outputName(k), "Out");
        EXPECT_EQ(type->parameterCount(), 0);
        EXPECT_EQ(type->messageCount(), 0);
        EXPECT_NE(type->factory(), nullptr);
        EXPECT_FALSE(type->isOutlet() || type->isInlet() || type->isPolyKeyboard() || type->isPolymixer() ||
                     type->isAudioOutput() || type->isAudioInput() || type->isTenthFlag());
    }

    // Spot checks on port counts taken from rows. The 0/0 entries are rows that list no ports,
    // whose counts depend on the construction line.
    struct Ports {
        const char* id;
        int32_t inputs;
        int32_t outputs;
    } ports[] = {
        {"klashen_custom_lfo", 3, 1},   {"smooth_stereo_selector", 20, 2},
        {"midi_polyphony_manager", 1, 128}, {"DirectModulationMatrixModule", 0, 0},
        {"stereo_multi_selector", 0, 0}, {"passthrough", 0, 0},
        {"generic_param_modulation_matrix_8_4", 1, 0},
    };
    for (const Ports& p : ports) {
        const QELModuleTypeUse* type = repository.typeById(p.id);
        ASSERT_NE(type, nullptr) << p.id;
        EXPECT_EQ(type->inputCount(), p.inputs) << p.id;
        EXPECT_EQ(type->outputCount(), p.outputs) << p.id;
    }

    // The same uniqueness check that EachExtraTypeHasOneRow makes, repeated here so that this test
    // alone covers the whole table.
    std::set<std::string> unique;
    for (const ExtraModuleType& row : kExtraModuleTypes)
        EXPECT_TRUE(unique.insert(row.typeId).second) << row.typeId;
}

TEST(ModuleTypes, EachExtraTypeHasOneRow)
{
    // A second row of an id would be shadowed by the first (the first registration wins), so a
    // factory entered there would silently never be used.
    std::set<std::string> seen;
    for (const ExtraModuleType& row : kExtraModuleTypes)
        EXPECT_TRUE(seen.insert(row.typeId).second) << row.typeId << " has two rows";
}

// A type registered under an extra id before filling must survive unchanged, including its label
// and its missing factory. Filling must then skip that row instead of adding a second passthrough.
TEST(ModuleTypes, AnEarlierRegistrationOfAnExtraIdHolds)
{
    CTypeRepository repository;
    CModuleType* earlier = repository.category("Routing")->newType("passthrough");
    earlier->setNames("Pass", "Pass", "{{\\b Pass} \\par}");
    fillProductTypeRepository(repository);
    EXPECT_EQ(repository.typeById("passthrough"), earlier);
    EXPECT_STREQ(earlier->label(), "Pass");
    EXPECT_EQ(earlier->factory(), nullptr);
    const std::vector<std::string> extra = typeIds(*repository.findCategory(kExtraModuleCategory));
    // One row fewer than the 133 of a fresh repository, because passthrough went to Routing
    // instead.
    EXPECT_EQ(extra.size(), 132u);
    EXPECT_EQ(std::count(extra.begin(), extra.end(), "passthrough"), 0);

    // Each repository has records of its own.
    CTypeRepository other;
    fillProductTypeRepository(other);
    // Filling creates new type records per repository, so the same id resolves to different
    // pointers in two repositories.
    EXPECT_NE(other.typeById("waveform"), repository.typeById("waveform"));
}

// registerModuleTypes alone fills the Default category with these three types in this order. None
// has a factory or any ports.
TEST(ModuleTypes, TheDefaultCategory)
{
    CTypeRepository repository;
    registerModuleTypes(repository);
    const CCategory* defaults = repository.findCategory("Default");
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(typeIds(*defaults), (std::vector<std::string>{"mover", "mult", "audio_send"}));
    for (const char* id : {"mover", "mult", "audio_send"}) {
        const CModuleType* type = repository.typeById(id);
        EXPECT_EQ(type->factory(), nullptr);
        EXPECT_EQ(type->inputCount() + type->outputCount(), 0);
    }

    const CModuleType* mover = repository.typeById("mover");
    EXPECT_STREQ(mover->label(), "Mover");
    // The help text is the literal three question marks, not a missing value.
    EXPECT_STREQ(mover->help(), "???");
    ASSERT_EQ(mover->parameterCount(), 3);
    EXPECT_STREQ(mover->parameterAt(0)->name(), "Sampling Rate");
    // Sampling Rate is an integer parameter with default 44100 and minimum 4000. Resonance Freq is
    // a float parameter running 0.5 to 10 with default 3.
    EXPECT_EQ(mover->parameterAt(0)->intDefault(), 44100);
    EXPECT_EQ(mover->parameterAt(0)->intMin(), 4000);
    EXPECT_STREQ(mover->parameterAt(1)->name(), "Resonance Freq");
    EXPECT_EQ(mover->parameterAt(1)->floatDefault(), 3.0f);
    EXPECT_EQ(mover->parameterAt(1)->floatMin(), 0.5f);
    EXPECT_EQ(mover->parameterAt(1)->floatMax(), 10.0f);
    // Resonance Freq has flag 1, while mult's Buffer Size below has flag 0.
    EXPECT_EQ(mover->parameterAt(1)->flag(), 1);
    EXPECT_EQ(mover->parameterAt(2)->floatDefault(), 0.1f);
    EXPECT_EQ(mover->parameterAt(2)->floatMin(), 0.001f);
    ASSERT_EQ(mover->messageCount(), 2);
    EXPECT_EQ(mover->messageAt(1)->id(), 2);
    EXPECT_STREQ(mover->messageAt(1)->name(), "level");

    const CModuleType* mult = repository.typeById("mult");
    // mult's help is an empty string, while audio_send's help below is a null pointer. Both forms
    // of "no help" occur and must stay distinct.
    EXPECT_STREQ(mult->help(), "");
    ASSERT_EQ(mult->parameterCount(), 2);
    EXPECT_STREQ(mult->parameterAt(1)->name(), "Buffer Size");
    EXPECT_EQ(mult->parameterAt(1)->intDefault(), 1024);
    EXPECT_EQ(mult->parameterAt(1)->intMin(), 256);
    EXPECT_EQ(mult->parameterAt(1)->intMax(), 4096);
    EXPECT_EQ(mult->parameterAt(1)->flag(), 0);
    EXPECT_EQ(mult->messageCount(), 0);

    const CModuleType* send = repository.typeById("audio_send");
    // audio_send has neither a label nor help, only its single On/Off message.
    EXPECT_EQ(send->label(), nullptr);
    EXPECT_EQ(send->help(), nullptr);
    EXPECT_EQ(send->parameterCount(), 0);
    ASSERT_EQ(send->messageCount(), 1);
    EXPECT_STREQ(send->messageAt(0)->name(), "On/Off");
    EXPECT_STREQ(send->messageAt(0)->help(), "Switch the output on or off");
}

// Which extra types can be created today, with the construction values they need. Every other
// row waits for its module class; connecting a row moves it here.
struct BuiltType {
    // Must equal a kExtraModuleTypes row id, or that row is treated as waiting.
    const char* typeId;
    // Inserted, followed by a space, between "48000 1024 " and the instance name. An empty string
    // adds nothing.
    const char* values;
    // Where the records differ from the row: the type name they carry, and ports that depend on
    // the construction line (-1: as the row lists them).
    const char* recordTypeName = nullptr;
    int inputs = -1;
    int outputs = -1;
};
// Lookup is by id, so the order here does not matter. For example, {"jw_sync_lfo", "", nullptr, 4,
// 1} builds with "48000 1024 probe1". It expects the record to carry the name jw_sync_lfo, with 4
// inputs and 1 output.
constexpr BuiltType kBuiltExtraTypes[] = {
    {"passthrough", "2"},
    {"jw_sync_lfo", "", nullptr, 4, 1},
    {"mono_time_saver", ""},
    {"dist_waveshaper_with_tone", ""},
    {"smooth_stereo_selector", ""},
    {"stereo_gain", ""},
    {"mono_gain", ""},
    {"mixer_with_gain_2", ""},
    {"mixer_with_gain_3", ""},
    {"mixer_with_gain_4", ""},
    {"stereo_mixer_with_gain_2", ""},
    {"stereo_mix_with_gain", ""},
    {"mono_gain_volume_cc7", ""},
    {"stereo_gain_volume_cc7", ""},
    {"qt3_multimode_filter", ""},
    {"kx3_multimode_filter", ""},
    {"stereo_multi_selector", "2"},
    {"jw_vco_dc_fix", "", "jw_vco"},
    {"jw_vadsr2", ""},
    {"kor2_filter_env", ""},
    {"nks_recorder", ""},
    {"multi_module_proxy", ""},
    {"module_reorderer", ""},
    {"DirectModulationMatrixModule", "2 3"},
    {"param_modulation_matrix", "8"},
    {"wq3_param_modulation_matrix", "8"},
    {"generic_param_modulation_matrix_8_4", "8"},
    {"generic_param_modulation_matrix_4_4", "8"},
    {"generic_param_modulation_matrix_1_1", "8"},
    {"transport", ""},
    {"multichannel_audio_in", ""},
    {"direct_delay_fade_envelope", ""},
    {"combined_delay_fade_envelope", ""},
    {"qt3_voltage_vibrato", ""},
    {"plain_gain", ""},
    // Bend range 2, channel 0, four voices of four outputs each. The three keyboards share one
    // saved form, so their records all carry the type name "poly_keyboard".
    {"poly_keyboard_w_zentora_behaviour", "2 0 4", "poly_keyboard", 1, 16},
    {"poly_keyboard", "2 0 4", "poly_keyboard", 1, 16},
    {"poly_keyboard_with_midi_input", "2 0 4", "poly_keyboard", 2, 16},
    // The JW Polyvkey family: three outputs per voice; two of its types save as "jw_polyvkey".
    {"honest_polyvkey", "2 0 4", "jw_polyvkey", 1, 12},
    {"jw_polyvkey_with_midi_input_wire", "2 0 4", "jw_polyvkey", 2, 12},
    {"zentora_jw_polyvkey", "2 0 4", "zentora_jw_polyvkey", 1, 12},
    {"tonbrel_3_pitch_wheel", ""},
    {"mpe_source", ""},
    {"direct_midi_to_cv_basic", ""},
    {"midi_to_cv_basic", ""},
    {"midi_polyphony_manager", ""},
    {"midi_raw_to_clean", ""},
    {"jw_noise", ""},
    {"tonbrel_3_resonator", ""},
    {"tonbrel_3_resonator_mixer", ""},
    {"klashen_stereo_amp", ""},
    {"klashen_noise_source", ""},
    {"klashen_pitch_module", ""},
    {"klashen_midi_modulation_source", ""},
    {"klashen_stereo_volume", ""},
    {"mallet_noise_source", ""},
    {"mallet_pitch_modulator", ""},
    {"mallet_rx4", "", "mallet", 4, 1},
    {"electric_piano", "", "electric_piano", 5, 2},
    {"electric_piano_zt5_tine", "", "electric_piano", 3, 2},
    {"electric_piano_zt5_reed", "", "electric_piano", 3, 2},
    {"string_machine", "", nullptr, 4, 3},
    {"level_rms", "0"},
    {"mini_vu_meter", ""},
    {"mono_vu_meter", ""},
    {"stereo_vu_meter", ""},
    {"waveform", ""},
    {"double_stereo_mixer", ""},
    {"double_stereo_mixer_with_vu_meter", ""},
    {"jw_amp_kx2", "", "jw_amp", 7, 2},
    {"guitar_cabinet_2", ""},
    {"guitar_amplifier_kx3", ""},
    {"guitar_spring_reverb", ""},
    {"guitar_string_px1", "-20", "guitar_string", 7, 2},
    {"klashen_custom_lfo", ""},
    {"direct_sync_lfo", ""},
    {"sync_phaser", "", "phaser", 4, 1},
    {"scaler_module", "0.5 2"},
    {"res_2_input_mod", ""},
    {"res_mixer", ""},
    {"stereo_volume_with_side_chain", ""},
    {"impulse_delay", ""},
    {"repeating_gate_signal", ""},
    {"one_sample_pitch_wheel_source", ""},
    {"mallet_post_polyphony_mixer", ""},
    {"lumenic_mallet_post_polyphony_mixer", ""},
    {"tonbrel_post_polyphony_mixer", ""},
    {"vessor_filter", ""},
    {"vessor_stereo_crossfade", ""},
    {"vessor_gain", ""},
    {"vessor_modulation_hub", ""},
    {"direct_param_proxy", ""},
    {"tonbrel_2_velocity_adapter", ""},
    {"midi_raw_input", ""},
    {"midi_channel_selector", ""},
    {"midi_damper_pedal", ""},
    {"midi_all_notes_off", ""},
    {"midi_all_sound_off", ""},
    {"midi_prepared_input", ""},
    {"midi_split", ""},
    {"midi_merger_4", ""},
    {"fidelon_pitch_wheel_handler", ""},
    {"plekto_2_chord_detector", ""},
    {"plekto_2_strummer", ""},
    {"plekto_strummer_px2", ""},
    {"plekto_strummer_px2_oskan", ""},
    {"plekto_strummer_px2_tobrin", ""},
    {"plekto_2_keyswitch", ""},
    {"plekto_sort_keyswitch", ""},
    {"plekto_mode_keyswitch", ""},
    {"plekto_auto_chord", ""},
    {"plekto_auto_chord_immediate_refresh", ""},
    {"midi_file_player_2", ""},
    {"multi_midi_file_player", ""},
    // The tremolo family, the rms auto-wah and the fidelon distortion carry their family's type name.
    {"zentora_tremolo", "", "tremolo", 3, 2},
    {"tremolo_with_wave_mix", "", "tremolo", 4, 2},
    {"mpe_tremolo_phase_source", "", "tremolo", 7, 1},
    {"mpe_tremolo", "", "tremolo", 7, 2},
    {"auto_wah_minus_20_db", "", "auto_wah", 1, 1},
    {"fidelon_distortion", "", "distortion", 1, 1},
    // The equalisers.
    {"rx5_eq3", ""},
    {"channel_eq", ""},
    {"object", ""},
    {"fidelon_equalizer", "", nullptr, 1, 1},
    {"qel_eq_comp", "", nullptr, 2, 2},
    // The stereo-in chorus at unity gain carries the stereo chorus's type name.
    {"qel_stst_chorus_unity_gain", "", "qel_stereo_chorus", 3, 2},
    // The guitar family's modules.
    {"plekto_eq", ""},
    {"plekto2_low_cut", ""},
    {"plekto_string_mixer", ""},
    {"plekto_slow_rms", ""},
    {"plekto_side_chain_mixer", "2"},
    {"plekto_tone_modulation_amount", ""},
    // Both soundboards carry the base type's name; the px1 row lists no ports.
    {"guitar_soundboard_px1", "", "guitar_soundboard", 8, 1},
};

// Walks every row and creates one record from it. A row with no kBuiltExtraTypes entry must fail
// with the exact waiting diagnostic. A row with an entry must build a record that matches the
// entry and the row.
TEST(ModuleTypes, WhichExtraTypesCanBeCreatedAndWhichWait)
{
    CTypeRepository repository;
    fillProductTypeRepository(repository);
    std::size_t built = 0;
    for (const ExtraModuleType& row : kExtraModuleTypes) {
        const BuiltType* expected = nullptr;
        // A linear scan in which the last match wins. An id entered twice in kBuiltExtraTypes
        // would therefore silently use the later entry.
        for (const BuiltType& b : kBuiltExtraTypes)
            if (std::string(b.typeId) == row.typeId)
                expected = &b;
        // For example, passthrough with "2" gives "48000 1024 2 probe1", while an empty values
        // string gives "48000 1024 probe1".
        const std::string values = expected && *expected->values ? std::string(expected->values) + " " : "";
        const std::string line = "48000 1024 " + values + "probe1";
        // Cleared first, so the diagnostic compared below can only come from this creation.
        clearEngineDiagnostic();
        CModule* record = repository.typeById(row.typeId)->createInstance(line.c_str());
        if (!expected) {
            EXPECT_EQ(record, nullptr) << row.typeId << " is listed as waiting but was created";
            EXPECT_EQ(std::string(engineDiagnostic()),
                      "can't create module of type " + std::string(row.typeId) +
                          ": its module class is not part of this build yet\n");
            // A record wrongly created for a waiting row is freed, so the loop can go on through
            // the remaining rows.
            if (record)
                freeModuleTree(record);
            continue;
        }
        ++built;
        ASSERT_NE(record, nullptr) << row.typeId << ": " << engineDiagnostic();
        EXPECT_STREQ(record->typeName, expected->recordTypeName ? expected->recordTypeName : row.typeId);
        EXPECT_STREQ(record->instanceName, "probe1");
        // A row that lists ports lists those of the records.
        if (row.inputs + row.outputs > 0) {
            EXPECT_EQ(record->inputCount, row.inputs) << row.typeId;
            EXPECT_EQ(record->outputCount, row.outputs) << row.typeId;
        }
        if (expected->inputs >= 0) {
            EXPECT_EQ(record->inputCount, expected->inputs) << row.typeId;
            EXPECT_EQ(record->outputCount, expected->outputs) << row.typeId;
        }
        freeModuleTree(record);
    }
    // built counts matched rows. If a kBuiltExtraTypes id has a typo or no row, the count falls
    // short of the table size.
    EXPECT_EQ(built, std::size(kBuiltExtraTypes)) << "a built type is missing from the rows";
}

// For each keyboard, with 1 and with 3 voices, checks two things. There must be four outputs per
// voice, with events only on each voice's fourth output where voiceMidi is set. The last input
// must carry events only for the type with a MIDI input.
TEST(ModuleTypes, TheKeyboardsCarryEachVoicesMidiOnItsFourthOutput)
{
    CTypeRepository repository;
    fillProductTypeRepository(repository);
    const struct {
        const char* typeId;
        bool voiceMidi;
        bool midiInput;
    } cases[] = {
        {"poly_keyboard", true, false},
        {"poly_keyboard_with_midi_input", true, true},
        {"poly_keyboard_w_zentora_behaviour", false, false},
    };
    for (const auto& c : cases) {
        for (int voices : {1, 3}) {
            // Bend range 2, channel 0, then the voice count and the instance name, following the
            // layout of the keyboard entries in kBuiltExtraTypes.
            const std::string line = "48000 1024 2 0 " + std::to_string(voices) + " keys";
            CModule* record = repository.typeById(c.typeId)->createInstance(line.c_str());
            ASSERT_NE(record, nullptr) << c.typeId << ": " << engineDiagnostic();
            ASSERT_EQ(record->outputCount, 4 * voices) << c.typeId;
            for (int k = 0; k < record->outputCount; ++k)
                EXPECT_EQ(record->outputs[k]->carriesEvents != 0, c.voiceMidi && k % 4 == 3) << c.typeId << " " << k;
            ASSERT_EQ(record->inputCount, c.midiInput ? 2 : 1) << c.typeId;
            // With a MIDI input, the second of two inputs is the event input. Otherwise, the
            // single input must not carry events.
            EXPECT_EQ(record->inputs[record->inputCount - 1]->carriesEvents != 0, c.midiInput) << c.typeId;
            freeModuleTree(record);
        }
    }
}

} // namespace
} // namespace qel
