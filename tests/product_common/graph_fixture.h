// A Lua synth interface over the test module types, built from the body of a graph creation
// function given as script text.
#pragma once

#include "graph_test_modules.h"
#include "lua_test_state.h"
#include "modular/simple_synth.h"
#include "product_common/lua_synth_interface.h"

#include <gtest/gtest.h>

#include <string>

namespace qel::test {

// Types with construction values after the sample rate and the buffer size: an integer 3, a
// float 0.5 and one of a kind the graph does not know; and a type with the first two only.
inline void registerConstructionTypes(CTypeRepository& repository)
{
    CCategory* category = repository.category("Tests");
    CModuleType* defaults = category->newType("test_defaults");
    defaults->setFactory(create_test_node);
    defaults->addFloatParameter("Sampling Rate", 44100.0f, 1.0f, 192000.0f, 0);
    defaults->addIntParameter("Buffer Size", 1024, 1, 8192, 0);
    defaults->addIntParameter("Voices", 3, 1, 16, 0);
    defaults->addFloatParameter("Level", 0.5f, 0.0f, 1.0f, 0);
    defaults->addFloatParameter("Odd", 9.0f, 0.0f, 10.0f, 0);
    defaults->parameterAt(4)->setKind(2);
    CModuleType* bare = category->newType("test_bare");
    bare->setFactory(create_test_node);
    bare->addFloatParameter("Sampling Rate", 44100.0f, 1.0f, 192000.0f, 0);
    bare->addIntParameter("Buffer Size", 1024, 1, 8192, 0);
    category->newType("test_source")->setFactory(create_test_source);
    category->newType("test_mixer")->setFactory(create_test_mixer);
    category->newType("test_node")->setFactory(create_test_node);
}

struct GraphFixture {
    CTypeRepository types;
    TestLuaState L;
    LuaSynthInterface synth{&types};

    GraphFixture()
    {
        registerProbeTypes(types);
        registerConstructionTypes(types);
    }

    // Registers "function createLuaSynth(g) <body> end" and builds the graph at rate.
    void build(const std::string& body, float rate = 48000.0f)
    {
        L.run("function createLuaSynth(g) " + body + "\nend");
        lua_getglobal(L, "createLuaSynth");
        ASSERT_EQ(synth.doSpecialRequest(LuaSynthInterface::kRequestRegisterGraphFunction, L.get(), nullptr), 0);
        lua_settop(L, 0);
        ASSERT_TRUE(synth.initialize(rate));
    }

    CModule* module(const char* name) const { return synth.synth()->moduleByName(name); }
};

} // namespace qel::test
