// The multi-effect module: its own parameters, the knob mapping around each effect's initial
// setting, the bypass, and the labels of the selected effect; and the graph it hosts: its effect
// table with the initial states, the wiring, and the chunk that runs only the selected effect.
#include "modules/effects/multi_effect.h"

#include "dsp/sync_division.h"
#include "modular/adapters.h"
#include "modular/module.h"
#include "modules/controls/selector.h"
#include "modules/distortion/dist_waveshaper_with_tone.h"
#include "modules/effects/delays/sync_ping_pong_delay.h"
#include "modules/effects/equalisers/effect_eq_3.h"
#include "modules/effects/modulation/jw_sync_chorus.h"
#include "modules/effects/modulation/phaser.h"
#include "modules/effects/modulation/tremolo_with_wave_mix.h"
#include "modules/effects/reverbs/reverberator.h"
#include "modules/effects/wahs_distortions/auto_wah.h"
#include "modules/effects/wahs_distortions/auto_wah_minus_20_db.h"
#include "modules/effects/wahs_distortions/distortion.h"
#include "modules/effects/wahs_distortions/wah.h"
#include "modules/io/stereo_audio_in.h"
#include "modules/io/stereo_audio_out.h"
#include "modules/io/transport.h"
#include "params/display_text.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace qel {

namespace {

// There are 25 effects, and each label has a capacity of 50. The label flags keep the three labels
// out of loading, saving and messages, so their texts come only from the selected effect's row.
constexpr int kEffects = MultiEffectImp::kEffectCount;
constexpr int kLabelCapacity = 50;
constexpr uint32_t kLabelFlags = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;

// Names are in effect-index order: position k of the Effect parameter, kRows[k] and effects_[k]
// all denote the same effect.
constexpr MultiEffectName kEffectNames[kEffects] = {
    {0, "Chorus (Mono)"},  {1, "Chorus (Stereo)"},  {2, "Flanger (Mono)"},    {3, "Flanger (Stereo)"},
    {4, "Vibrato"},        {5, "Ping Pong Delay"},  {6, "Digital Delay"},     {7, "Tape Delay"},
    {8, "Phaser"},         {9, "Auto Wah"},         {10, "Wah Wah"},          {11, "Notch Filter"},
    {12, "Distortion"},    {13, "Tremolo (Mono)"},  {14, "Tremolo (Stereo)"}, {15, "Auto Wah 2"},
    {16, "Wah Wah 2"},     {17, "Auto Wah 3"},      {18, "3 Band Eq"},        {19, "Distortion 2"},
    {20, "Distortion 3"},  {21, "Distortion 4"},    {22, "Club Reverb"},      {23, "Hall Reverb"},
    {24, "Large Hall Reverb"},
};

} // namespace

MultiEffectModuleBase::~MultiEffectModuleBase() = default;

// count receives 25; setUp turns these names into the Effect parameter's choices.
const MultiEffectName* MultiEffectModuleBase::effectNames(int& count) const
{
    count = kEffects;
    return kEffectNames;
}

// Builds the hosted effect graph first, then the parameters. Every parameter is initialised before
// any is registered, so when registering Effect selects the first effect, the knobs already read 0
// and send each target its initial position. If the graph fails to initialise, imp_ is null, the
// wrapper is given no synth and process passes audio through.
void MultiEffectModuleBase::setUp(std::istream&)
{
    imp_ = std::make_unique<MultiEffectImp>();
    if (!imp_->init(nullptr, nullptr, this, messageQueue(), sampleRate(), nullptr, nullptr, 0, 1))
        imp_.reset(); // the unit passes its input through
    setHostedSynth(imp_.get());

    names_ = effectNames(nameCount_);
    std::vector<std::string> effectLabels;
    for (int k = 0; k < nameCount_; ++k)
        effectLabels.emplace_back(names_[k].displayName);
    std::vector<std::string> divisions;
    fillSyncDivisionNames(divisions);

    onOff.init(kOnOffId, 1, "OnOff", "Off", "On", nullptr);
    effect.initWithLabels(kEffectId, 0, "Effect", effectLabels);
    sync.initWithLabels(kSyncId, 0, "Sync", divisions);
    // The knobs span -1 to 1 around each effect's initial setting; 0 leaves the value as the state
    // loaded it.
    param1.init(kParam1Id, -1.0f, 1.0f, 0.0f, "Param1", 0);
    param2.init(kParam2Id, -1.0f, 1.0f, 0.0f, "Param2", 0);
    param3.init(kParam3Id, -1.0f, 1.0f, 0.0f, "Param3", 0);
    label1.init(kLabel1Id, kLabelCapacity, "param 1", "");
    label2.init(kLabel2Id, kLabelCapacity, "param 2", "");
    label3.init(kLabel3Id, kLabelCapacity, "param 3", "");
    // Registering Effect selects and sets up the first effect.
    for (Parameter* p : {static_cast<Parameter*>(&onOff), static_cast<Parameter*>(&effect),
                         static_cast<Parameter*>(&sync), static_cast<Parameter*>(&param1),
                         static_cast<Parameter*>(&param2), static_cast<Parameter*>(&param3)})
        registerParameter(p, 0);
    for (StringParameter* label : {&label1, &label2, &label3})
        registerParameter(label, kLabelFlags);
}

// The wrapper lets go of the graph before the graph is torn down and freed.
void MultiEffectModuleBase::release()
{
    setHostedSynth(nullptr);
    if (imp_) {
        imp_->teardown();
        imp_.reset();
    }
}

// The Effect value is truncated and held within 0 to 24, so any value names an existing row.
int MultiEffectModuleBase::selectedEffect() const noexcept
{
    return std::clamp(static_cast<int>(effect.getValue()), 0, kEffects - 1);
}

// While switched on with a graph, the hosted graph renders the block. Otherwise channels 1 and 2
// are copied straight across, skipping a missing buffer or an output that is its own input.
void MultiEffectModuleBase::process(int n)
{
    if (onOff.getPosition() != 0 && imp_) {
        SynthWrapperModule::process(n);
        return;
    }
    for (int c = 1; c <= 2; ++c) {
        const float* in = inputBuffer(c);
        float* out = outputBuffer(c);
        if (in && out && in != out && n > 0)
            std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(float));
    }
}

// Resets all 25 effects and each one's first voice copy, not only the selected effect.
void MultiEffectModuleBase::reset()
{
    SynthWrapperModule::reset();
    if (!imp_)
        return;
    for (int k = 0; k < kEffects; ++k)
        MultiEffectImp::resetVoices(imp_->effect(k));
}

// Maps knob j onto effect k's 0 to 127 position around its initial position d: positive values
// move towards 127, negative ones towards 0. With d = 40, v = 0.5 gives 40 + 0.5 * 87 = 83.5, v =
// -0.5 gives 20, v = 1 gives 127 and v = -1 gives 0. An effect missing from the graph, or one
// without a target for this knob (id below 1), gets nothing.
void MultiEffectModuleBase::sendKnob(int j, int k)
{
    CModule* fx = imp_->effect(k);
    const int id = imp_->targetId(j, k);
    if (!fx || id < 1)
        return;
    const Parameter_T<LinearDriver, ParameterFloatValue>* knobs[MultiEffectImp::kKnobs] = {&param1, &param2, &param3};
    // Loads and value messages reach the knobs unclamped: the position stays within 0 to 127.
    float v = knobs[j]->getValue();
    // v != v holds only for NaN, which counts as 0 and so sends d unchanged.
    v = v != v ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    const float d = imp_->initialPosition(j, k);
    const float p = v > 0.0f ? d + v * (127.0f - d) : d * (1.0f + v);
    MultiEffectImp::sendPosition(fx, id, p);
}

// Sends the clamped sync division index as a position to effect k's sync target. Rows with 0 there
// (the auto wahs, distortions, equaliser and reverbs) get no Sync at all.
void MultiEffectModuleBase::sendSync(int k)
{
    CModule* fx = imp_->effect(k);
    const int id = imp_->targetId(MultiEffectImp::kSyncRow, k);
    if (!fx || id < 1)
        return;
    const int division = std::clamp(sync.getPosition(), 0, kSyncDivisionCount - 1);
    MultiEffectImp::sendPosition(fx, id, static_cast<float>(division));
}

// Changes outside Effect to Param3, or any change while the graph is missing, are ignored. Ids in
// that range other than Effect and Sync are taken as knob parameterId - kParam1Id.
void MultiEffectModuleBase::ownParameterChanged(int parameterId, Parameter*, bool)
{
    if (!imp_ || parameterId < kEffectId || parameterId > kParam3Id)
        return;
    const int k = selectedEffect();
    switch (parameterId) {
    // A newly selected effect is routed through the selector, then given the current knobs and
    // sync so it follows their present settings. It is then reset together with its copy, and the
    // labels are updated last.
    case kEffectId:
        imp_->selectInput(k);
        for (int j = 0; j < MultiEffectImp::kKnobs; ++j)
            sendKnob(j, k);
        sendSync(k);
        MultiEffectImp::resetVoices(imp_->effect(k));
        updateParameterLabels();
        break;
    case kSyncId:
        sendSync(k);
        break;
    default:
        sendKnob(parameterId - kParam1Id, k);
        break;
    }
}

// Rows without labels leave the previous texts in place; all three labels are sent to the host
// either way.
void MultiEffectModuleBase::updateParameterLabels()
{
    if (const char* const* texts = MultiEffectImp::labels(selectedEffect())) {
        label1.setStringValueCStr(texts[0]);
        label2.setStringValueCStr(texts[1]);
        label3.setStringValueCStr(texts[2]);
    }
    sendParameterToHost(&label1);
    sendParameterToHost(&label2);
    sendParameterToHost(&label3);
}

CModule* create_multi_effect(const char* line)
{
    return createAdaptedModule<MultiEffectModuleBase>(MultiEffectModuleBase::kTypeName, line);
}

namespace {

// The selector parameter that holds the effect index: selectInput writes it, and skipChunk reads
// it back to pick which effect runs.
constexpr int kSelectorParameter = 1;

// How an effect sits between the stereo input, the clock and the selector.
enum class Wiring {
    kClockedStereo,     // one module: clock on input 1, left and right audio on 2 and 3
    kClockedResetVoice, // two voices: clock on 1, clock restart on 2, the voice's channel on 3
    kAudioVoice,        // two voices: the voice's channel on 1
    kClockedResetStereo, // one module: clock on 1, restart on 2, left and right on 3 and 4
    kStereo,            // one module: left and right on 1 and 2
};

// The delays are not made by a plain factory: they borrow the hosted synth's two lines.
constexpr ModuleFactory kSharedLinesDelay = nullptr;

struct EffectRow {
    // For the delays, also the name placed in their creation line.
    const char* instance;
    ModuleFactory factory;
    Wiring wiring;
    // Passed as the factory's values argument; only the phaser's row has one.
    const char* values;
    int ids[4];                  // targets of Param1, Param2, Param3 and Sync; 0 for none
    const char* state;           // the initial state block; null keeps the module's defaults
    const char* labels[3];       // null keeps the label texts as they are
};

// Rows in effect-index order; the graph adds them in the order of kAddOrder.
const EffectRow kRows[kEffects] = {
    {"ChorusMono", create_jw_sync_chorus, Wiring::kClockedStereo, nullptr, {17, 20, 10, 4},
     "jw_sync_chorus Chorus version 1 { clock_source_param 0 tempo_coarse_param 35 tempo_fine_param 0 steps_param 0 "
     "delay 0.00313981 mix 0.5 spread 0.5 depth 0.000554384 feedback 0.0160206 mode 1 }",
     {"mix", "depth", "rate"}},
    {"ChorusStereo", create_jw_sync_chorus, Wiring::kClockedStereo, nullptr, {17, 20, 10, 4},
     "jw_sync_chorus Chorus version 1 { clock_source_param 0 tempo_coarse_param 35 tempo_fine_param 0 steps_param 0 "
     "delay 0.00313981 mix 0.5 spread 0.826772 depth 0.000554384 feedback 0.0160206 mode 1 }",
     {"mix", "depth", "rate"}},
    {"FlangerMono", create_jw_sync_chorus, Wiring::kClockedStereo, nullptr, {17, 20, 10, 4},
     "jw_sync_chorus Chorus version 1 { clock_source_param 0 tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 "
     "delay 0.009477 mix 0.5 spread 0.5 depth 0.0140096 feedback 0.646592 mode 2 }",
     {"mix", "depth", "rate"}},
    {"FlangerStereo", create_jw_sync_chorus, Wiring::kClockedStereo, nullptr, {17, 20, 10, 4},
     "jw_sync_chorus Chorus version 1 { clock_source_param 0 tempo_coarse_param 5 tempo_fine_param 4 steps_param 0 "
     "delay 0.009477 mix 0.5 spread 0.893701 depth 0.0140096 feedback 0.646592 mode 0 }",
     {"mix", "depth", "rate"}},
    {"Vibrato", create_jw_sync_chorus, Wiring::kClockedStereo, nullptr, {17, 20, 10, 4},
     "jw_sync_chorus Chorus version 1 { clock_source_param 0 tempo_coarse_param 160 tempo_fine_param 0 steps_param 0 "
     "delay 0.0054549 mix 1 spread 1 depth 0.000241285 feedback 0.0160206 mode 2 }",
     {"mix", "depth", "rate"}},
    {"PingPongDelay", kSharedLinesDelay, Wiring::kClockedStereo, nullptr, {10, 6, 5, 1},
     "sync_ping_pong_delay Delay version 1 { steps_param 0 delay 22050 feedback 0.390625 cutoff 3309.29 angle 0.85 "
     "dry 1.0 wet 0.5 sync 0 bypass 0 }",
     {"wet", "feedback", "time"}},
    {"DigitalDelay", kSharedLinesDelay, Wiring::kClockedStereo, nullptr, {10, 6, 5, 1},
     "sync_ping_pong_delay Delay version 1 { steps_param 0 delay 22050 feedback 0.33 cutoff 13962.1 angle 0.5 "
     "dry 1.0 wet 0.5 sync 0 bypass 0 }",
     {"wet", "feedback", "time"}},
    {"TapeDelay", kSharedLinesDelay, Wiring::kClockedStereo, nullptr, {10, 6, 5, 1},
     "sync_ping_pong_delay Delay version 1 { steps_param 0 delay 22050 feedback 0.484375 cutoff 500.0 angle 0.5 "
     "dry 1.0 wet 0.5 sync 0 bypass 0 }",
     {"wet", "feedback", "time"}},
    {"Phaser", createMultiEffectPhaser, Wiring::kClockedResetVoice, "550.0 0.5 0.0 0.0", {4, 2, 8, 7},
     "phaser Phaser version 2 { frequency 120 feedback 0.5 modulation 2 inverter 1 depth 0.503937 on_off 1 "
     "sync_index 0 speed 43 external_lfo 0 }",
     {"mix", "depth", "rate"}},
    {"AutoWah", create_auto_wah, Wiring::kAudioVoice, nullptr, {1, 3, 4, 0},
     "auto_wah AutoWah version 1 { on_off 1 cutoff 400 resonance 4.21163 depth 4 env_follow_freq 20 "
     "filter_selector 0 }",
     {"freq", "depth", "rate"}},
    {"LfoWah", create_wah, Wiring::kClockedResetVoice, nullptr, {1, 3, 5, 4},
     "wah WahWah version 1 { on_off 1 cutoff 600 resonance 4.21163 depth 0.6 sync_index 0 speed 120 "
     "filter_selector 0 }",
     {"freq", "depth", "rate"}},
    {"LfoNotch", create_wah, Wiring::kClockedResetVoice, nullptr, {1, 3, 5, 4},
     "wah WahWah version 1 { on_off 1 cutoff 600 resonance 0.5 depth 0.6 sync_index 0 speed 60 filter_selector 4 }",
     {"freq", "depth", "rate"}},
    {"BrokenDistortion", create_distortion, Wiring::kAudioVoice, nullptr, {1, 2, 3, 0},
     "distortion Disto version 1 { on_off 1 drive 2.79574 tone 1 level 0.431645 distortion_type 6 bank 0 }",
     {"pre", "tone", "post"}},
    {"TremoloMono", create_tremolo_with_wave_mix, Wiring::kClockedResetStereo, nullptr, {4, 2, 9, 10},
     "tremolo MonoTremolo version 3 { on_off 1 speed 240.0 depth 0.5 mono_stereo 0 wave_mix 0.5 }",
     {"unused", "depth", "rate"}},
    {"TremoloStereo", create_tremolo_with_wave_mix, Wiring::kClockedResetStereo, nullptr, {4, 2, 9, 10},
     "tremolo StereoTremolo version 3 { on_off 1 speed 240.0 depth 0.5 mono_stereo 1 wave_mix 0.5 }",
     {"unused", "depth", "rate"}},
    {"AutoWah2", create_auto_wah_minus_20_db, Wiring::kAudioVoice, nullptr, {1, 3, 4, 0},
     "auto_wah AutoWah version 1 { on_off 1 cutoff 972.6 resonance 4.21163 depth 1 env_follow_freq 20 "
     "filter_selector 5 }",
     {"freq", "depth", "rate"}},
    {"LfoWah2", create_wah, Wiring::kClockedResetVoice, nullptr, {1, 3, 5, 4},
     "wah WahWah version 1 { on_off 1 cutoff 972.6 resonance 4.21163 depth 0.6 sync_index 0 speed 120 "
     "filter_selector 5 }",
     {"freq", "depth", "rate"}},
    {"AutoWah3", create_auto_wah_minus_20_db, Wiring::kAudioVoice, nullptr, {1, 3, 4, 0},
     "auto_wah AutoWah version 1 { on_off 1 cutoff 972.6 resonance 4.21163 depth 1 env_follow_freq 20 "
     "filter_selector 6 }",
     {"freq", "depth", "rate"}},
    {"ThreeBandEq", create_effect_eq_3, Wiring::kAudioVoice, nullptr, {1, 2, 3, 0}, nullptr, {}},
    {"Distortion2", create_dist_waveshaper_with_tone, Wiring::kAudioVoice, nullptr, {3, 100, 4, 0},
     "dist_waveshaper_with_tone Distortion2 version 1 { shape 7 tone 1 pre_gain 1 post_gain 1 bias 0 "
     "oversampling 3 }",
     {"pre", "tone", "post"}},
    {"Distortion3", create_dist_waveshaper_with_tone, Wiring::kAudioVoice, nullptr, {3, 100, 4, 0},
     "dist_waveshaper_with_tone Distortion3 version 1 { shape 4 tone 1 pre_gain 1 post_gain 1 bias 0 "
     "oversampling 3 }",
     {}},
    {"Distortion4", create_dist_waveshaper_with_tone, Wiring::kAudioVoice, nullptr, {3, 100, 4, 0},
     "dist_waveshaper_with_tone Distortion4 version 1 { shape 3 tone 1 pre_gain 1 post_gain 1 bias 0 "
     "oversampling 3 }",
     {}},
    {"ClubReverb", create_reverberator, Wiring::kStereo, nullptr, {6, 2, 4, 0},
     "reverberator ReverbClub version 1 { decay 1.60371 cutoff 0.187834 diffusion -0.390787 size 0.377953 "
     "size_ratio 1 low_freq_cutoff 61.0036 mix 0.346317 bypass 0 }",
     {}},
    {"HallReverb", create_reverberator, Wiring::kStereo, nullptr, {6, 2, 4, 0},
     "reverberator ReverbHall version 1 { decay 1.75926 cutoff 0.17789 diffusion -0.512835 size 0.629921 "
     "size_ratio 1.5 low_freq_cutoff 69.2457 mix 0.346317 bypass 0 }",
     {}},
    {"LargeHallReverb", create_reverberator, Wiring::kStereo, nullptr, {6, 2, 4, 0},
     "reverberator ReverbLargeHall version 1 { decay 2.7948 cutoff 0.135532 diffusion -0.493307 size 0.88189 "
     "size_ratio 2 low_freq_cutoff 74.7162 mix 0.346317 bypass 0 }",
     {}},
};

// The single modules come first, then the two-voice ones with the tremolos and reverberators
// among them as single modules.
constexpr int kAddOrder[kEffects] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17, 16, 18, 19, 20, 21,
                                     22, 23, 24};
// kAddOrder[8] is the phaser, the first two-voice row; polyphony switches to 2 there and stays at
// 2 for every later addition.
constexpr int kFirstTwoVoiceAddition = 8;

// Only these wirings make an effect a pair of voices; the others are single modules even when
// added under polyphony 2.
bool isTwoVoice(Wiring w) noexcept { return w == Wiring::kClockedResetVoice || w == Wiring::kAudioVoice; }

// Runs a record's block only when both the record and its block exist, so a missing effect or
// selector is skipped.
void runBlock(CModule* record, int n)
{
    if (record && record->processBlock)
        record->processBlock(record, n);
}

// The record's first voice copy, or null for a missing record or one without copies, so callers
// can treat single and two-voice effects alike.
CModule* firstCopy(CModule* record) noexcept
{
    return record && record->voiceCopies ? record->voiceCopies->record : nullptr;
}

// Asks the record for a parameter's current position and accepts a float or an integer answer; a
// missing record, a missing handler or any other answer kind gives 0.
float positionAnswer(CModule* record, int parameterId)
{
    if (!record || !record->getParameterValue)
        return 0.0f;
    ParameterMessage answer;
    record->getParameterValue(record, parameterId, &answer);
    if (answer.kind == kMessagePositionFloat)
        return answer.value.f;
    if (answer.kind == kMessagePosition)
        return static_cast<float>(answer.value.i);
    return 0.0f;
}

} // namespace

// Sends a float position message to the record and to its first voice copy, so both voices of a
// two-voice effect get the same value; each message carries its receiver's own id.
void MultiEffectImp::sendPosition(CModule* record, int parameterId, float position)
{
    for (CModule* r : {record, firstCopy(record)}) {
        if (!r || !r->handleMessage)
            continue;
        ParameterMessage m;
        m.kind = kMessagePositionFloat;
        m.parameterId = parameterId;
        m.moduleId = r->id;
        m.value.f = position;
        r->handleMessage(r, &m);
    }
}

// Resets the record and its first voice copy, where each exists and has a reset handler.
void MultiEffectImp::resetVoices(CModule* record)
{
    for (CModule* r : {record, firstCopy(record)})
        if (r && r->reset)
            r->reset(r);
}

// The index is sent as a float position; skipChunk truncates it back to an integer.
void MultiEffectImp::selectInput(int k) { sendPosition(selector_[0], kSelectorParameter, static_cast<float>(k)); }

// Returns null for an index outside 0 to 24, or for a row whose first label is null;
// updateParameterLabels then keeps the current texts.
const char* const* MultiEffectImp::labels(int k) noexcept
{
    return k >= 0 && k < kEffects && kRows[k].labels[0] ? kRows[k].labels : nullptr;
}

MultiEffectImp::MultiEffectImp() : SimpleSynth("MultiEffect") {}

// Tears the graph down only when it was built (registry() set), and frees the lines in either
// case.
MultiEffectImp::~MultiEffectImp()
{
    // The records go first: the delays still point into the lines.
    if (registry())
        Synth::teardown();
    freeLines();
}

// Same order as the destructor: the records first, then the lines they read.
void MultiEffectImp::teardown()
{
    Synth::teardown();
    freeLines();
}

// Nulling the pointers and the length lets createGraph, teardown and the destructor each call this
// again without freeing twice.
void MultiEffectImp::freeLines() noexcept
{
    std::free(lineA_);
    std::free(lineB_);
    lineA_ = lineB_ = nullptr;
    lineLength_ = 0;
}

int32_t MultiEffectImp::delayLineLength(int sampleRate) noexcept
{
    return syncPingPongDelayLineLength(static_cast<float>(sampleRate));
}

// Zeroed so the delay lines start silent; a null result makes createGraph build no delays.
float* MultiEffectImp::allocateLine(int32_t length)
{
    return static_cast<float*>(std::calloc(static_cast<std::size_t>(length), sizeof(float)));
}

// Builds the graph in polyphony layers: input and clock as single modules, then the effects
// (two-voice from the phaser on), then a selector pair whose input k + 1 takes effect k, then a
// single output fed from selector_[0]. Only a missing input, clock, selector or output fails the
// build; a missing effect is bridged with the dry signal. Initial states load before the initial
// knob positions are read, so each position is that of the loaded state.
bool MultiEffectImp::createGraph()
{
    // Clears what an earlier build left behind, so a failed line allocation is seen as null lines.
    freeLines();
    std::fill(std::begin(effects_), std::end(effects_), nullptr);
    lineLength_ = delayLineLength(sampleRate());
    lineA_ = allocateLine(lineLength_);
    lineB_ = allocateLine(lineLength_);
    if (!lineA_ || !lineB_) {
        // The delays can't be made; the rest of the unit still plays.
        freeLines();
    }

    setPolyphony(1);
    audioIn_ = addModule("AudioIn", create_stereo_audio_in, false, nullptr);
    clock_ = addModule("Clock", create_transport, true, nullptr);
    if (!audioIn_ || !clock_)
        return false;
    addEffects();

    selector_[0] = selector_[1] = nullptr;
    setPolyphony(2);
    addPolyModuleCollect(selector_, "Selector", create_selector, true, "25");
    if (!selector_[0] || !selector_[1])
        return false;
    for (int k = 0; k < kEffects; ++k) {
        CModule* fx = effects_[k];
        if (!fx) {
            // A missing effect passes the input through rather than going silent.
            connectMonoToPolyModules(audioIn_, 1, 1, selector_[0], k + 1);
        } else if (isTwoVoice(kRows[k].wiring)) {
            // A two-voice effect feeds the selector voice to voice, while a single module's output
            // 1 fans out to both selector voices.
            connectModules(fx, 1, selector_[0], k + 1, false);
        } else {
            connectMonoToPolyModules(fx, 1, 1, selector_[0], k + 1);
        }
    }

    setPolyphony(1);
    audioOut_ = addModule("AudioOut", create_stereo_audio_out, false, nullptr);
    if (!audioOut_)
        return false;
    connectPolyToMonoModules(selector_[0], 1, audioOut_, 1, 1);

    // Copied per row and effect so targetId can look up each knob's and sync's target.
    for (int k = 0; k < kEffects; ++k)
        for (int row = 0; row < 4; ++row)
            parameterIds_[row][k] = kRows[k].ids[row];
    loadInitialStates();
    for (int k = 0; k < kEffects; ++k)
        for (int j = 0; j < kKnobs; ++j)
            initialPositions_[j][k] = positionAnswer(effects_[k], parameterIds_[j][k]);
    return true;
}

// Adds the effects in kAddOrder and switches polyphony at kFirstTwoVoiceAddition. Two-voice rows
// are added as a voice pair and rows with a factory as one module. The delays are added only when
// both shared lines exist; otherwise effects_ keeps null for them.
void MultiEffectImp::addEffects()
{
    for (int a = 0; a < kEffects; ++a) {
        const int k = kAddOrder[a];
        const EffectRow& row = kRows[k];
        if (a == kFirstTwoVoiceAddition)
            setPolyphony(2);
        CModule* fx = nullptr;
        if (isTwoVoice(row.wiring)) {
            CModule* voices[2] = {};
            fx = addPolyModuleCollect(voices, row.instance, row.factory, true, row.values);
        } else if (row.factory) {
            fx = addModule(row.instance, row.factory, true, row.values);
        } else if (lineA_ && lineB_) {
            // Each delay gets a line of the sample rate, 1024 and its instance name, plus both
            // shared lines and their length. All three delays share those lines, and skipChunk
            // runs only the selected effect in a chunk.
            const std::string line = cFormat("%d 1024 %s", sampleRate(), row.instance);
            fx = addModuleRecord(row.instance,
                                 createMultiEffectPingPongDelay(line.c_str(), lineA_, lineB_, lineLength_), true);
        }
        // Stored even when null, so createGraph bridges that selector input with the dry signal.
        effects_[k] = fx;
        if (!fx)
            continue;
        switch (row.wiring) {
        // Clock output 1 drives every clocked effect's input 1, and output 3 feeds the restart
        // input of the reset wirings.
        case Wiring::kClockedStereo:
            connectModules(clock_, 1, fx, 1, false);
            connectModules(audioIn_, 1, fx, 2, false);
            connectModules(audioIn_, 2, fx, 3, false);
            break;
        case Wiring::kClockedResetVoice:
            connectModules(clock_, 1, fx, 1, false);
            connectModules(clock_, 3, fx, 2, false);
            connectMonoToPolyModules(audioIn_, 1, 1, fx, 3);
            break;
        case Wiring::kAudioVoice:
            connectMonoToPolyModules(audioIn_, 1, 1, fx, 1);
            break;
        case Wiring::kClockedResetStereo:
            connectModules(clock_, 1, fx, 1, false);
            connectModules(clock_, 3, fx, 2, false);
            connectModules(audioIn_, 1, fx, 3, false);
            connectModules(audioIn_, 2, fx, 4, false);
            break;
        case Wiring::kStereo:
            connectModules(audioIn_, 1, fx, 1, false);
            connectModules(audioIn_, 2, fx, 2, false);
            break;
        }
    }
}

// The clock's state loads first, then each row's state; rows without one keep the module defaults.
// The classic locale makes the decimal numbers parse the same whatever locale the process runs
// under.
void MultiEffectImp::loadInitialStates()
{
    auto load = [this](CModule* record, const char* state) {
        if (!record || !state)
            return;
        std::istringstream text(state);
        text.imbue(std::locale::classic());
        loadState(record->id, text, false);
    };
    load(clock_, "transport Clock version 1 { tempo 120 sync_on_off 1 }");
    for (int k = 0; k < kEffects; ++k)
        load(effects_[k], kRows[k].state);
}

// Renders a chunk with only the selected effect: the selector's index is truncated and held within
// 0 to 24. Then the input, the clock, that effect and its first copy, both selectors and the
// output run, in that order. The other effects don't run, so their states stay frozen while
// another one is selected.
bool MultiEffectImp::skipChunk(int n)
{
    int s = selector_[0] ? truncateToInt(getParameterValue(selector_[0]->id, kSelectorParameter)) : 0;
    s = std::clamp(s, 0, kEffects - 1);
    runBlock(audioIn_, n);
    runBlock(clock_, n);
    runBlock(effects_[s], n);
    runBlock(firstCopy(effects_[s]), n);
    runBlock(selector_[0], n);
    runBlock(selector_[1], n);
    runBlock(audioOut_, n);
    return true;
}

} // namespace qel
