// A graph script binds a "direct_param_proxy" to another module's parameter with setCapability.
#include "graph_fixture.h"

#include "modular/adapters.h"
#include "modular/module.h"
#include "modules/instruments/direct_param_proxy.h"
#include "modules/instruments/vessor_gain.h"
#include "modules/registry/module_types.h"
#include "product_common/product_module_types.h"

#include <gtest/gtest.h>

namespace qel::test {
namespace {

// Adds the product module types to GraphFixture's test types, so 'direct_param_proxy' and
// 'vessor_gain' resolve during build().
struct ProxyGraphFixture : GraphFixture {
    ProxyGraphFixture() { fillProductTypeRepository(types); }
};

TEST(DirectParamProxyGraph, SetCapabilityBindsTheProxyToANamedParameter)
{
    ProxyGraphFixture f;
    f.build("g.add('proxy', 'direct_param_proxy')\n"
            "g.add('amp', 'vessor_gain')\n"
            "bound = g.setCapability('proxy', 'module_proxy_declaration', 'amp', 'gain')\n");
    EXPECT_EQ(f.L.eval("return tostring(bound)"), "true");
    CModule* proxy = f.module("proxy");
    CModule* amp = f.module("amp");
    ASSERT_NE(proxy, nullptr);
    ASSERT_NE(amp, nullptr);
    // adaptedModule gives the native object behind each record; the casts hold only because the
    // graph added these exact types.
    auto& p = *static_cast<DirectParamProxy*>(adaptedModule(proxy));
    auto& gain = static_cast<VessorGain*>(adaptedModule(amp))->gain;
    EXPECT_EQ(p.targetModule, amp);
    // 1 is the id the binding resolved for the name 'gain'.
    EXPECT_EQ(p.targetParameterId, 1);
    // Binding sent ParamValue (0): the gain heads for 0.
    EXPECT_EQ(gain.getDisplayValue(), 0.0f);
    // A value message sent to the proxy is forwarded to its bound target, so the gain then shows
    // 0.25.
    ParameterMessage m;
    m.kind = kMessageValue;
    m.parameterId = DirectParamProxy::kParamValue;
    m.value.f = 0.25f;
    deliverModuleMessage(proxy, &m);
    EXPECT_EQ(gain.getDisplayValue(), 0.25f);
}

} // namespace
} // namespace qel::test
