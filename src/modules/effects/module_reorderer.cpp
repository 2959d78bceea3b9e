// MultiEffectController: validates and applies the topology between blocks, points each effect's
// inputs at the returns of the one before it, then runs the effects itself.
#include "modules/effects/module_reorderer.h"

#include "modular/gain_stages.h"
#include "modular/standard_module_record.h"

#include <cmath>
#include <cstring>

namespace qel {

namespace {

constexpr int kFieldBits = 3;
constexpr uint32_t kFieldMask = 7;
constexpr uint32_t kTopologyBits = 0x7FFF; // five fields; higher bits are ignored

// The packed fields of a topology value: five 3-bit fields from the lowest bits up, each a list
// position plus 1. False when the fields don't name every list position exactly once.
bool decodeTopology(float value, uint16_t& packed, int32_t (&order)[MultiEffectController::kMaxEffects]) noexcept
{
    // A value beyond the integers can't be truncated; it names nothing valid anyway.
    if (!(std::fabs(value) < 2147483648.0f))
        return false;
    const uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(value)) & kTopologyBits;
    bool used[MultiEffectController::kMaxEffects] = {};
    for (int j = 0; j < MultiEffectController::kMaxEffects; ++j) {
        const int d = static_cast<int>((t >> (kFieldBits * j)) & kFieldMask) - 1;
        if (d < 0 || d >= MultiEffectController::kMaxEffects || used[d])
            return false;
        used[d] = true;
        order[j] = d;
    }
    packed = static_cast<uint16_t>(t);
    return true;
}

void copySamples(float* to, const float* from, int n) noexcept
{
    if (to && from && to != from && n > 0)
        std::memmove(to, from, static_cast<std::size_t>(n) * sizeof(float));
}

} // namespace

void MultiEffectController::setUp(std::istream&)
{
    initDirectParameter(topology, kTopologyId, "topology", kAttachmentOrder, -kUnboundedValue, kUnboundedValue);
    topology.changed = true;
    topologyInUse_ = kAttachmentOrder;
    lastApplied_ = -1.0f;
    registerParameter(&topology);
    effects_.reserve(kMaxEffects);
}

int MultiEffectController::acceptsService(int kind) { return kind == kServiceDspFactory ? 1 : 0; }

bool MultiEffectController::attachService(int kind, ServiceArguments& arguments)
{
    if (kind != kServiceDspFactory)
        return false;
    CModule* effect = static_cast<CModule*>(arguments.next<void*>());
    // The chain has five places; an effect it can't run stays in the synth's run list. Running
    // the controller inside its own block would never end.
    if (!effect || effect == record() || effects_.size() >= static_cast<std::size_t>(kMaxEffects))
        return false;
    effect->active = 0;
    effects_.push_back(Entry{effect, nullptr, nullptr});
    return true;
}

int MultiEffectController::notify(const char* text, int)
{
    if (!text || std::strncmp(text, "synth_created", 13) != 0)
        return 0;
    for (Entry& e : effects_) {
        CModule* r = e.record;
        // An effect without inputs can't be chained; one with a single input takes the left only
        // (its next slot is an output's).
        const bool hasInputs = r->portTable && r->inputCount >= 1;
        e.input1 = hasInputs ? &r->portTable[0].samples : nullptr;
        e.input2 = hasInputs && r->inputCount >= 2 ? &r->portTable[1].samples : nullptr;
    }
    return 0;
}

void MultiEffectController::reset()
{
    StandardModule::reset();
    lastApplied_ = -1.0f;
}

void MultiEffectController::rewire() noexcept
{
    if (!decodeTopology(lastApplied_, topologyInUse_, order_))
        decodeTopology(kAttachmentOrder, topologyInUse_, order_);
    // Each effect reads what the previous running one returns; a place without an effect passes
    // the chain's signal on.
    float* left = inputBuffer(1);
    float* right = inputBuffer(2);
    chainLength_ = 0;
    for (const int32_t p : order_) {
        const bool known = p < static_cast<int>(effects_.size()) && effects_[p].input1;
        if (!known)
            continue;
        const Entry& e = effects_[p];
        *e.input1 = left;
        if (e.input2)
            *e.input2 = right;
        left = inputBuffer(3 + 2 * p);
        right = inputBuffer(4 + 2 * p);
        chain_[chainLength_++] = p;
    }
}

void MultiEffectController::process(int n)
{
    if (topology.value != lastApplied_) {
        lastApplied_ = topology.value;
        rewire();
    }
    for (int j = 0; j < chainLength_; ++j) {
        CModule* effect = effects_[chain_[j]].record;
        if (effect->processBlock)
            effect->processBlock(effect, n);
    }
    const int left = chainLength_ == 0 ? 1 : 3 + 2 * chain_[chainLength_ - 1];
    copySamples(outputBuffer(1), inputBuffer(left), n);
    copySamples(outputBuffer(2), inputBuffer(left + 1), n);
}

CModule* create_module_reorderer(const char* line) noexcept
{
    return createStandardModuleRecord<MultiEffectController>(line);
}

} // namespace qel
