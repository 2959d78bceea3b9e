// JwVadsr2Module: the ADSR stages as five breakpoints, reconfigured by the parameters.
#include "modules/envelopes/jw_vadsr2.h"

#include "modular/adapters.h"
#include "modular/control_module_common.h"
#include "dsp/fast_pow2.h"

#include <algorithm>

namespace qel {

namespace {

// Points of the envelope, in order.
enum Point : int { kAttackPoint = 0, kDecayPoint, kSustainPoint, kReleasePoint, kFinalPoint };

// sustainSeconds clamps the modulated sustain time between these two bounds, so the sustain stage
// always lasts from 0.1 to 1000 seconds unless free run sets it to none.
constexpr float kMinimumSustainTime = 0.1f;
constexpr float kMaximumSustainTime = 1000.0f;
constexpr float kRetriggerDamp = 0.001f; // seconds
constexpr float kLegatoDecay = 0.95f;    // a held gate lets go after about 45 low samples
// The only service kind that acceptsService can answer with 1; any other kind gets 0.
constexpr int kFinishedKind = 12;

// A parameter's value scaled by its modulation, in octaves.
template <class P>
float modulated(const ModulatableParameter<P>& p) noexcept
{
    // The modulation counts in octaves, so +1 doubles the value and -1 halves it; for example, an
    // attack of 0.1 s with modulation 1 gives 0.2 s.
    return p.getValue() * fastPow2(p.modulation.getValue());
}

// The envelope takes 0 as the linear curve, so only an exponential stage gets kExponential.
std::int32_t curveOf(bool exponential) noexcept { return exponential ? MultiSegmentEnvelope::kExponential : 0; }

// Any position other than 0 counts as exponential.
bool isExponential(const EnumParameter& p) noexcept { return p.data.value != 0; }

} // namespace

float JwVadsr2Module::sustainSeconds() const noexcept
{
    // A free-running envelope gives the sustain stage no time, so the envelope goes straight on
    // from decay without waiting on the gate.
    if (freeRunning())
        return 0.0f;
    const float t = modulated(sustainTime);
    // The test is negated so that a NaN time also falls to the minimum instead of reaching
    // std::min.
    if (!(t >= kMinimumSustainTime))
        return kMinimumSustainTime;
    return std::min(t, kMaximumSustainTime);
}

void JwVadsr2Module::setUp(std::istream&)
{
    setStateVersion(kStateVersion);

    const float rate = static_cast<float>(sampleRate());
    envelope.sampleRate = rate;
    envelope.shortTestRate = rate;
    envelope.value = 0.0f;
    envelope.target = 0.0f;
    envelope.linear = true;
    envelope.remaining = 0;
    envelope.segmentTime = 0.0f;
    // The five points follow the Point enum, and parameterChanged addresses them by these indices,
    // so every point must exist before the first registerParameter call.
    envelope.points.reserve(5);
    envelope.addPoint(1.0f, 1.0f, 0, false); // attack to the peak
    envelope.addPoint(0.0f, 1.0f, 0, false); // decay to the sustain level
    envelope.addPoint(0.0f, 1.0f, 0, true);  // sustain, falling to 0
    envelope.addPoint(0.0f, 1.0f, 0, false); // release, or the second attack of "Once"
    envelope.addPoint(0.0f, 1.0f, 0, false); // final release of "ADR" and "Once"
    // A retrigger uses this damp time when dampOnRetrigger is set, and the legato case in
    // parameterChanged decides whether that happens.
    envelope.dampTime = kRetriggerDamp;
    envelope.startLevel = 0.0f;

    // Every value is in place before the first registration: each registration reconfigures
    // the points from the others.
    attack.init(kAttackId, 0.0001f, 30.0f, 0.1f, "attack", 14);
    decay.init(kDecayId, 0.001f, 30.0f, 1.0f, "decay", 14);
    sustain.init(kSustainId, 0.0f, 1.0f, 1.0f, "sustain", 1);
    sustainTime.init(kSustainTimeId, 0.1f, 1000.0f, 1000.0f, "sustain_time", 14);
    release.init(kReleaseId, 0.001f, 30.0f, 0.1f, "release", 14);
    ampMod.init(kAmpModId, 0.0f, 8.0f, 0.0f, "amp_mod", 0);
    attackMod.init(kAttackModId, 0.0f, 8.0f, 0.0f, "attack_mod", 0);
    // A typed null ends each init's list of labels.
    const char* const none = nullptr;
    linExp.init(kLinExpId, 1, "lin_exp", "Lin", "Exp", none);
    linExpDecay.init(kLinExpDecayId, 1, "lin_expD", "Lin", "Exp", none);
    linExpSustain.init(kLinExpSustainId, 1, "lin_expS", "Lin", "Exp", none);
    linExpRelease.init(kLinExpReleaseId, 1, "lin_expR", "Lin", "Exp", none);
    linExpAll.init(kLinExpAllId, 1, "lin_exp_not_saved", "Lin", "Exp", none);
    legato.init(kLegatoId, 0, "legato", "Off", "On", none);
    freeRun.init(kFreeRunId, 0, "free_run", "Off", "On", none);
    loop.init(kLoopId, 0, "loop", "Off", "AD", "ADR", "Once", none);
    onOff.init(kOnOffId, 1, "on_off", "Off", "On", none);

    for (Parameter* p : std::initializer_list<Parameter*>{&attack, &decay, &sustain, &sustainTime, &release, &ampMod,
                                                          &attackMod, &linExp, &linExpDecay, &linExpSustain,
                                                          &linExpRelease, &legato, &freeRun, &loop, &onOff})
        registerParameter(p);
    // linExpAll is kept out of saved state in both directions, so a loaded state never overrides
    // the per-stage curves through it.
    registerParameter(&linExpAll, kEntryNeverLoaded | kEntryNeverSaved);
}

void JwVadsr2Module::setEveryCurve(bool exponential) noexcept
{
    for (int i = kAttackPoint; i <= kFinalPoint; ++i)
        envelope.setPointCurve(i, curveOf(exponential));
}

// AD loops over the first three points with no sustain time. ADR loops over all five. Once turns
// the release point into a second attack to full level and lets the final point release. Off makes
// the release point fall to 0 and passes the final point in zero time.
void JwVadsr2Module::applyLoop() noexcept
{
    const int mode = loopMode();
    const float s = sustainSeconds();
    const std::int32_t releaseCurve = curveOf(isExponential(linExpRelease));
    switch (mode) {
    case kLoopAD:
        envelope.setLoop(0, 2);
        break;
    case kLoopADR:
        envelope.setLoop(0, 4);
        break;
    default:
        envelope.setLoop(-1, -1);
        break;
    }
    // In the looping modes the sustain point takes no time, so each pass runs straight from decay
    // into the next point.
    envelope.setPointTime(kSustainPoint, (mode == kLoopAD || mode == kLoopADR) ? 0.0f : s);
    if (mode == kLoopOnce) {
        envelope.setPointLevel(kReleasePoint, 1.0f);
        envelope.setPointCurve(kReleasePoint, curveOf(isExponential(linExp)));
        // The second attack of Once copies the attack's time, its curve from linExp, and its
        // time-modulation depth.
        envelope.setPointTime(kReleasePoint, modulated(attack));
        envelope.setPointTimeDepth(kReleasePoint, attackMod.getValue());
    } else {
        envelope.setPointLevel(kReleasePoint, 0.0f);
        envelope.setPointCurve(kReleasePoint, releaseCurve);
        envelope.setPointTime(kReleasePoint, modulated(release));
        envelope.setPointTimeDepth(kReleasePoint, 0.0f);
    }
    if (mode == kLoopADR || mode == kLoopOnce) {
        envelope.setPointCurve(kFinalPoint, releaseCurve);
        envelope.setPointTime(kFinalPoint, modulated(release));
    } else {
        // Off and AD give the final point zero time, so it passes at once.
        envelope.setPointTime(kFinalPoint, 0.0f);
    }
}

// Each case rewrites only the points that its parameter affects, using the current loop mode, so
// the branches here have to match applyLoop's layout for every mode.
void JwVadsr2Module::parameterChanged(int parameterId, int cause)
{
    // Modulation companions reconfigure like their parameters.
    if (parameterId >= kAttackId + ModulatableParameterInterface::kCompanionIdOffset &&
        parameterId <= kReleaseId + ModulatableParameterInterface::kCompanionIdOffset)
        parameterId -= ModulatableParameterInterface::kCompanionIdOffset;
    const int mode = loopMode();
    switch (parameterId) {
    case kAttackId:
        envelope.setPointTime(kAttackPoint, modulated(attack));
        if (mode == kLoopOnce)
            envelope.setPointTime(kReleasePoint, modulated(attack));
        break;
    case kDecayId:
        envelope.setPointTime(kDecayPoint, modulated(decay));
        break;
    case kSustainId:
        // The sustain level is the decay point's target, with its modulation added directly rather
        // than in octaves and floored at 0; for example, sustain 0.3 with modulation -0.5 gives 0.
        envelope.setPointLevel(kDecayPoint, std::max(0.0f, sustain.getValue() + sustain.modulation.getValue()));
        break;
    case kSustainTimeId:
        // The sustain time applies only in Off and Once without free run, since applyLoop and the
        // free-run case hold it at 0 otherwise.
        if ((mode == kLoopOff || mode == kLoopOnce) && !freeRunning())
            envelope.setPointTime(kSustainPoint, sustainSeconds());
        break;
    case kReleaseId: {
        const float r = modulated(release);
        // ADR releases with both points. Once releases only with the final point, because its
        // release point is the second attack. Off and AD release only with the release point.
        if (mode == kLoopADR) {
            envelope.setPointTime(kReleasePoint, r);
            envelope.setPointTime(kFinalPoint, r);
        } else if (mode == kLoopOnce) {
            envelope.setPointTime(kFinalPoint, r);
        } else {
            envelope.setPointTime(kReleasePoint, r);
        }
        break;
    }
    case kAmpModId:
        // The level modulation depth reaches the attack, decay and release points, but not the
        // sustain or final point.
        for (int i : {kAttackPoint, kDecayPoint, kReleasePoint})
            envelope.setPointLevelDepth(i, ampMod.getValue());
        break;
    case kAttackModId:
        envelope.setPointTimeDepth(kAttackPoint, attackMod.getValue());
        if (mode == kLoopOnce)
            envelope.setPointTimeDepth(kReleasePoint, attackMod.getValue());
        break;
    case kLinExpId: {
        const bool x = isExponential(linExp);
        // States from before the per-stage curves carry this one switch for every stage.
        if (cause == kChangeLoaded && getLoadedModuleVersion(record()) <= 1) {
            setEveryCurve(x);
            for (EnumParameter* p : {&linExpDecay, &linExpSustain, &linExpRelease}) {
                p->setPosition(x ? 1 : 0);
                sendParameterToHost(p);
            }
        } else {
            // Otherwise linExp shapes only the attack point, plus the release point in Once, where
            // that point is the second attack.
            envelope.setPointCurve(kAttackPoint, curveOf(x));
            if (mode == kLoopOnce)
                envelope.setPointCurve(kReleasePoint, curveOf(x));
        }
        break;
    }
    case kLinExpDecayId:
        envelope.setPointCurve(kDecayPoint, curveOf(isExponential(linExpDecay)));
        break;
    case kLinExpSustainId:
        envelope.setPointCurve(kSustainPoint, curveOf(isExponential(linExpSustain)));
        break;
    case kLinExpReleaseId:
        // In Once the release curve belongs on the final point, because the release point is the
        // second attack there.
        envelope.setPointCurve(mode == kLoopOnce ? kFinalPoint : kReleasePoint,
                               curveOf(isExponential(linExpRelease)));
        break;
    case kLinExpAllId: {
        const bool x = isExponential(linExpAll);
        setEveryCurve(x);
        // Each of the four per-stage parameters is moved to match and reported to the host, so
        // that the saved per-stage values agree with the curves just set.
        for (EnumParameter* p : {&linExp, &linExpDecay, &linExpSustain, &linExpRelease}) {
            p->setPosition(x ? 1 : 0);
            sendParameterToHost(p);
        }
        break;
    }
    case kLegatoId:
        // With legato off (a position of 0 or below), each retrigger damps first; with legato on,
        // a retrigger starts without the damp.
        envelope.dampOnRetrigger = legato.data.value <= 0;
        break;
    case kFreeRunId:
        envelope.freeRun = freeRunning();
        // This follows the same rule as applyLoop: the sustain point gets zero time when
        // free-running or looping.
        envelope.setPointTime(kSustainPoint,
                              (freeRunning() || mode == kLoopAD || mode == kLoopADR) ? 0.0f : sustainSeconds());
        break;
    case kLoopId:
        applyLoop();
        break;
    default:
        break;
    }
}

void JwVadsr2Module::process(int n)
{
    const float* gateIn = inputBuffer(1);
    const float* modIn = inputBuffer(2);
    float* out1 = outputBuffer(1);
    float* out2 = outputBuffer(2);
    float* out3 = outputBuffer(3);
    // If any of the five buffers is missing, the whole block is skipped and the outputs are left
    // unwritten.
    if (!gateIn || !modIn || !out1 || !out2 || !out3)
        return;
    const int mode = loopMode();
    // This flag is refreshed every block, and it is set in exactly the cases where the sustain
    // point gets a nonzero time.
    envelope.setPointFlag(kSustainPoint, (mode == kLoopOff || mode == kLoopOnce) && !freeRunning());

    // While the module is off, the envelope is not advanced, so it resumes from its old state when
    // switched back on.
    if (onOff.data.value == 0) {
        for (int i = 0; i < n; ++i) {
            out1[i] = 0.0f;
            out2[i] = gateHigh(gateIn[i]) ? 1.0f : 0.0f;
            out3[i] = 1.0f;
        }
        return;
    }
    const bool legatoOn = legato.data.value != 0;
    for (int i = 0; i < n; ++i) {
        const float in = gateIn[i];
        bool gate;
        if (legatoOn) {
            // With legato, heldGate adds the input, is capped at 1 and decays by 0.95 per sample.
            // After a held note stops, x runs 0.95, 0.9025 and so on, so a short gap between notes
            // never drops the gate.
            const float x = std::min(heldGate + in, 1.0f);
            gate = gateHigh(x);
            const float kept = x * kLegatoDecay;
            heldGate = gateLow(kept) ? 0.0f : kept;
        } else {
            // Without legato, heldGate tracks the raw input, so switching legato on starts from
            // the current gate.
            heldGate = in;
            gate = gateHigh(in);
        }
        // This centres the input on 0.5, so an input of 0 gives -0.5 and an input of 1 gives +0.5;
        // the same value drives both level and time modulation.
        const float v = modIn[i] - 0.5f;
        const float e = envelope.process(gate, v, v, 1);
        out1[i] = e;
        out2[i] = e;
        out3[i] = e;
    }
}

void JwVadsr2Module::reset()
{
    // Clearing heldGate stops a legato gate from before the reset holding the new note high.
    envelope.reset();
    heldGate = 0.0f;
}

int JwVadsr2Module::acceptsService(int kind)
{
    // A retrigger's damp runs with no segment yet: the note has started, not finished.
    return kind == kFinishedKind && envelope.index == -1 && !envelope.restartPending ? 1 : 0;
}

CModule* create_jw_vadsr2(const char* line) { return createAdaptedModule<JwVadsr2Module>("jw_vadsr2", line); }

} // namespace qel
