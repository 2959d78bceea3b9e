// The direct parameter proxy on records: what binding, blocks and its own parameters send into
// the target, voice-by-voice binding, and the jump it asks for while asleep.
#include "modules/instruments/direct_param_proxy.h"
#include "modules/instruments/vessor_filter.h"

#include "support/module_rig.h"
#include "modular/adapters.h"
#include "support/realtime_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace qel::test {
namespace {

// A target record that keeps every value message and parameter-changed call it receives.
struct ProxyTargetLog {
    // Values and ids are appended together, one pair per value message. Causes come from
    // parameterChanged calls alone.
    std::vector<float> values;
    std::vector<int> ids;
    std::vector<int> causes;
};

// Builds a bare record with no ports and constructs the log in place in its data. Any message of a
// kind other than value fails the test, and every message returns 0.
CModule* makeLoggingTarget()
{
    CModule* record = allocateModuleRecord(sizeof(ProxyTargetLog));
    initModule(record, 0, 0);
    new (moduleData(record)) ProxyTargetLog();
    record->handleMessage = [](CModule* r, ParameterMessage* m) {
        EXPECT_EQ(m->kind, kMessageValue);
        auto* log = static_cast<ProxyTargetLog*>(moduleData(r));
        log->values.push_back(m->value.f);
        log->ids.push_back(m->parameterId);
        return 0;
    };
    record->parameterChanged = [](CModule* r, int, int cause) {
        static_cast<ProxyTargetLog*>(moduleData(r))->causes.push_back(cause);
    };
    // The log was built with placement new, so destroy must run its destructor explicitly.
    record->destroy = [](CModule* r) { static_cast<ProxyTargetLog*>(moduleData(r))->~ProxyTargetLog(); };
    return record;
}

ProxyTargetLog& logOf(CModule* record) { return *static_cast<ProxyTargetLog*>(moduleData(record)); }

// The target is freed in the destructor body, before the ModuleRig base tears down the proxy.
struct ProxyRig : ModuleRig {
    CModule* target = makeLoggingTarget();
    ProxyRig() : ModuleRig(create_direct_param_proxy, "44100 1024 proxy1") {}
    ~ProxyRig() { freeModuleRecord(target); }
    DirectParamProxy& proxy() { return *static_cast<DirectParamProxy*>(adaptedModule(module)); }
    // Only a return of exactly 1 from attachService counts as bound.
    bool bind(CModule* to, int id) { return module->attachService(module, kServiceModuleParameter, to, id) == 1; }
};

TEST(DirectParamProxy, BindingBlocksAndOwnParametersEachSendOnce)
{
    ProxyRig rig;
    rig.send(DirectParamProxy::kInputFactor, 2.0f); // no target yet: nothing is sent
    rig.send(DirectParamProxy::kParamValue, 0.25f);
    rig.fill(1, 0.5f);
    ASSERT_TRUE(rig.bind(rig.target, 7));
    ProxyTargetLog& log = logOf(rig.target);
    // Binding sends ParamValue once with cause 1. The 0.5 filled into the input counts only once a
    // block runs.
    EXPECT_EQ(log.values, std::vector<float>{0.25f}); // no input seen yet
    EXPECT_EQ(log.ids, std::vector<int>{7});
    EXPECT_EQ(log.causes, std::vector<int>{1});
    // Four blocks with the same input send one message: 0.25 + 2 × 0.5 = 1.25, with cause 2.
    for (int k = 0; k < 4; ++k)
        rig.run(64);
    EXPECT_EQ(log.values, (std::vector<float>{0.25f, 1.25f}));
    EXPECT_EQ(log.causes, (std::vector<int>{1, 2}));
    // An input change after the first sample waits for a block that starts with it.
    std::fill(rig.in(1) + 1, rig.in(1) + 512, 0.75f);
    rig.run(64);
    // Sample 0 still holds 0.5, so this block sends nothing.
    EXPECT_EQ(log.values.size(), 2u);
    rig.fill(1, 0.75f);
    rig.run(64);
    // 0.25 + 2 × 0.75 = 1.75.
    EXPECT_EQ(log.values.back(), 1.75f);
    // The companion forwards too, added to ParamValue.
    rig.send(DirectParamProxy::kParamValue + 2743, 1.0f);
    // 1.75 + 1.0 = 2.75: the companion's value adds to ParamValue together with the scaled input.
    EXPECT_EQ(log.values.back(), 2.75f);
    EXPECT_EQ(log.causes.back(), 2);
    // Only the module parameter service is accepted. Transport is refused both by attachService
    // and by acceptsService.
    EXPECT_FALSE(rig.module->attachService(rig.module, kServiceTransport, nullptr));
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceModuleParameter), 1);
    EXPECT_EQ(rig.module->acceptsService(rig.module, kServiceTransport), 0);
}

// The proxy is created directly, without a rig, so its input port is left unconnected.
TEST(DirectParamProxy, AnUnconnectedInputCountsOnlyTheOwnParameters)
{
    CModule* target = makeLoggingTarget();
    CModule* proxy = create_direct_param_proxy("44100 1024 lone");
    ASSERT_NE(proxy, nullptr);
    proxy->attachService(proxy, kServiceModuleParameter, target, 3);
    proxy->processBlock(proxy, 64);
    ParameterMessage m;
    m.kind = kMessageValue;
    m.parameterId = DirectParamProxy::kParamValue;
    m.value.f = 0.5f;
    deliverModuleMessage(proxy, &m);
    // Exactly two values arrive: 0.0 when bound, then 0.5 from the message. The block adds no
    // value of its own.
    EXPECT_EQ(logOf(target).values, (std::vector<float>{0.0f, 0.5f}));
    // The target is not part of the proxy's tree, so it is freed on its own.
    freeModuleTree(proxy);
    freeModuleRecord(target);
}

TEST(DirectParamProxy, VoiceCopiesBindVoiceByVoice)
{
    ProxyRig rig;
    // Two proxy copies stand for voices, but the target has only one copy, so only one copy can
    // find a counterpart.
    CModule* proxyCopies[2] = {create_direct_param_proxy("44100 1024 proxy1"), create_direct_param_proxy("44100 1024 proxy1")};
    for (CModule* copy : proxyCopies)
        enslaveModule(rig.module, copy);
    CModule* targetCopy = makeLoggingTarget();
    enslaveModule(rig.target, targetCopy);
    rig.send(DirectParamProxy::kParamValue, 0.5f);
    for (CModule* copy : proxyCopies) {
        ParameterMessage m;
        m.kind = kMessageValue;
        m.parameterId = DirectParamProxy::kParamValue;
        m.value.f = 0.5f;
        deliverModuleMessage(copy, &m);
    }
    ASSERT_TRUE(rig.bind(rig.target, 2));
    // Binding the master sends the stored 0.5 to the target and also to its copy.
    EXPECT_EQ(logOf(rig.target).values, std::vector<float>{0.5f});
    EXPECT_EQ(logOf(targetCopy).values, std::vector<float>{0.5f});
    int bound = 0;
    for (CModule* copy : proxyCopies)
        bound += static_cast<DirectParamProxy*>(adaptedModule(copy))->targetModule == targetCopy;
    EXPECT_EQ(bound, 1);
    int unbound = 0;
    for (CModule* copy : proxyCopies)
        unbound += static_cast<DirectParamProxy*>(adaptedModule(copy))->targetModule == nullptr;
    EXPECT_EQ(unbound, 1);
    // Detaches the target's copy list. The copies themselves are freed below.
    freeModuleSlaves(rig.target);
    // Voice copies belong to their voices' graphs, not to the master.
    for (CModule* copy : proxyCopies)
        freeModuleRecord(copy);
    freeModuleRecord(targetCopy);
}

TEST(DirectParamProxy, AsleepItMakesTheTargetJump)
{
    ProxyRig rig;
    CModule* filter = create_vessor_filter("44100 1024 vf");
    ASSERT_NE(filter, nullptr);
    // The reference is taken once and read after each step, so it shows the filter's live design.
    const auto& sections = static_cast<VessorFilter*>(adaptedModule(filter))->lowpass;
    rig.send(DirectParamProxy::kParamValue, 2000.0f);
    ASSERT_TRUE(rig.bind(filter, VessorFilter::kMidFreq));
    // isRamping false here means the design landed at once.
    EXPECT_FALSE(sections.b0.isRamping()); // binding is a load: the design lands at once
    rig.fill(1, 1.0f);
    rig.run(64); // awake: the new design glides
    EXPECT_TRUE(sections.b0.isRamping());
    rig.fill(1, 2.0f);
    rig.module->processAsleep(rig.module, 64);
    EXPECT_FALSE(rig.proxy().awake);
    EXPECT_FALSE(sections.b0.isRamping());
    // 2000 + 2.0: the asleep block still reads the input and adds it to ParamValue.
    EXPECT_EQ(static_cast<VessorFilter*>(adaptedModule(filter))->midFreq.getValue(), 2002.0f);
    freeModuleTree(filter);
}

TEST(DirectParamProxy, BlocksAllocateNothing)
{
    ProxyRig rig;
    CModule* filter = create_vessor_filter("44100 1024 vf");
    rig.bind(filter, VessorFilter::kMidFreq);
    RealtimeWatch watch;
    for (int k = 0; k < 10; ++k) {
        // The input changes every block, so each block sends a new value to the filter while the
        // watch runs.
        rig.fill(1, static_cast<float>(100 * k));
        rig.run(512);
    }
    EXPECT_EQ(watch.counts().allocations, 0);
    EXPECT_EQ(watch.counts().locks, 0);
    freeModuleTree(filter);
}

} // namespace
} // namespace qel::test
