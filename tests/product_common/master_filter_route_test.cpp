// A graph script links slave multimode filters to their masters by name: each voice copy of a
// slave follows the master of the same voice, and a master of a foreign type is refused.
#include "lua_test_state.h"
#include "modular/adapters.h"
#include "modular/simple_synth.h"
#include "modular/type_repository.h"
#include "modules/filters/jw_multimode_filter.h"
#include "modules/filters/kx3_multimode_filter.h"
#include "modules/registry/module_types.h"
#include "product_common/product_module_types.h"
#include "product_common/lua_synth_interface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::test {
namespace {

// Bundles a filled type repository, a Lua state and a synth interface. `types` is declared first
// because `synth` is built with its address.
struct FilterGraph {
    CTypeRepository types;
    TestLuaState L;
    LuaSynthInterface synth{&types};

    FilterGraph() { fillProductTypeRepository(types); }

    // The script body becomes a global createLuaSynth(g). The function is pushed and handed to the
    // interface, which must answer 0. The stack is then cleared before initialize builds the graph
    // at 48000 Hz.
    void build(const std::string& body)
    {
        L.run("function createLuaSynth(g) " + body + "\nend");
        lua_getglobal(L, "createLuaSynth");
        ASSERT_EQ(synth.doSpecialRequest(LuaSynthInterface::kRequestRegisterGraphFunction, L.get(), nullptr), 0);
        lua_settop(L, 0);
        ASSERT_TRUE(synth.initialize(48000.0f));
    }

    // The record and its voice copies, in voice order.
    std::vector<CModule*> voices(const char* name) const
    {
        // The named record is voice 0 and its voiceCopies list gives the rest in order. An unknown
        // name gives an empty vector.
        std::vector<CModule*> records{synth.synth()->moduleByName(name)};
        if (!records[0])
            return {};
        for (ModuleLink* l = records[0]->voiceCopies; l; l = l->next)
            records.push_back(l->record);
        return records;
    }
};

// Gives null when the adapted module is not a KX3MultimodeFilter.
KX3MultimodeFilter* kx3(CModule* record) { return dynamic_cast<KX3MultimodeFilter*>(adaptedModule(record)); }

TEST(MasterFilterRoute, SlavesFollowTheMasterOfTheirOwnVoice)
{
    FilterGraph f;
    // Three voices of a master and a slave for each filter type. Each slave names a master of its
    // own type.
    f.build("g.setPolyphony(3)\n"
            "g.addPoly('kmaster', 'kx3_multimode_filter')\n"
            "g.addPoly('kslave', 'kx3_multimode_filter')\n"
            "g.addPoly('jmaster', 'jw_multimode_filter')\n"
            "g.addPoly('jslave', 'jw_multimode_filter')\n"
            "results = {g.setCapability('kslave', 'master_filter', 'kmaster'),\n"
            "           g.setCapability('jslave', 'master_filter', 'jmaster')}\n");
    EXPECT_EQ(f.L.eval("return tostring(results[1]) .. ' ' .. tostring(results[2])"), "true true");

    // Master and slave lists are compared index by index, so voice v of a slave is paired with
    // voice v of its master.
    const std::vector<CModule*> kMasters = f.voices("kmaster"), kSlaves = f.voices("kslave");
    const std::vector<CModule*> jMasters = f.voices("jmaster"), jSlaves = f.voices("jslave");
    ASSERT_EQ(kSlaves.size(), 3u);
    ASSERT_EQ(jSlaves.size(), 3u);
    for (size_t v = 0; v < 3; ++v) {
        ASSERT_NE(kx3(kSlaves[v]), nullptr);
        EXPECT_EQ(kx3(kSlaves[v])->master, kx3(kMasters[v])) << "voice " << v;
        EXPECT_EQ(jwMultimodeFilterData(jSlaves[v])->masterHistory, jwMultimodeFilterData(jMasters[v])) << "voice " << v;
        // A master that was never given one keeps a null master of its own.
        EXPECT_EQ(kx3(kMasters[v])->master, nullptr);
    }
}

TEST(MasterFilterRoute, AMasterOfAnotherTypeLeavesTheSlaveUnlinked)
{
    FilterGraph f;
    // Each slave names a filter of the other type as its master.
    f.build("g.add('kslave', 'kx3_multimode_filter')\n"
            "g.add('jslave', 'jw_multimode_filter')\n"
            "results = {g.setCapability('kslave', 'master_filter', 'jslave'),\n"
            "           g.setCapability('jslave', 'master_filter', 'kslave')}\n");
    // The script hears that the master exists; the slaves themselves refuse it.
    EXPECT_EQ(f.L.eval("return tostring(results[1]) .. ' ' .. tostring(results[2])"), "true true");
    // Even though setCapability returned true, both slaves keep null master links.
    EXPECT_EQ(kx3(f.voices("kslave")[0])->master, nullptr);
    EXPECT_EQ(jwMultimodeFilterData(f.voices("jslave")[0])->masterHistory, nullptr);
}

} // namespace
} // namespace qel::test
