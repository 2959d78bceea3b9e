// The module type registry: the built-in catalogue and the extra module types, one row per type.
#pragma once

#include "modular/multi_module_proxy.h"
#include "modular/time_saver.h"
#include "modular/type_repository.h"
#include "modules/envelopes/combined_delay_fade_envelope.h"
#include "modules/envelopes/direct_delay_fade_envelope.h"
#include "modules/lfos/direct_sync_lfo.h"
#include "modules/effects/modulation/phaser.h"
#include "modules/distortion/dist_waveshaper_with_tone.h"
#include "modules/effects/wahs_distortions/auto_wah_minus_20_db.h"
#include "modules/effects/equalisers/channel_eq.h"
#include "modules/effects/object.h"
#include "modules/effects/wahs_distortions/fidelon_distortion.h"
#include "modules/effects/equalisers/fidelon_equalizer.h"
#include "modules/effects/module_reorderer.h"
#include "modules/effects/modulation/mpe_tremolo.h"
#include "modules/effects/modulation/mpe_tremolo_phase_source.h"
#include "modules/effects/dynamics/qel_eq_comp.h"
#include "modules/effects/modulation/qel_stst_chorus_unity_gain.h"
#include "modules/effects/equalisers/rx5_eq3.h"
#include "modules/effects/modulation/tremolo_with_wave_mix.h"
#include "modules/effects/modulation/zentora_tremolo.h"
#include "modules/guitar/guitar_amplifier_kx3.h"
#include "modules/guitar/guitar_cabinet_2.h"
#include "modules/guitar/guitar_spring_reverb.h"
#include "modules/mixers/double_stereo_mixer.h"
#include "modules/mixers/double_stereo_mixer_with_vu_meter.h"
#include "modules/mixers/jw_amp_kx2.h"
#include "modules/oscillators/jw_noise.h"
#include "modules/lfos/jw_sync_lfo.h"
#include "modules/envelopes/jw_vadsr2.h"
#include "modules/oscillators/jw_vco.h"
#include "modules/lfos/klashen_custom_lfo.h"
#include "modules/filters/kx3_multimode_filter.h"
#include "modules/meters/level_rms.h"
#include "modules/meters/mini_vu_meter.h"
#include "modules/mixers/mixer_with_gain_2.h"
#include "modules/mixers/mixer_with_gain_3.h"
#include "modules/mixers/mixer_with_gain_4.h"
#include "modules/mixers/mono_gain.h"
#include "modules/mixers/mono_gain_volume_cc7.h"
#include "modules/meters/mono_vu_meter.h"
#include "modules/io/multichannel_audio_in.h"
#include "modules/mixers/plain_gain.h"
#include "modules/filters/qt3_multimode_filter.h"
#include "modules/lfos/qt3_voltage_vibrato.h"
#include "modules/controls/smooth_stereo_selector.h"
#include "modules/mixers/stereo_gain.h"
#include "modules/mixers/stereo_gain_volume_cc7.h"
#include "modules/mixers/stereo_mix_with_gain.h"
#include "modules/mixers/stereo_mixer_with_gain_2.h"
#include "modules/controls/stereo_multi_selector.h"
#include "modules/meters/stereo_vu_meter.h"
#include "modules/io/transport.h"
#include "modules/meters/waveform.h"
#include "modules/instruments/direct_param_proxy.h"
#include "modules/instruments/guitar_soundboard_px1.h"
#include "modules/instruments/impulse_delay.h"
#include "modules/instruments/klashen_midi_modulation_source.h"
#include "modules/instruments/klashen_noise_source.h"
#include "modules/instruments/klashen_pitch_module.h"
#include "modules/instruments/klashen_stereo_amp.h"
#include "modules/instruments/klashen_stereo_volume.h"
#include "modules/instruments/lumenic_mallet_post_polyphony_mixer.h"
#include "modules/instruments/electric_piano.h"
#include "modules/instruments/electric_piano_zt5_reed.h"
#include "modules/instruments/electric_piano_zt5_tine.h"
#include "modules/instruments/mallet_noise_source.h"
#include "modules/instruments/mallet_pitch_modulator.h"
#include "modules/instruments/mallet_post_polyphony_mixer.h"
#include "modules/instruments/mallet_rx4.h"
#include "modules/instruments/one_sample_pitch_wheel_source.h"
#include "modules/instruments/plekto2_low_cut.h"
#include "modules/instruments/plekto_eq.h"
#include "modules/instruments/plekto_side_chain_mixer.h"
#include "modules/instruments/plekto_slow_rms.h"
#include "modules/instruments/plekto_string_mixer.h"
#include "modules/instruments/repeating_gate_signal.h"
#include "modules/instruments/res_2_input_mod.h"
#include "modules/instruments/res_mixer.h"
#include "modules/instruments/scaler_module.h"
#include "modules/instruments/stereo_volume_with_side_chain.h"
#include "modules/instruments/string_machine.h"
#include "modules/instruments/tonbrel_3_resonator.h"
#include "modules/instruments/tonbrel_3_resonator_mixer.h"
#include "modules/instruments/tonbrel_post_polyphony_mixer.h"
#include "modules/instruments/vessor_filter.h"
#include "modules/instruments/vessor_gain.h"
#include "modules/instruments/vessor_modulation_hub.h"
#include "modules/instruments/vessor_stereo_crossfade.h"
#include "modules/midi/fidelon_pitch_wheel_handler.h"
#include "modules/midi/midi_all_notes_off.h"
#include "modules/midi/midi_all_sound_off.h"
#include "modules/midi/midi_channel_selector.h"
#include "modules/midi/midi_damper_pedal.h"
#include "modules/midi/midi_merger_4.h"
#include "modules/midi/midi_prepared_input.h"
#include "modules/midi/midi_raw_input.h"
#include "modules/midi/midi_split.h"
#include "modules/midi/plekto_2_chord_detector.h"
#include "modules/midi/plekto_2_keyswitch.h"
#include "modules/midi/plekto_2_strummer.h"
#include "modules/midi/plekto_strummer_px2.h"
#include "modules/midi/plekto_strummer_px2_oskan.h"
#include "modules/midi/plekto_strummer_px2_tobrin.h"
#include "modules/midi/plekto_auto_chord.h"
#include "modules/midi/plekto_auto_chord_immediate_refresh.h"
#include "modules/midi/plekto_mode_keyswitch.h"
#include "modules/midi/plekto_sort_keyswitch.h"
#include "modules/midi/plekto_tone_modulation_amount.h"
#include "modules/midi/tonbrel_2_velocity_adapter.h"
#include "modules/midi/midi_file_player_2.h"
#include "modules/midi/multi_midi_file_player.h"
#include "modules/registry/catalogue.h"
#include "modules/registry/passthrough.h"
#include "modules/strings/guitar_string_px1.h"
#include "modules/modulation/direct_modulation_matrix_module.h"
#include "modules/modulation/generic_param_modulation_matrix.h"
#include "modules/modulation/param_modulation_matrix.h"
#include "modules/modulation/wq3_param_modulation_matrix.h"
#include "modules/envelopes/kor2_filter_env.h"
#include "voices/direct_midi_to_cv_basic.h"
#include "voices/midi_polyphony_manager.h"
#include "voices/midi_raw_to_clean.h"
#include "voices/midi_to_cv_basic.h"
#include "voices/mpe_source.h"
#include "voices/honest_polyvkey.h"
#include "voices/jw_polyvkey_with_midi_input_wire.h"
#include "voices/poly_keyboard.h"
#include "voices/zentora_jw_polyvkey.h"
#include "voices/tonbrel_3_pitch_wheel.h"

#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

namespace qel {

// The root registration of the built-in catalogue, category by category: "Default", the rows of
// the catalogue groups, and "In/Out" with its inlets and outlets.
void registerModuleTypes(QELTypeRepositoryFill& repository);

// The extra module types: registered bare (id, names, "In"/"Out" ports, factory) in one category.
inline constexpr const char* kExtraModuleCategory = "Lua Synth Custom Modules";
// A single help text for the whole category, not one per row: ExtraModuleType has no help field,
// so per-type wording has nowhere to go in this table.
inline constexpr const char* kExtraModuleHelp = "Extra module";

// A row is a literal aggregate with no constructor, which is what lets kExtraModuleTypes be a
// constexpr array and lets findExtraModuleRow and extraRowMatches walk it at compile time. A row
// holds port counts only, never port names: {"res_mixer", 5, 2, create_res_mixer} reads as five
// inputs and two outputs.
struct ExtraModuleType {
    // The key that every lookup compares by content through std::string_view, case for case, so
    // "DirectModulationMatrixModule" must be matched exactly as written. The scan stops at the
    // first equal id, so if an id appeared twice, findExtraModuleRow, findExtraModuleType and
    // extraRowMatches would never reach the later row.
    const char* typeId;
    // Compared with T::kInputs by extraRowMatches, so for a class checked there it must equal the
    // class's own count. Zero is a normal value here, used by many rows. The largest in the table
    // is 20, for smooth_stereo_selector.
    int inputs;
    // Compared with T::kOutputs in the same way. Counts run from 0, for meters such as level_rms
    // and mono_vu_meter, up to 128 for midi_polyphony_manager. multichannel_audio_in has 16
    // outputs and no inputs.
    int outputs;
    // Null while the type's module class is not part of the build: the type is still listed
    // with its ports, and creating it fails with an engine diagnostic naming the type.
    ModuleFactory factory;
};

// In registration order, which is also the order the category lists them in.
inline constexpr ExtraModuleType kExtraModuleTypes[] = {
    {"jw_sync_lfo", 0, 0, create_jw_sync_lfo},
    {"jw_noise", 0, 0, create_jw_noise},
    {"transport", 0, 0, create_transport},
    {"klashen_custom_lfo", 3, 1, create_klashen_custom_lfo},
    {"vessor_filter", 1, 1, create_vessor_filter},
    {"vessor_stereo_crossfade", 2, 2, create_vessor_stereo_crossfade},
    {"vessor_gain", 1, 1, create_vessor_gain},
    {"vessor_modulation_hub", 2, 3, create_vessor_modulation_hub},
    {"klashen_stereo_amp", 3, 2, create_klashen_stereo_amp},
    {"klashen_noise_source", 4, 1, create_klashen_noise_source},
    {"klashen_pitch_module", 4, 1, create_klashen_pitch_module},
    {"scaler_module", 1, 1, create_scaler_module},
    {"klashen_midi_modulation_source", 1, 3, create_klashen_midi_modulation_source},
    {"res_2_input_mod", 2, 1, create_res_2_input_mod},
    {"res_mixer", 5, 2, create_res_mixer},
    {"klashen_stereo_volume", 2, 2, create_klashen_stereo_volume},
    {"plekto_eq", 1, 1, create_plekto_eq},
    {"plekto2_low_cut", 1, 1, create_plekto2_low_cut},
    {"plekto_string_mixer", 6, 1, create_plekto_string_mixer},
    {"plekto_slow_rms", 1, 0, create_plekto_slow_rms},
    {"plekto_side_chain_mixer", 4, 2, create_plekto_side_chain_mixer},
    {"plekto_tone_modulation_amount", 7, 6, create_plekto_tone_modulation_amount},
    {"plekto_2_strummer", 1, 1, create_plekto_2_strummer},
    {"plekto_strummer_px2", 1, 1, create_plekto_strummer_px2},
    {"plekto_strummer_px2_oskan", 1, 1, create_plekto_strummer_px2_oskan},
    {"plekto_strummer_px2_tobrin", 1, 1, create_plekto_strummer_px2_tobrin},
    {"plekto_2_chord_detector", 1, 1, create_plekto_2_chord_detector},
    {"plekto_auto_chord", 1, 1, create_plekto_auto_chord},
    {"plekto_auto_chord_immediate_refresh", 1, 1, create_plekto_auto_chord_immediate_refresh},
    {"plekto_2_keyswitch", 1, 2, create_plekto_2_keyswitch},
    {"plekto_sort_keyswitch", 1, 1, create_plekto_sort_keyswitch},
    {"plekto_mode_keyswitch", 2, 3, create_plekto_mode_keyswitch},
    {"midi_merger_4", 4, 1, create_midi_merger_4},
    {"mallet_noise_source", 5, 1, create_mallet_noise_source},
    {"DirectModulationMatrixModule", 0, 0, createDirectModulationMatrixModule},
    {"mallet_pitch_modulator", 5, 4, create_mallet_pitch_modulator},
    {"mallet_post_polyphony_mixer", 4, 2, create_mallet_post_polyphony_mixer},
    {"lumenic_mallet_post_polyphony_mixer", 4, 2, create_lumenic_mallet_post_polyphony_mixer},
    {"tonbrel_post_polyphony_mixer", 4, 2, create_tonbrel_post_polyphony_mixer},
    {"rx5_eq3", 1, 1, create_rx5_eq3},
    {"stereo_volume_with_side_chain", 4, 2, create_stereo_volume_with_side_chain},
    {"impulse_delay", 1, 1, create_impulse_delay},
    {"repeating_gate_signal", 0, 1, create_repeating_gate_signal},
    {"mallet_rx4", 0, 0, create_mallet_rx4},
    {"electric_piano", 0, 0, create_electric_piano},
    {"electric_piano_zt5_tine", 0, 0, create_electric_piano_zt5_tine},
    {"electric_piano_zt5_reed", 0, 0, create_electric_piano_zt5_reed},
    {"tremolo_with_wave_mix", 0, 0, create_tremolo_with_wave_mix},
    {"mpe_tremolo_phase_source", 0, 0, create_mpe_tremolo_phase_source},
    {"zentora_tremolo", 0, 0, create_zentora_tremolo},
    {"mpe_tremolo", 0, 0, create_mpe_tremolo},
    {"poly_keyboard_w_zentora_behaviour", 0, 0, create_poly_keyboard_w_zentora_behaviour},
    {"dist_waveshaper_with_tone", 1, 1, create_dist_waveshaper_with_tone},
    {"sync_phaser", 0, 0, create_sync_phaser},
    {"direct_sync_lfo", 3, 1, create_direct_sync_lfo},
    {"direct_delay_fade_envelope", 11, 11, create_direct_delay_fade_envelope},
    {"combined_delay_fade_envelope", 2, 1, create_combined_delay_fade_envelope},
    {"auto_wah_minus_20_db", 0, 0, create_auto_wah_minus_20_db},
    {"smooth_stereo_selector", 20, 2, create_smooth_stereo_selector},
    {"jw_vadsr2", 2, 3, create_jw_vadsr2},
    {"kor2_filter_env", 2, 2, create_kor2_filter_env},
    {"multichannel_audio_in", 0, 16, create_multichannel_audio_in},
    {"passthrough", 0, 0, create_passthrough},
    {"level_rms", 1, 0, create_level_rms},
    {"jw_amp_kx2", 0, 0, create_jw_amp_kx2},
    {"jw_vco_dc_fix", 0, 0, create_jw_vco_dc_fix},
    {"string_machine", 0, 0, create_string_machine},
    {"fidelon_equalizer", 0, 0, create_fidelon_equalizer},
    {"fidelon_pitch_wheel_handler", 2, 4, create_fidelon_pitch_wheel_handler},
    {"fidelon_distortion", 0, 0, create_fidelon_distortion},
    {"guitar_amplifier_kx3", 1, 1, create_guitar_amplifier_kx3},
    {"guitar_spring_reverb", 1, 1, create_guitar_spring_reverb},
    {"guitar_cabinet_2", 1, 1, create_guitar_cabinet_2},
    {"guitar_string_px1", 0, 0, create_guitar_string_px1},
    {"guitar_soundboard_px1", 0, 0, create_guitar_soundboard_px1},
    {"qel_stst_chorus_unity_gain", 0, 0, create_qel_stst_chorus_unity_gain},
    {"stereo_gain", 2, 2, create_stereo_gain},
    {"mono_gain", 1, 1, create_mono_gain},
    {"mixer_with_gain_2", 2, 1, create_mixer_with_gain_2},
    {"mixer_with_gain_3", 3, 1, create_mixer_with_gain_3},
    {"mixer_with_gain_4", 4, 1, create_mixer_with_gain_4},
    {"stereo_mixer_with_gain_2", 4, 2, create_stereo_mixer_with_gain_2},
    {"double_stereo_mixer", 4, 2, create_double_stereo_mixer},
    {"double_stereo_mixer_with_vu_meter", 4, 2, create_double_stereo_mixer_with_vu_meter},
    {"plain_gain", 1, 1, create_plain_gain},
    {"stereo_mix_with_gain", 4, 2, create_stereo_mix_with_gain},
    {"mono_gain_volume_cc7", 2, 1, create_mono_gain_volume_cc7},
    {"stereo_gain_volume_cc7", 3, 2, create_stereo_gain_volume_cc7},
    {"tonbrel_2_velocity_adapter", 1, 1, create_tonbrel_2_velocity_adapter},
    {"midi_raw_input", 0, 1, create_midi_raw_input},
    {"midi_raw_to_clean", 1, 1, create_midi_raw_to_clean},
    {"midi_to_cv_basic", 1, 5, create_midi_to_cv_basic},
    {"mpe_source", 3, 3, create_mpe_source},
    {"midi_polyphony_manager", 1, 128, create_midi_polyphony_manager},
    {"direct_midi_to_cv_basic", 1, 5, create_direct_midi_to_cv_basic},
    {"one_sample_pitch_wheel_source", 1, 1, create_one_sample_pitch_wheel_source},
    {"midi_channel_selector", 1, 1, create_midi_channel_selector},
    {"midi_damper_pedal", 1, 1, create_midi_damper_pedal},
    {"midi_all_notes_off", 1, 1, create_midi_all_notes_off},
    {"midi_all_sound_off", 1, 1, create_midi_all_sound_off},
    {"midi_prepared_input", 0, 1, create_midi_prepared_input},
    {"honest_polyvkey", 0, 0, create_honest_polyvkey},
    {"jw_polyvkey_with_midi_input_wire", 0, 0, create_jw_polyvkey_with_midi_input_wire},
    {"poly_keyboard", 0, 0, create_poly_keyboard},
    {"poly_keyboard_with_midi_input", 0, 0, create_poly_keyboard_with_midi_input},
    {"zentora_jw_polyvkey", 0, 0, create_zentora_jw_polyvkey},
    {"qt3_multimode_filter", 7, 1, create_qt3_multimode_filter},
    {"kx3_multimode_filter", 7, 1, create_kx3_multimode_filter},
    {"qt3_voltage_vibrato", 2, 1, create_qt3_voltage_vibrato},
    {"midi_file_player_2", 2, 1, create_midi_file_player_2},
    {"multi_midi_file_player", 2, 1, create_multi_midi_file_player},
    {"direct_param_proxy", 1, 0, create_direct_param_proxy},
    {"midi_split", 1, 2, create_midi_split},
    {"param_modulation_matrix", 1, 0, create_param_modulation_matrix},
    {"wq3_param_modulation_matrix", 1, 0, create_wq3_param_modulation_matrix},
    {"mini_vu_meter", 2, 0, create_mini_vu_meter},
    {"stereo_vu_meter", 2, 0, create_stereo_vu_meter},
    {"mono_vu_meter", 1, 0, create_mono_vu_meter},
    {"object", 2, 2, create_object},
    {"channel_eq", 2, 2, create_channel_eq},
    {"mono_time_saver", 4, 0, create_mono_time_saver},
    {"qel_eq_comp", 0, 0, create_qel_eq_comp},
    {"module_reorderer", 12, 4, create_module_reorderer},
    {"multi_module_proxy", 4, 4, create_multi_module_proxy},
    {"stereo_multi_selector", 0, 0, create_stereo_multi_selector},
    {"nks_recorder", 2, 0, nullptr}, // the product layer provides the recorder: ProvidedFactory
    {"generic_param_modulation_matrix_8_4", 1, 0, create_generic_param_modulation_matrix_8_4},
    {"generic_param_modulation_matrix_4_4", 1, 0, create_generic_param_modulation_matrix_4_4},
    {"generic_param_modulation_matrix_1_1", 1, 0, create_generic_param_modulation_matrix_1_1},
    {"tonbrel_3_resonator", 8, 1, create_tonbrel_3_resonator},
    {"tonbrel_3_resonator_mixer", 3, 1, create_tonbrel_3_resonator_mixer},
    {"tonbrel_3_pitch_wheel", 0, 1, create_tonbrel_3_pitch_wheel},
    {"waveform", 4, 0, create_waveform},
};

// Derived from the array itself, so appending a row updates it without a second edit. It doubles
// as the not-found value of findExtraModuleRow: with N rows, 0 to N - 1 are real rows and N means
// the id is absent. That is why every caller checks row < kExtraModuleTypeCount before indexing.
inline constexpr std::size_t kExtraModuleTypeCount = std::size(kExtraModuleTypes);

// The index of a type id's row; kExtraModuleTypeCount when the id is not an extra type. An index,
// not a pointer: the row checks below stay constant expressions under the null-pointer checks of
// the undefined-behaviour sanitizer.
constexpr std::size_t findExtraModuleRow(std::string_view typeId)
{
    // A linear scan from row 0, so a lookup costs up to one string comparison per row. Being
    // constexpr and allocation-free, it can run inside a static_assert. The comparison turns each
    // row's const char* into a string_view and compares lengths and characters, not pointers, so
    // equal literals stored at different addresses still match.
    for (std::size_t i = 0; i < kExtraModuleTypeCount; ++i)
        if (typeId == kExtraModuleTypes[i].typeId)
            return i;
    // Reached only after every row has been compared. Returning the count, one past the last valid
    // index, keeps the result a plain integer that is usable in constant expressions.
    return kExtraModuleTypeCount;
}

// The row of a type id; null when the id is not an extra type.
constexpr const ExtraModuleType* findExtraModuleType(std::string_view typeId)
{
    // Reuses the index search, so the pointer form and the index form can never disagree about
    // which row an id names.
    const std::size_t row = findExtraModuleRow(typeId);
    // The bounds test comes first, so the array is never indexed with the sentinel. For an unknown
    // id such as "no_such_type", row equals kExtraModuleTypeCount and the result is nullptr. For
    // "jw_noise", row is 1 and the result points at the second row.
    return row < kExtraModuleTypeCount ? &kExtraModuleTypes[row] : nullptr;
}

// True when a module class with kInputs and kOutputs has the ports its row lists; the registry
// checks each connected row with this in a static_assert.
template <class T>
constexpr bool extraRowMatches(std::string_view typeId)
{
    // The && short-circuits, so an unknown id yields false without touching the array; a
    // static_assert on a misspelled id therefore fails the build instead of passing. For
    // "res_mixer" the result is true only when T::kInputs is 5 and T::kOutputs is 2. T must expose
    // both as constants usable in a constant expression, or the template does not compile.
    const std::size_t row = findExtraModuleRow(typeId);
    return row < kExtraModuleTypeCount && kExtraModuleTypes[row].inputs == T::kInputs &&
           kExtraModuleTypes[row].outputs == T::kOutputs;
}

// The factory of an extra row whose module class lives above the registry (the product's own
// types): the layer that owns the class hands it in when it fills a repository.
struct ProvidedFactory {
    // The id this entry is matched by against the table's rows. Per the comment on
    // registerExtraModuleTypes, only a row whose factory is null takes a provided one, and in the
    // table as shown that is the "nks_recorder" row alone.
    const char* typeId;
    // These entries arrive in a span that registerExtraModuleTypes and fillModuleTypeRepository
    // both default to empty, so callers with no product-owned types can leave it out.
    ModuleFactory factory;
};

// Registers every row; an id registered before (anywhere in the repository) keeps that registration.
// A row without a factory takes the provided one of its id, else a creator that refuses.
void registerExtraModuleTypes(QELTypeRepositoryFill& repository, std::span<const ProvidedFactory> provided = {});

// What a synth interface that creates its own repository fills it with: the catalogue, then the extra types.
void fillModuleTypeRepository(QELTypeRepositoryFill& repository, std::span<const ProvidedFactory> provided = {});

} // namespace qel
