// "repeater": records both inputs into a ring while idle; a capture fixes a loop at the capture
// point, and every repetition of it starts with one sample of 2 to mark the boundary.
#include "modules/effects/delays/repeater.h"

#include "modular/control_module_common.h"
#include "modular/diagnostic.h"
#include "modular/record_controls.h"
#include "modular/synth_queues.h"
#include "modular/wires.h"

#include <cstring>
#include <new>

namespace qel {

namespace {

using Data = RepeaterData;

// The type name checks the line being parsed, names the record and appears in the out-of-memory
// diagnostic.
constexpr const char* kTypeId = "repeater";
constexpr int kStateVersion = 1;
constexpr float kBoundaryMark = 2.0f;
// Converted to samples each block, this is how far before loopStart the write position halts while
// repeating: 441 samples at 44100 Hz.
constexpr float kStopBeforeLoop = 0.01f; // seconds

// kRepeating is never a stored parameter; block only uses it to tell the host when repetition
// starts or stops.
enum Id { kArm = 1, kSource = 2, kLevel = 3, kLevelInv = 4, kSlope = 5, kLength = 6, kOffset = 7, kRepeating = 8 };
constexpr int kOnOff = 65535;

// A ring position: any sum taken modulo the ring into 0 .. 32766.
inline int32_t wrap(int64_t position) noexcept
{
    // C++ % keeps the sign of a negative sum, so a negative remainder gets one ring length added:
    // wrap(-441) is 32767 - 441 = 32326.
    const int64_t r = position % kRepeaterRingLength;
    return static_cast<int32_t>(r < 0 ? r + kRepeaterRingLength : r);
}

// Seconds as whole samples, saturating (a loaded value may be anything).
inline int32_t samplesOf(float seconds, float rate) noexcept
{
    // At 44100 Hz a length of 0.05 s gives 2205 samples and an offset of -0.01 s gives -441.
    return truncateToInt(static_cast<double>(seconds * rate));
}

// One pass per sample records both inputs, watches the trigger for a crossing and then plays
// either the inputs or the loop, with the loop's first sample replaced by the boundary mark.
// Write, read and trigger history live in RepeaterData between calls.
void block(CModule* record, int n)
{
    Data& d = *repeaterData(record);
    float* out1 = getOutputSamples(record, 1);
    float* out2 = getOutputSamples(record, 2);
    if (n <= 0 || !out1 || !out2)
        return;
    const float* in1 = inputOrSilence(record, 1);
    const float* in2 = inputOrSilence(record, 2);
    // With on_off at 0 the ring, indices and trigger history stay untouched. memmove still works
    // if an output buffer is the same as its input.
    if (d.onOff.getPosition() == 0) {
        std::memmove(out1, in1, static_cast<std::size_t>(n) * sizeof(float));
        std::memmove(out2, in2, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    const bool armOn = d.arm.getPosition() != 0;
    const int32_t source = d.source.getPosition();
    const bool rising = d.slope.getPosition() == 1;
    // level_inv at 1 mirrors the threshold below zero, so a level of 0.5 watches -0.5.
    const float h = d.levelInv.getPosition() == 1 ? -d.level.getValue() : d.level.getValue();
    const float rate = d.sampleRate;
    const bool wasRepeating = d.repeating;

    // A new source clears the repetition and the trigger history, so a crossing on the new signal
    // is judged from 0.
    if (source != d.storedSource) {
        d.storedSource = source;
        d.repeating = false;
        d.previous = 0.0f;
    }
    if (armOn)
        d.repeating = false; // re-arming ends a running repetition

    // Example: loopStart 1000, offset -0.01 s and length 0.05 s at 44100 Hz give o = 559 and t =
    // 2764. When the loop wraps the ring end, o > t.
    const int32_t o = wrap(static_cast<int64_t>(d.loopStart) + samplesOf(d.offset.getValue(), rate));
    const int32_t t = wrap(static_cast<int64_t>(o) + samplesOf(d.length.getValue(), rate));
    int32_t read = d.readIndex;
    // The capture block played on from the old loop; its new loop starts at its own start, not
    // after whatever older ring contents lie between.
    if (d.captured && d.repeating) {
        read = o;
    } else if (o < t) {
        if (read >= t)
            read = o;
    } else if (o > t) {
        if (read > t && read < o)
            read = o;
    }
    // captured only affects the block right after a capture, because it is cleared here and set
    // again only by a new capture.
    d.captured = false;
    bool armed = armOn && source != 0;
    // Source 0 captures at the start of the block. read goes to o, which was still computed from
    // the old loopStart. The next block sees captured and recomputes o from the new loopStart.
    if (source == 0 && armOn) {
        d.repeating = true;
        d.captured = true;
        read = o;
        d.loopStart = d.writeIndex;
    }
    const int32_t stopBack = samplesOf(kStopBeforeLoop, rate);
    // Example: loopStart 100 and 441 samples back give stop = wrap(-341) = 32426.
    int32_t stop = wrap(static_cast<int64_t>(d.loopStart) - stopBack);
    int32_t write = d.writeIndex;
    float previous = d.previous;
    const bool triggered = source == 1 || source == 2;
    for (int i = 0; i < n; ++i) {
        const float x1 = in1[i];
        const float x2 = in2[i];
        // While repeating, the slot at stop keeps its contents. Every other slot records both
        // inputs.
        if (!(d.repeating && write == stop)) {
            d.ringL[write] = x1;
            d.ringR[write] = x2;
        }
        // Source 1 watches input 2 and source 2 watches input 1. The 0 for source 0 is never
        // tested, since triggered is false then.
        const float x = source == 1 ? x2 : (source == 2 ? x1 : 0.0f);
        bool fired = false;
        // With a rising slope and h = 0.5, previous 0.4 followed by x 0.6 fires. Clearing armed
        // lets only one capture happen per block.
        if (armed && !d.repeating && triggered &&
            (rising ? (previous <= h && x > h) : (previous >= h && x < h))) {
            d.repeating = true;
            armed = false;
            fired = true;
            d.captured = true;
            read = o;
            d.loopStart = write;
            stop = wrap(static_cast<int64_t>(write) - stopBack);
        }
        // While idle, the trigger history follows the watched signal, so the first sample of the
        // next block can complete a crossing.
        if (!d.repeating) {
            out1[i] = x1;
            out2[i] = x2;
            previous = x;
        } else {
            if (read == o) {
                out1[i] = kBoundaryMark;
                out2[i] = kBoundaryMark;
            } else {
                out1[i] = d.ringL[read];
                out2[i] = d.ringR[read];
            }
            // The read index steps once per sample and jumps from t back to o, so each lap passes
            // o and emits the mark again.
            read = wrap(static_cast<int64_t>(read) + 1);
            if (read == t)
                read = o;
            // During repetition the history is held at 0, except on the firing sample itself.
            previous = fired ? x : 0.0f;
        }
        if (write != stop)
            write = wrap(static_cast<int64_t>(write) + 1);
    }
    // An arm that has been used, by a capture or by source 0, is switched back off and the host is
    // told, so each capture needs a fresh arm.
    if (armOn && !armed) {
        d.arm.setPosition(0);
        if (record->hostWriter)
            record->hostWriter->writeInt(record, kArm, 0);
    }
    if (d.repeating != wasRepeating && record->hostWriter)
        record->hostWriter->writeInt(record, kRepeating, d.repeating ? 1 : 0);
    // The local copies go back into the record only after the whole block has run.
    d.writeIndex = write;
    d.readIndex = read;
    d.previous = previous;
}

void tick(CModule* record) { block(record, 1); }

// The data was placement-constructed inside the record, so only its destructor is run here.
void destroy(CModule* record) { repeaterData(record)->~RepeaterData(); }

} // namespace

// Parses the line, makes a record with two inputs and two outputs, and placement-constructs
// RepeaterData in it. It then sets up the eight controls. Creation returns null if the parse or
// the record fails.
CModule* create_repeater(const char* line) noexcept
{
    ControlModuleLine values;
    if (!readControlModuleLine(kTypeId, line, false, values))
        return nullptr;
    CModule* record = makeControlModuleRecord(kTypeId, sizeof(Data), 2, 2, values.instanceName);
    if (!record)
        return nullptr;
    Data* d = nullptr;
    try {
        d = new (moduleData(record)) Data();
        d->onOff.init(kOnOff, 0.0f, 1.0f, 1.0f, "on_off", 0);
        d->arm.init(kArm, 0.0f, 1.0f, 0.0f, "arm", 0);
        d->source.init(kSource, 0.0f, 2.0f, 2.0f, "source", 0);
        d->level.init(kLevel, 0.001f, 1.0f, 0.5f, "level", 0);
        d->levelInv.init(kLevelInv, 0.0f, 1.0f, 0.0f, "level_inv", 0);
        d->slope.init(kSlope, 0.0f, 1.0f, 1.0f, "slope", 0);
        d->length.init(kLength, 0.001f, 0.1f, 0.05f, "length", 0);
        d->offset.init(kOffset, -0.01f, 0.01f, 0.0f, "offset", 0);
    } catch (...) {
        if (d)
            d->~RepeaterData();
        // The partly built data has already been destroyed just above, so the record's destroy
        // hook is cleared before the record is freed.
        record->destroy = nullptr;
        freeModuleRecord(record);
        setEngineDiagnostic("can't create module %s from \"%.120s\": out of memory\n", kTypeId, line);
        return nullptr;
    }
    d->sampleRate = values.sampleRate;
    // Matching the stored source to the starting position stops the first block from treating it
    // as a source change.
    d->storedSource = d->source.getPosition();
    record->tick = tick;
    record->processBlock = block;
    record->destroy = destroy;
    setModuleVersion(record, kStateVersion);
    // Registers all eight controls with the record, on_off first.
    for (Parameter* p : {static_cast<Parameter*>(&d->onOff), static_cast<Parameter*>(&d->arm),
                         static_cast<Parameter*>(&d->source), static_cast<Parameter*>(&d->level),
                         static_cast<Parameter*>(&d->levelInv), static_cast<Parameter*>(&d->slope),
                         static_cast<Parameter*>(&d->length), static_cast<Parameter*>(&d->offset)})
        addModuleParameter(record, p, 0);
    return record;
}

} // namespace qel
