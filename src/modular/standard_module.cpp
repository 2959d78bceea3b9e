// StandardModule: port access through the segment offset, parameters, host reports, gate split.
#include "modular/standard_module.h"

#include "modular/synth_queues.h"
#include "modular/wires.h"
#include "dsp/linear_ramp.h"
#include "params/parameter.h"

#include <istream>

namespace qel {

namespace {

// Installed as the record's asleep callback while sleep processing is on. Passing normal = false
// makes the split run processAsleep instead of process, because sleepProcessing_ is set whenever
// this callback is in place.
void sleepForwarding(CModule* record, int n)
{
    // The module sits right behind its record; its StandardModule part is at the same address.
    static_cast<StandardModule*>(moduleData(record))->processWithGateSplit(n, false);
}

} // namespace

// Reads the input count, then the output count, as whitespace-separated integers from the
// construction text; an override can take them from elsewhere.
void StandardModule::readPortCounts(std::istream& in, int& inputs, int& outputs) { in >> inputs >> outputs; }

void StandardModule::reset()
{
    // Each registered ramp jumps straight to its target with no steps left, so no smoothing
    // carries over past a reset.
    for (LinearRamp* ramp : ramps_) {
        ramp->current = ramp->target;
        ramp->remaining = 0;
    }
}

float* StandardModule::inputBuffer(int n) const noexcept
{
    // The pointer is shifted by the current segment's start, so inside a gate-split segment that
    // begins at sample 40, index 0 is the block's sample 40. A null buffer stays null rather than
    // becoming a small non-null offset.
    float* samples = getInputSamples(record_, n);
    return samples ? samples + segmentOffset_ : nullptr;
}

float* StandardModule::outputBuffer(int n) const noexcept
{
    float* samples = getOutputSamples(record_, n);
    return samples ? samples + segmentOffset_ : nullptr;
}

// Event lists come back as they are: the segment offset applies only to sample buffers.
MidiEventList* StandardModule::inputEvents(int n) const noexcept { return getInputEvents(record_, n); }
MidiEventList* StandardModule::outputEvents(int n) const noexcept { return getOutputEvents(record_, n); }
bool StandardModule::isInputConnected(int n) const noexcept { return qel::isInputConnected(record_, n); }
bool StandardModule::isOutputConnected(int n) const noexcept { return qel::isOutputConnected(record_, n); }
void StandardModule::setInputCarriesEvents(int n) noexcept { qel::setInputCarriesEvents(record_, n); }
void StandardModule::setOutputCarriesEvents(int n) noexcept { qel::setOutputCarriesEvents(record_, n); }

void StandardModule::setAllPortsCarryEvents() noexcept
{
    if (!record_)
        return;
    // Ports are numbered from 1 through the record's count, inclusive.
    for (int i = 1; i <= record_->inputCount; ++i)
        qel::setInputCarriesEvents(record_, i);
    for (int i = 1; i <= record_->outputCount; ++i)
        qel::setOutputCarriesEvents(record_, i);
}

void StandardModule::registerParameter(Parameter* parameter, uint32_t flags)
{
    if (!record_ || !parameter)
        return;
    addModuleParameter(record_, parameter, flags);
    // At most two smoothing states are asked for: k = 0 asks with false, k = 1 with true. A
    // parameter reporting 3 kinds still adds only those two, and a null state adds nothing.
    const int kinds = parameter->getSmoothingKind();
    for (int k = 0; k < kinds && k < 2; ++k)
        if (LinearRamp* ramp = parameter->getSmoothingState(k == 1))
            ramps_.push_back(ramp);
    // Kept equal to the vector's size after every registration.
    rampCount_ = static_cast<int>(ramps_.size());
}

void StandardModule::sendParameterToHost(Parameter* parameter)
{
    // Nothing is sent without a record, a host writer or a parameter, and string parameters are
    // never sent, since only a float is written.
    if (!record_ || !record_->hostWriter || !parameter || parameter->isStringParameter())
        return;
    record_->hostWriter->writeFloat(record_, parameter->getIndex(), parameter->getValue());
}

void StandardModule::setStateVersion(int version) noexcept { setModuleVersion(record_, version); }
// Without a record the version reads as 0.
int StandardModule::getStateVersion() const noexcept { return record_ ? getModuleVersion(record_) : 0; }

void StandardModule::setSleepProcessing(bool on) noexcept
{
    sleepProcessing_ = on;
    // Turning it off removes the callback, so the synth no longer runs this module while it is
    // asleep.
    if (record_)
        record_->processAsleep = on ? sleepForwarding : nullptr;
}

void StandardModule::processWithGateSplit(int n, bool normal)
{
    segmentOffset_ = 0;
    // A normal call always runs process; a sleep call runs processAsleep only when sleep
    // processing is on.
    const bool awake = normal || !sleepProcessing_;
    auto run = [&](int length) {
        if (awake)
            process(length);
        else
            processAsleep(length);
    };
    // Gate port 0 means no gate, since ports count from 1.
    const float* gate = gateInput_ > 0 ? getInputSamples(record_, gateInput_) : nullptr;
    if (!gate || n <= 0) {
        // Without a gate the whole block runs as one piece, and a negative length becomes 0.
        run(n < 0 ? 0 : n);
        return;
    }
    // Lengths first, then processing: the module may write the memory the gate is read from.
    // A gate that changes side on every sample of a chunk gives one segment per sample.
    int lengths[kMaxChunk + 1];
    int segments = 0;
    int start = 0;
    for (int j = 1; j < n; ++j) {
        // A boundary falls where the gate crosses 0.5. For n = 8 and gate 0,0,1,1,1,0,0,0,
        // boundaries fall at j = 2 and j = 5, giving lengths 2, 3, 3. After kMaxChunk boundaries
        // no more are recorded, and the remaining samples join the last segment, which the extra
        // table slot holds.
        if ((gate[j - 1] < 0.5f) != (gate[j] < 0.5f) && segments < kMaxChunk) {
            lengths[segments++] = j - start;
            start = j;
        }
    }
    lengths[segments++] = n - start;
    for (int s = 0; s < segments; ++s) {
        run(lengths[s]);
        // Moving the offset after each run makes the next segment's buffers begin where the
        // previous one ended.
        segmentOffset_ += lengths[s];
    }
    // Port access outside the split sees whole buffers again.
    segmentOffset_ = 0;
}

} // namespace qel
