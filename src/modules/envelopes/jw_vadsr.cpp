// "jw_vadsr": construction line, the ten-state machine on either ramp, and the finished query.
#include "modules/envelopes/jw_vadsr.h"

#include "modular/diagnostic.h"
#include "modular/wires.h"
#include "modular/control_module_common.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace qel {

namespace {

// The loop modes as stepOrComplete uses them. AD starts a new attack after each decay. ADR goes
// from decay through the loop release and back to attack. Once plays a second attack when the gate
// drops, then releases.
enum JwVadsrLoop : int32_t { kLoopOff = 0, kLoopAD = 1, kLoopADR = 2, kLoopOnce = 3 };

// The service kind of the finished query; jwVadsrAcceptsService answers 0 for every other kind.
constexpr int kFinishedKind = 12;
// On a retrigger, an output at or below this level starts the attack directly, without the damp
// stage.
constexpr float kDampThreshold = 0.0001f;
// In legato mode, the remembered gate loses 5 % per sample.
constexpr float kLegatoDecay = 0.95f;

JwVadsrData& dataOf(CModule* record) noexcept { return *jwVadsrData(record); }

// An unconnected or unassigned input reads as 0.
const float kSilence[512] = {};

// A null input buffer is replaced by the shared zero buffer, so the machine always reads numbers.
const float* inputOf(CModule* record, int port) noexcept
{
    const float* in = getInputSamples(record, port);
    return in ? in : kSilence;
}

// Runs the state machine over one ramp type, the linear or the exponential segment, with the loop,
// free-run and legato switches captured once at construction.
template <class Segment>
class Machine {
public:
    // The switches are read once per block, so a control change takes effect at the next block.
    Machine(JwVadsrData& d, Segment& ramp) noexcept
        : d_(d), r_(ramp), rate_(d.sampleRate), loop_(d.loop.data.value), freeRun_(d.freeRun.data.value != 0),
          legato_(d.legato.data.value == 1)
    {
    }

    // One sample for gate level x and modulation v; answers the output.
    float run(float x, float v) noexcept
    {
        int32_t& state = d_.state;
        // Idle, attack and decay wait for a gate above the threshold; the others leave on one at it.
        const bool high =
            (state == kJwVadsrIdle || state == kJwVadsrAttack || state == kJwVadsrDecay) ? gateHigh(x) : !gateLow(x);
        switch (state) {
        case kJwVadsrIdle:
            if (high)
                startAttack(v, kJwVadsrAttack);
            break;
        case kJwVadsrAttack:
        case kJwVadsrDecay:
            // With free run on, a dropped gate moves to the free twin of the stage, which keeps
            // running; otherwise the gate-off path starts.
            if (high)
                stepOrComplete(v);
            else if (freeRun_)
                state = state == kJwVadsrAttack ? kJwVadsrFreeAttack : kJwVadsrFreeDecay;
            else
                gateOff();
            break;
        case kJwVadsrSustain:
            if (high)
                stepOrComplete(v);
            else
                gateOff();
            break;
        // Damping ignores the gate: it runs out and then starts the attack stored by retrigger.
        case kJwVadsrDamp:
            stepOrComplete(v);
            break;
        // A dropped gate hands the running segment to the plain release without restarting it.
        case kJwVadsrLoopRelease:
            if (high)
                stepOrComplete(v);
            else
                state = kJwVadsrRelease;
            break;
        // In these stages a high gate retriggers the envelope, and a low one lets the stage run
        // on.
        case kJwVadsrRelease:
        case kJwVadsrFreeAttack:
        case kJwVadsrFreeDecay:
        case kJwVadsrSecondAttack:
            if (high)
                retrigger(v);
            else
                stepOrComplete(v);
            break;
        default:
            break;
        }
        return r_.value;
    }

private:
    // The ramp starts from its current value, so stage changes are continuous. stageStarted tells
    // the finished query that something began.
    void begin(float seconds, float level, int32_t next) noexcept
    {
        r_.start(rate_, seconds, level);
        d_.state = next;
        d_.stageStarted = true;
    }

    // A new attack: the peak and the time follow the modulation of this sample.
    void computeAttack(float v) noexcept
    {
        // v is the modulation input minus 0.5. With amp_mod 8 and v = 0.5, the peak is 2^4 = 16.
        // With attack_mod 2 and v = 0.5, the attack time is halved.
        d_.peak = fastPow2(d_.ampMod.getValue() * v);
        d_.attackTime = d_.attack.getValue() / fastPow2(d_.attackMod.getValue() * v);
    }
    void startAttack(float v, int32_t next) noexcept
    {
        computeAttack(v);
        begin(d_.attackTime, d_.peak, next);
    }
    // Reuses the peak and time of the last computeAttack, without reading the modulation again.
    void storedAttack(int32_t next) noexcept { begin(d_.attackTime, d_.peak, next); }
    void startDecay(int32_t next) noexcept { begin(d_.decay.getValue(), d_.peak * d_.sustain.getValue(), next); }
    // The sustain level fades to 0 over sustain_time; once the fade ends, the stage stays put
    // because stepOrComplete does nothing for sustain.
    void startSustain() noexcept { begin(d_.sustainTime.getValue(), 0.0f, kJwVadsrSustain); }
    void startRelease(int32_t next) noexcept { begin(d_.release.getValue(), 0.0f, next); }

    // In legato, or when the output is nearly silent, the attack starts at once from the current
    // level. Otherwise the new peak and time are stored, the output is damped toward 0, and the
    // attack begins when the damp stage completes.
    void retrigger(float v) noexcept
    {
        if (legato_ || r_.value <= kDampThreshold) {
            startAttack(v, kJwVadsrAttack);
            return;
        }
        computeAttack(v);
        if constexpr (std::is_same_v<Segment, AimedExponentialSegment>)
            r_.startDamp(rate_);
        else
            r_.start(rate_, 0.001f, 0.0f);
        d_.state = kJwVadsrDamp;
        d_.stageStarted = true;
    }

    // In loop mode Once, a dropped gate first replays the stored attack as the second attack, and
    // that leads into the release.
    void gateOff() noexcept
    {
        if (loop_ == kLoopOnce)
            storedAttack(kJwVadsrSecondAttack);
        else
            startRelease(kJwVadsrRelease);
    }

    // Steps while samples remain; only on the last call of a stage does it choose the next stage.
    void stepOrComplete(float v) noexcept
    {
        if (r_.remaining > 0) {
            r_.step();
            return;
        }
        if constexpr (std::is_same_v<Segment, AimedExponentialSegment>)
            r_.value = r_.target;
        switch (d_.state) {
        case kJwVadsrAttack:
            startDecay(kJwVadsrDecay);
            break;
        case kJwVadsrDecay:
            switch (loop_) {
            // With free run on, the envelope skips the sustain and goes into the loop release.
            case kLoopOff:
                if (freeRun_)
                    startRelease(kJwVadsrLoopRelease);
                else
                    startSustain();
                break;
            case kLoopAD:
                startAttack(v, kJwVadsrAttack);
                break;
            case kLoopADR:
                startRelease(kJwVadsrLoopRelease);
                break;
            case kLoopOnce:
                startSustain();
                break;
            default:
                break;
            }
            break;
        // A release that runs out loops again only with free run on in ADR or Once; otherwise the
        // envelope goes idle.
        case kJwVadsrRelease:
            if (loop_ == kLoopADR && freeRun_) {
                storedAttack(kJwVadsrFreeAttack);
            } else if (loop_ == kLoopOnce && freeRun_) {
                storedAttack(kJwVadsrSecondAttack);
            } else {
                // Both ramps are cleared, so whichever one lin_exp selects next starts from 0.
                d_.linear.clear();
                d_.exponential.clear();
                d_.state = kJwVadsrIdle;
                d_.stageStarted = true;
            }
            break;
        case kJwVadsrDamp:
            storedAttack(kJwVadsrAttack);
            break;
        case kJwVadsrFreeAttack:
            startDecay(kJwVadsrFreeDecay);
            break;
        // A free decay that runs out starts a new free attack with fresh modulation only in AD
        // with free run on.
        case kJwVadsrFreeDecay:
            if (loop_ == kLoopAD && freeRun_)
                startAttack(v, kJwVadsrFreeAttack);
            else
                startRelease(kJwVadsrRelease);
            break;
        case kJwVadsrLoopRelease:
            // In the other loop modes, the loop release holds its end level until the gate drops.
            if (loop_ == kLoopADR)
                startAttack(v, kJwVadsrAttack);
            break;
        case kJwVadsrSecondAttack:
            startRelease(kJwVadsrRelease);
            break;
        default: // the sustain holds at its end
            break;
        }
    }

    JwVadsrData& d_;
    Segment& r_;
    const float rate_;
    const int32_t loop_;
    const bool freeRun_;
    const bool legato_;
};

template <class Segment>
void runMachine(JwVadsrData& d, Segment& ramp, const float* gate, const float* modulation, float* out, int n) noexcept
{
    // Cleared at the start of each block, so the finished query sees only stages begun in the most
    // recent block.
    d.stageStarted = false;
    // With both switches off, free stages left from an earlier block become held stages, which a
    // low gate then releases.
    if (d.loop.data.value == 0 && d.freeRun.data.value == 0) {
        // Free-running stages left over from a switch that is now off continue as held ones.
        if (d.state == kJwVadsrFreeAttack)
            d.state = kJwVadsrAttack;
        else if (d.state == kJwVadsrFreeDecay)
            d.state = kJwVadsrDecay;
    }
    Machine<Segment> machine(d, ramp);
    const bool legato = d.legato.data.value == 1;
    for (int i = 0; i < n; ++i) {
        float x = gate[i];
        if (legato) {
            // The legato gate adds to what is left of the previous level: a single sample of 1
            // followed by zeros gives 1, then 0.95 and 0.9025 on later samples. The level is cut
            // to 0 once gateLow says the remembered value is low, so short gaps between notes do
            // not release.
            x = std::min(d.heldGate + x, 1.0f);
            const float kept = x * kLegatoDecay;
            d.heldGate = gateLow(kept) ? 0.0f : kept;
        } else {
            d.heldGate = x;
        }
        // A modulation input of 0.5 gives v = 0, which leaves the peak and the attack time as they
        // are.
        out[i] = machine.run(x, modulation[i] - 0.5f);
    }
}

void jwVadsrBlock(CModule* record, int n)
{
    float* out = getOutputSamples(record, 1);
    // With no output or an empty block, nothing changes, not even the state.
    if (!out || n <= 0)
        return;
    JwVadsrData& d = dataOf(record);
    const float* gate = inputOf(record, 1);
    // Bypassed when on_off is 0 or below. memmove is used because the gate and output buffers may
    // be the same buffer.
    if (d.onOff.data.value <= 0) {
        if (d.passThrough) {
            std::memmove(out, gate, static_cast<std::size_t>(n) * sizeof(float));
            d.silent = std::all_of(out, out + n, [](float s) { return s == 0.0f; });
            d.clearedSamples = d.silent ? n : 0;
        } else {
            // The wire's buffer keeps what was written: zeros once written stay zeros.
            if (d.clearedSamples < n) {
                // Zeros are written only when fewer than n samples are known to be zero already,
                // which skips repeated clearing of silent blocks.
                std::fill_n(out, n, 0.0f);
                d.clearedSamples = n;
            }
            d.silent = true;
        }
        // While bypassed, the ramps are cleared but the state is kept, so switching back on
        // continues that stage from 0.
        d.linear.clear();
        d.exponential.clear();
        d.stageStarted = true;
        d.blockEndState = d.state;
        return;
    }
    d.silent = false;
    d.clearedSamples = 0;
    const float* modulation = inputOf(record, 2);
    // lin_exp 0 selects the linear ramp; any other value, including the default 1, selects the
    // exponential one.
    if (d.linExp.data.value == 0)
        runMachine(d, d.linear, gate, modulation, out, n);
    else
        runMachine(d, d.exponential, gate, modulation, out, n);
    d.blockEndState = d.state;
}

int jwVadsrAcceptsService(CModule* record, int kind)
{
    if (kind != kFinishedKind)
        return 0;
    const JwVadsrData& d = dataOf(record);
    // Finished means idle with no stage begun in the last block, or a bypassed block whose output
    // was all zeros.
    if (d.state == kJwVadsrIdle && !d.stageStarted)
        return 1;
    return d.silent ? 1 : 0;
}

void jwVadsrSetSampleRate(CModule* record, int rate) { dataOf(record).sampleRate = static_cast<float>(rate); }

void jwVadsrReset(CModule* record)
{
    JwVadsrData& d = dataOf(record);
    d.linear.clear();
    d.exponential.clear();
    d.peak = 1.0f;
    // Reset parks the envelope in release with cleared ramps, so the output stays at 0 until a
    // gate arrives.
    d.state = kJwVadsrRelease;
    d.heldGate = 0.0f;
    d.stageStarted = true;
}

void jwVadsrDestroy(CModule* record) { dataOf(record).~JwVadsrData(); }

bool refuse(const char* line, const char* why) noexcept
{
    setEngineDiagnostic("can't create module jw_vadsr from \"%.120s\": %s\n", line, why);
    return false;
}

struct JwVadsrLine {
    float rate = 0.0f;
    int bufferSize = 0;
    float attack = 0.0f, decay = 0.0f, sustain = 0.0f, release = 0.0f;
    int passThrough = 0;
    char name[64] = {};
};

// The next blank-separated word from text, at most capacity - 1 characters kept.
const char* nextWord(const char* text, char* word, std::size_t capacity) noexcept
{
    // Skips leading blanks; characters beyond capacity - 1 are passed over, not kept, and the
    // returned pointer is just past the word.
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r')
        ++text;
    std::size_t length = 0;
    while (*text && *text != ' ' && *text != '\t' && *text != '\n' && *text != '\r') {
        if (length + 1 < capacity)
            word[length++] = *text;
        ++text;
    }
    word[length] = '\0';
    return text;
}

bool readLine(const char* line, JwVadsrLine& out) noexcept
{
    int consumed = 0;
    // %n stores the number of characters consumed and is not counted in the result, so 6 means
    // every number was read.
    if (cSscanf(line, "%f %d %f %f %f %f%n", &out.rate, &out.bufferSize, &out.attack, &out.decay, &out.sustain,
                &out.release, &consumed) < 6)
        return refuse(line, "a value is missing");
    if (!(out.rate > 0.0f))
        return refuse(line, "the sample rate is not positive");
    // The pass-through flag stands before the instance name only when two words follow.
    char first[64] = {};
    char second[64] = {};
    const char* rest = nextWord(line + consumed, first, sizeof first);
    nextWord(rest, second, sizeof second);
    // With one word or none, that word is the name, and the pass-through flag stays 0.
    if (second[0] == '\0') {
        std::memcpy(out.name, first, sizeof out.name);
        return true;
    }
    char flagWord[32] = {};
    // The first word is read again into a 32-byte buffer, so a flag longer than 31 characters is
    // cut before it is parsed.
    nextWord(line + consumed, flagWord, sizeof flagWord);
    if (!cParseInt(flagWord, out.passThrough))
        return refuse(line, "the pass-through flag is not a whole number");
    // When there are two words, the name is the second one, and any further words are ignored.
    std::memcpy(out.name, second, sizeof out.name);
    return true;
}

} // namespace

CModule* create_jw_vadsr(const char* line)
{
    // A null line becomes empty text, which fails the scan and is refused with a diagnostic.
    const char* text = line ? line : "";
    JwVadsrLine values;
    if (!readLine(text, values))
        return nullptr;
    CModule* record = makeControlModuleRecord("jw_vadsr", sizeof(JwVadsrData), 2, 1, values.name);
    if (!record)
        return nullptr;
    JwVadsrData* d = nullptr;
    // If the data constructor or a parameter init throws, the partly built data is destroyed, the
    // record is freed and null is returned.
    try {
        d = new (moduleData(record)) JwVadsrData();
        d->attack.init(1, 0.005f, 15.0f, values.attack, "attack", 14);
        d->decay.init(2, 0.005f, 15.0f, values.decay, "decay", 14);
        d->sustain.init(3, 0.0f, 1.0f, values.sustain, "sustain", 1);
        d->release.init(4, 0.005f, 15.0f, values.release, "release", 14);
        // sustain_time defaults to its maximum of 1000 s, so by default the sustain fades very
        // slowly.
        d->sustainTime.init(6, 0.1f, 1000.0f, 1000.0f, "sustain_time", 14);
        d->ampMod.init(7, 0.0f, 8.0f, 0.0f, "amp_mod", 0);
        d->attackMod.init(8, 0.0f, 8.0f, 0.0f, "attack_mod", 0);
        d->linExp.init(5, 0.0f, 1.0f, 1.0f, "lin_exp", 0);
        d->legato.init(15, 0.0f, 1.0f, 0.0f, "legato", 0);
        d->freeRun.init(16, 0.0f, 1.0f, 0.0f, "free_run", 0);
        d->loop.init(17, 0.0f, 3.0f, 0.0f, "loop", 0);
        d->onOff.init(65535, 0.0f, 1.0f, 1.0f, "on_off", 9);
    } catch (...) {
        if (d)
            d->~JwVadsrData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module jw_vadsr\n");
        return nullptr;
    }
    record->destroy = jwVadsrDestroy;
    record->processBlock = jwVadsrBlock;
    record->acceptsService = jwVadsrAcceptsService;
    record->setSampleRate = jwVadsrSetSampleRate;
    record->reset = jwVadsrReset;
    // attackTime starts as the attack control, so a stored attack that runs before any
    // computeAttack still has a time.
    d->sampleRate = values.rate;
    // Only a flag above 0 turns on pass-through while bypassed.
    d->passThrough = values.passThrough > 0;
    d->attackTime = d->attack.getValue();
    // Each of the twelve parameters is registered with the record.
    for (Parameter* p : {static_cast<Parameter*>(&d->attack), static_cast<Parameter*>(&d->decay),
                         static_cast<Parameter*>(&d->sustain), static_cast<Parameter*>(&d->release),
                         static_cast<Parameter*>(&d->sustainTime), static_cast<Parameter*>(&d->ampMod),
                         static_cast<Parameter*>(&d->attackMod), static_cast<Parameter*>(&d->linExp),
                         static_cast<Parameter*>(&d->legato), static_cast<Parameter*>(&d->freeRun),
                         static_cast<Parameter*>(&d->loop), static_cast<Parameter*>(&d->onOff)})
        addModuleParameter(record, p, 0);
    return record;
}

} // namespace qel
