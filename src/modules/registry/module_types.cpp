// Registration of the built-in catalogue and of the extra module types.
#include "modules/registry/module_types.h"

namespace qel {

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

namespace {

// The category every built-in catalogue starts with; none of its types has ports or a factory.
void registerDefaultTypes(QELTypeRepositoryFill& repository)
{
    QELCategoryFill* category = repository.category("Default");
    if (QELModuleTypeFill* mover = category->newType("mover")) {
        mover->addMessage(1, "on", "Make the mover moving...");
        mover->addMessage(2, "level", "Don't....");
        mover->setNames("Mover", "Mover", "???");
        mover->addIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
        mover->addFloatParameter("Resonance Freq", 3.0f, 0.5f, 10.0f, 1);
        mover->addFloatParameter("Q Factor", 0.1f, 0.001f, 10.0f, 1);
    }
    if (QELModuleTypeFill* mult = category->newType("mult")) {
        mult->setNames("Mult", "Mult", "");
        addCommonConstructionParameters(*mult);
    }
    if (QELModuleTypeFill* send = category->newType("audio_send"))
        send->addMessage(1, "On/Off", "Switch the output on or off");
}

constexpr auto kWaitingExtraCreators = waitingCreators<kExtraModuleTypes>();

} // namespace

void registerModuleTypes(QELTypeRepositoryFill& repository)
{
    registerDefaultTypes(repository);
    registerGeneratorTypes(repository);
    registerResonatorTypes(repository);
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

void registerExtraModuleTypes(QELTypeRepositoryFill& repository)
{
    for (std::size_t i = 0; i < kExtraModuleTypeCount; ++i) {
        const ExtraModuleType& row = kExtraModuleTypes[i];
        QELModuleTypeFill* type = repository.category(kExtraModuleCategory)->newType(row.typeId);
        if (!type)
            continue;
        type->setNames(row.typeId, row.typeId, kExtraModuleHelp);
        type->setFactory(row.factory ? row.factory : kWaitingExtraCreators[i]);
        for (int k = 0; k < row.inputs; ++k)
            type->addInput("In");
        for (int k = 0; k < row.outputs; ++k)
            type->addOutput("Out");
    }
}

void fillModuleTypeRepository(QELTypeRepositoryFill& repository)
{
    registerModuleTypes(repository);
    registerExtraModuleTypes(repository);
}

} // namespace qel
