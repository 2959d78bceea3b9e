// The multi-effect module: its own parameters, the knob mapping around each effect's initial
// setting, the bypass, and the labels of the selected effect.
#include "modules/effects/multi_effect.h"

#include "dsp/sync_division.h"
#include "modular/adapters.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace qel {

namespace {

constexpr int kEffects = MultiEffectImp::kEffectCount;
constexpr int kLabelCapacity = 50;
constexpr uint32_t kLabelFlags = kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages;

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

const MultiEffectName* MultiEffectModuleBase::effectNames(int& count) const
{
    count = kEffects;
    return kEffectNames;
}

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

void MultiEffectModuleBase::release()
{
    setHostedSynth(nullptr);
    if (imp_) {
        imp_->teardown();
        imp_.reset();
    }
}

int MultiEffectModuleBase::selectedEffect() const noexcept
{
    return std::clamp(static_cast<int>(effect.getValue()), 0, kEffects - 1);
}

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

void MultiEffectModuleBase::reset()
{
    SynthWrapperModule::reset();
    if (!imp_)
        return;
    for (int k = 0; k < kEffects; ++k)
        MultiEffectImp::resetVoices(imp_->effect(k));
}

void MultiEffectModuleBase::sendKnob(int j, int k)
{
    CModule* fx = imp_->effect(k);
    const int id = imp_->targetId(j, k);
    if (!fx || id < 1)
        return;
    const Parameter_T<LinearDriver, ParameterFloatValue>* knobs[MultiEffectImp::kKnobs] = {&param1, &param2, &param3};
    // Loads and value messages reach the knobs unclamped: the position stays within 0 to 127.
    float v = knobs[j]->getValue();
    v = v != v ? 0.0f : std::clamp(v, -1.0f, 1.0f);
    const float d = imp_->initialPosition(j, k);
    const float p = v > 0.0f ? d + v * (127.0f - d) : d * (1.0f + v);
    MultiEffectImp::sendPosition(fx, id, p);
}

void MultiEffectModuleBase::sendSync(int k)
{
    CModule* fx = imp_->effect(k);
    const int id = imp_->targetId(MultiEffectImp::kSyncRow, k);
    if (!fx || id < 1)
        return;
    const int division = std::clamp(sync.getPosition(), 0, kSyncDivisionCount - 1);
    MultiEffectImp::sendPosition(fx, id, static_cast<float>(division));
}

void MultiEffectModuleBase::ownParameterChanged(int parameterId, Parameter*, bool)
{
    if (!imp_ || parameterId < kEffectId || parameterId > kParam3Id)
        return;
    const int k = selectedEffect();
    switch (parameterId) {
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

} // namespace qel
