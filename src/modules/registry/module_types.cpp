// Registration of the built-in catalogue and of the extra module types.
#include "modules/registry/module_types.h"

namespace qel {

// Each line checks at compile time, through extraRowMatches, that a module class agrees with the
// extra-type row carrying the given typeId; a failing check stops the build. The typeId strings
// are used as they stand, whatever their casing. The three GenericParamModulationMatrix
// instantiations are distinct classes, each checked against its own row.
static_assert(extraRowMatches<MonoTimeSaver>("mono_time_saver"));
static_assert(extraRowMatches<MidiFilePlayer2Module>("midi_file_player_2"));
static_assert(extraRowMatches<MultiMidiFilePlayerModule>("multi_midi_file_player"));
static_assert(extraRowMatches<MultichannelAudioIn>("multichannel_audio_in"));
static_assert(extraRowMatches<GenericParamModulationMatrix<8, 4>>("generic_param_modulation_matrix_8_4"));
static_assert(extraRowMatches<GenericParamModulationMatrix<4, 4>>("generic_param_modulation_matrix_4_4"));
static_assert(extraRowMatches<GenericParamModulationMatrix<1, 1>>("generic_param_modulation_matrix_1_1"));
static_assert(extraRowMatches<ParamModulationMatrix>("param_modulation_matrix"));
static_assert(extraRowMatches<WQ3ParamModulationMatrix>("wq3_param_modulation_matrix"));
static_assert(extraRowMatches<DirectModulationMatrixModule>("DirectModulationMatrixModule"));
static_assert(extraRowMatches<PlainGain>("plain_gain"));
static_assert(extraRowMatches<RX5Equalizer3>("rx5_eq3"));
static_assert(extraRowMatches<ChannelEq>("channel_eq"));
static_assert(extraRowMatches<MultiEffectController>("module_reorderer"));
static_assert(extraRowMatches<Object>("object"));
static_assert(extraRowMatches<tonbrel_3::PitchWheel>("tonbrel_3_pitch_wheel"));
static_assert(extraRowMatches<MPESource>("mpe_source"));
static_assert(extraRowMatches<tonbrel_3::Resonator>("tonbrel_3_resonator"));
static_assert(extraRowMatches<tonbrel_3::ResonatorMixer>("tonbrel_3_resonator_mixer"));
static_assert(extraRowMatches<KlashenStereoAmp>("klashen_stereo_amp"));
static_assert(extraRowMatches<KlashenNoiseSource>("klashen_noise_source"));
static_assert(extraRowMatches<KlashenPitchModule>("klashen_pitch_module"));
static_assert(extraRowMatches<KlashenMidiModulationSource>("klashen_midi_modulation_source"));
static_assert(extraRowMatches<KlashenStereoVolumeModule>("klashen_stereo_volume"));
static_assert(extraRowMatches<MalletNoiseSource>("mallet_noise_source"));
static_assert(extraRowMatches<MalletPitchModulator>("mallet_pitch_modulator"));
static_assert(extraRowMatches<DirectMidiToCvBasicModule>("direct_midi_to_cv_basic"));
static_assert(extraRowMatches<MidiToCvBasicModule>("midi_to_cv_basic"));
static_assert(extraRowMatches<MidiPolyphonyManagerModule>("midi_polyphony_manager"));
static_assert(extraRowMatches<MidiRawToCleanModule>("midi_raw_to_clean"));
static_assert(extraRowMatches<VoltageVibrato>("qt3_voltage_vibrato"));
static_assert(extraRowMatches<DirectSyncLFO>("direct_sync_lfo"));
static_assert(extraRowMatches<KlashenCustomLfoModule>("klashen_custom_lfo"));
static_assert(extraRowMatches<VessorModulationHub>("vessor_modulation_hub"));
static_assert(extraRowMatches<ResMixerModule>("res_mixer"));
static_assert(extraRowMatches<StereoVolumeWithSideChain>("stereo_volume_with_side_chain"));
static_assert(extraRowMatches<VessorGain>("vessor_gain"));
static_assert(extraRowMatches<RepeatingGateSignal>("repeating_gate_signal"));
static_assert(extraRowMatches<Res2InputModModule>("res_2_input_mod"));
static_assert(extraRowMatches<MalletPostPolyphonyMixer>("mallet_post_polyphony_mixer"));
static_assert(extraRowMatches<tonbrel::PostPolyphonyMixer>("tonbrel_post_polyphony_mixer"));
static_assert(extraRowMatches<OneSamplePitchWheelSource>("one_sample_pitch_wheel_source"));
static_assert(extraRowMatches<VessorFilter>("vessor_filter"));
static_assert(extraRowMatches<ImpulseDelay>("impulse_delay"));
static_assert(extraRowMatches<VessorStereoCrossfade>("vessor_stereo_crossfade"));
static_assert(extraRowMatches<lumenic::MalletPostPolyphonyMixer>("lumenic_mallet_post_polyphony_mixer"));
static_assert(extraRowMatches<DirectParamProxy>("direct_param_proxy"));
static_assert(extraRowMatches<ScalerModule>("scaler_module"));
static_assert(extraRowMatches<DirectDelayFadeEnvelope>("direct_delay_fade_envelope"));
static_assert(extraRowMatches<CombinedDelayFadeEnvelope>("combined_delay_fade_envelope"));
static_assert(extraRowMatches<Korvex2FilterEnv>("kor2_filter_env"));
static_assert(extraRowMatches<Tonbrel2VelocityAdapter>("tonbrel_2_velocity_adapter"));
static_assert(extraRowMatches<MidiRawInputModule>("midi_raw_input"));
static_assert(extraRowMatches<MidiChannelSelector>("midi_channel_selector"));
static_assert(extraRowMatches<MidiDamperPedal>("midi_damper_pedal"));
static_assert(extraRowMatches<MidiAllNotesOff>("midi_all_notes_off"));
static_assert(extraRowMatches<MidiAllSoundOff>("midi_all_sound_off"));
static_assert(extraRowMatches<MidiPreparedInput>("midi_prepared_input"));
static_assert(extraRowMatches<MidiSplitModule>("midi_split"));
static_assert(extraRowMatches<MidiMerger4Module>("midi_merger_4"));
static_assert(extraRowMatches<FidelonPitchWheelHandler>("fidelon_pitch_wheel_handler"));
static_assert(extraRowMatches<Plekto2ChordDetectorModule>("plekto_2_chord_detector"));
static_assert(extraRowMatches<Plekto2StrummerModule>("plekto_2_strummer"));
static_assert(extraRowMatches<PlektoStrummerModulePX2>("plekto_strummer_px2"));
static_assert(extraRowMatches<PlektoStrummerModulePX2Oskan>("plekto_strummer_px2_oskan"));
static_assert(extraRowMatches<PlektoStrummerModulePX2Tobrin>("plekto_strummer_px2_tobrin"));
static_assert(extraRowMatches<Plekto2KeyswitchModule>("plekto_2_keyswitch"));
static_assert(extraRowMatches<PlektoSortKeyswitchModule>("plekto_sort_keyswitch"));
static_assert(extraRowMatches<PlektoModeKeyswitchModule>("plekto_mode_keyswitch"));
static_assert(extraRowMatches<PlektoAutoChordModule>("plekto_auto_chord"));
static_assert(extraRowMatches<PlektoAutoChordImmediateRefreshModule>("plekto_auto_chord_immediate_refresh"));
static_assert(extraRowMatches<PlektoEq>("plekto_eq"));
static_assert(extraRowMatches<Plekto2LowCut>("plekto2_low_cut"));
static_assert(extraRowMatches<PlektoStringMixer>("plekto_string_mixer"));
static_assert(extraRowMatches<PlektoSlowRms>("plekto_slow_rms"));
static_assert(extraRowMatches<PlektoStereoSideChainMixer>("plekto_side_chain_mixer"));
static_assert(extraRowMatches<PlektoPMToneModulationAmount>("plekto_tone_modulation_amount"));

namespace {

// The category every built-in catalogue starts with; none of its types has ports or a factory.
void registerDefaultTypes(QELTypeRepositoryFill& repository)
{
    // The returned pointer is used below without a check, so category() must yield a usable
    // category for "Default".
    QELCategoryFill* category = repository.category("Default");
    // Each type is set up only when newType returns a non-null pointer; a null result skips its
    // messages, names and parameters altogether.
    if (QELModuleTypeFill* mover = category->newType("mover")) {
        // Message ids start at 1 within each type, as in the catalogue tables.
        mover->addMessage(1, "on", "Make the mover moving...");
        mover->addMessage(2, "level", "Don't....");
        mover->setNames("Mover", "Mover", "???");
        mover->addIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
        mover->addFloatParameter("Resonance Freq", 3.0f, 0.5f, 10.0f, 1);
        mover->addFloatParameter("Q Factor", 0.1f, 0.001f, 10.0f, 1);
    }
    if (QELModuleTypeFill* mult = category->newType("mult")) {
        mult->setNames("Mult", "Mult", "");
        // mult takes the shared construction parameters instead of listing its own.
        addCommonConstructionParameters(*mult);
    }
    // audio_send gets only a message, with no names or parameters set here.
    if (QELModuleTypeFill* send = category->newType("audio_send"))
        send->addMessage(1, "On/Off", "Switch the output on or off");
}

// Built at compile time from kExtraModuleTypes itself, so registerExtraModuleTypes can pick a
// row's fallback factory with the same index i it uses for the row.
constexpr auto kWaitingExtraCreators = waitingCreators<kExtraModuleTypes>();

} // namespace

// Registration runs in this fixed order, mixing hand-written register*Types functions with
// table-driven groups passed to registerCatalogueGroup. Default comes first and MIDI last.
void registerModuleTypes(QELTypeRepositoryFill& repository)
{
    registerDefaultTypes(repository);
    registerGeneratorTypes(repository);
    registerResonatorTypes(repository);
    // Filters also come from a catalogue group, placed between the resonator and envelope
    // registrars.
    registerCatalogueGroup(repository, filterGroup());
    registerEnvelopeTypes(repository);
    registerEffectTypes(repository);
    registerInOutTypes(repository);
    registerCatalogueGroup(repository, logicGroup());
    registerSequencerTypes(repository);
    registerCatalogueGroup(repository, mixerGroup());
    registerCatalogueGroup(repository, routingGroup());
    registerCatalogueGroup(repository, midiGroup());
}

// Each extra row gets a type in kExtraModuleCategory. The factory is chosen in this order: the
// row's own if it has one, otherwise the first entry of provided whose typeId matches, otherwise
// the row's entry in kWaitingExtraCreators. For example, a row with a null factory and an empty
// provided span ends up with kWaitingExtraCreators[i].
void registerExtraModuleTypes(QELTypeRepositoryFill& repository, std::span<const ProvidedFactory> provided)
{
    // The lambda captures the span by value, which copies only the view, so the entries must stay
    // alive while this function runs. The search is linear and returns at the first match, so if
    // typeIds repeat, the earlier entry wins.
    const auto providedFactory = [provided](std::string_view typeId) -> ModuleFactory {
        for (const ProvidedFactory& entry : provided)
            if (typeId == entry.typeId)
                return entry.factory;
        // nullptr signals that no provided entry matched, which sends the caller on to the
        // fallback.
        return nullptr;
    };
    // An index loop is used because i also selects the matching fallback in kWaitingExtraCreators.
    for (std::size_t i = 0; i < kExtraModuleTypeCount; ++i) {
        const ExtraModuleType& row = kExtraModuleTypes[i];
        QELModuleTypeFill* type = repository.category(kExtraModuleCategory)->newType(row.typeId);
        // A null result from newType skips the row entirely, so no names, factory or ports are set
        // for it.
        if (!type)
            continue;
        // The typeId serves as both names, and every extra type shares the same help text.
        type->setNames(row.typeId, row.typeId, kExtraModuleHelp);
        ModuleFactory factory = row.factory ? row.factory : providedFactory(row.typeId);
        type->setFactory(factory ? factory : kWaitingExtraCreators[i]);
        // Ports get the generic names "In" and "Out", added row.inputs and row.outputs times, and
        // a count of zero adds none. For example, inputs 2 and outputs 1 give In, In, Out.
        for (int k = 0; k < row.inputs; ++k)
            type->addInput("In");
        for (int k = 0; k < row.outputs; ++k)
            type->addOutput("Out");
    }
}

// Built-in types are registered before the extra types. provided is consulted only for extra rows
// that lack their own factory.
void fillModuleTypeRepository(QELTypeRepositoryFill& repository, std::span<const ProvidedFactory> provided)
{
    registerModuleTypes(repository);
    registerExtraModuleTypes(repository, provided);
}

} // namespace qel
