// SimpleSynth: graphs built by name, construction lines, ids, voice copies and connections.
#include "modular/diagnostic.h"
#include "modular/module_registry.h"
#include "modular/simple_synth.h"
#include "modular/type_repository.h"
#include "test_modules.h"
#include "test_synth.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

using test::constructionLines;
using test::TestGain;

class ScriptedSynth : public SimpleSynth {
public:
    using Script = std::function<bool(ScriptedSynth&)>;
    // Registers the test factories under a "Tests" category. "test_unbuilt" gets no factory, so
    // the no-factory path can be reached. The repository is a member, so it lives as long as the
    // synth.
    ScriptedSynth(const char* name, Script script) : SimpleSynth(name), script_(std::move(script))
    {
        CCategory* category = types_.category("Tests");
        category->newType("test_gain")->setFactory(test::create_test_gain);
        category->newType("test_source")->setFactory(test::create_test_source);
        category->newType("test_mixer")->setFactory(test::create_test_mixer);
        category->newType("test_node")->setFactory(test::create_test_node);
        category->newType("test_unbuilt");
        setTypeRepository(&types_);
    }
    bool createGraph() override { return script_(*this); }
    // createGraph runs the script during init, so a false script return or a failed build makes
    // start return false.
    bool start(int rate = 48000, QelGuiQueueWriter* writer = nullptr)
    {
        return init(nullptr, nullptr, writer, nullptr, rate, nullptr, nullptr, 0, 1);
    }

private:
    Script script_;
    CTypeRepository types_;
};

TestGain* gainOf(CModule* record) { return static_cast<TestGain*>(adaptedModule(record)); }

TEST(SimpleSynth, BuildsAPolyphonicGraphByName)
{
    // constructionLines is shared across tests, so it is emptied before building.
    constructionLines().clear();
    ScriptedSynth synth("ls", [](ScriptedSynth& s) {
        s.setPolyphony(4);
        s.addPolyModuleOfType("test_source", "osc", true, "0.5 2");
        s.addPolyModuleOfType("test_gain", "env", true, "1");
        EXPECT_STREQ(s.lastAdded()->instanceName, "env");
        s.addModuleOfType("test_mixer", "mix", true, nullptr);
        // A null name puts "anonymous" in the construction line, but moduleByName won't find the
        // record by that name.
        s.addModuleOfType("test_node", nullptr, true, nullptr);
        // Passing false leaves this record load-protected, as checked for id 610 below.
        s.addModuleOfType("test_node", "split", false, nullptr);
        s.addPolyModuleOfType("test_gain", "vca", true, "1");
        EXPECT_EQ(s.connectByName("osc", 1, "env", 1, false), 1);
        // With stride 2, voice v of env feeds mix input 2v, so voice 3 lands on input index 6.
        EXPECT_EQ(s.connectPolyToMono("env", 1, "mix", 1, 2), 1);
        EXPECT_EQ(s.connectMonoToPoly("split", 1, 1, "vca", 1), -1); // split has 3 outputs, vca 4 voices
        EXPECT_EQ(s.connectByName("ghost", 1, "mix", 2, false), -1);
        return true;
    });
    ASSERT_TRUE(synth.start());
    // Each line is the rate, 1024, the argument text when one was given, then the instance name. A
    // poly type yields one line per voice, master first.
    EXPECT_EQ(constructionLines(), (std::vector<std::string>{
                                       "48000 1024 0.5 2 osc", "48000 1024 0.5 2 osc_2", "48000 1024 0.5 2 osc_3",
                                       "48000 1024 0.5 2 osc_4", "48000 1024 1 env", "48000 1024 1 env_2",
                                       "48000 1024 1 env_3", "48000 1024 1 env_4", "48000 1024 mix",
                                       "48000 1024 anonymous", "48000 1024 split", "48000 1024 1 vca",
                                       "48000 1024 1 vca_2", "48000 1024 1 vca_3", "48000 1024 1 vca_4",
                                   }));
    EXPECT_EQ(synth.root()->id, 1);
    EXPECT_STREQ(synth.root()->typeName, "main_synth");
    EXPECT_STREQ(synth.root()->instanceName, "ls");
    struct Expected {
        const char* name;
        int id;
        int saved;
    };
    // Ids start at 600 and run in add order, one per voice: osc 600-603, env 604-607, mix 608, the
    // anonymous node 609, split 610 and vca 611-614. Masters have saved 1 and copies 0.
    const Expected expected[] = {{"osc", 600, 1},   {"osc_2", 601, 0}, {"osc_4", 603, 0}, {"env", 604, 1},
                                 {"env_3", 606, 0}, {"mix", 608, 1},   {"split", 610, 1}, {"vca_4", 614, 0}};
    for (const Expected& e : expected) {
        CModule* record = synth.moduleByName(e.name);
        ASSERT_NE(record, nullptr) << e.name;
        EXPECT_EQ(record->id, e.id) << e.name;
        EXPECT_EQ(record->saved, e.saved) << e.name;
        EXPECT_EQ(synth.moduleById(e.id), record);
    }
    EXPECT_EQ(synth.moduleByName("anonymous"), nullptr);
    EXPECT_STREQ(synth.moduleById(609)->instanceName, "anonymous");
    EXPECT_EQ(synth.moduleById(610)->loadProtected, 1);
    EXPECT_EQ(moduleVoiceCount(synth.moduleByName("env")), 4);
    EXPECT_EQ(moduleVoice(synth.moduleByName("env"), 2), synth.moduleByName("env_3"));

    // Voice by voice, then poly to mono with a stride of 2.
    for (int v = 0; v < 4; ++v) {
        CModule* env = moduleVoice(synth.moduleByName("env"), v);
        EXPECT_EQ(env->inputs[0]->wire->port->owner, moduleVoice(synth.moduleByName("osc"), v));
        EXPECT_EQ(synth.moduleByName("mix")->inputs[2 * v]->wire->port->owner, env);
    }
    // Every record is told once that the graph is complete.
    for (int v = 0; v < 4; ++v)
        EXPECT_EQ(gainOf(moduleVoice(synth.moduleByName("env"), v))->notes, (std::vector<std::string>{"synth_created"}));
}

TEST(SimpleSynth, ProcessesTheBuiltGraph)
{
    ScriptedSynth synth(nullptr, [](ScriptedSynth& s) {
        s.setPolyphony(2);
        CModule* osc = s.addPolyModuleOfType("test_source", "osc", true, nullptr);
        for (int v = 0; v < 2; ++v)
            *static_cast<float*>(moduleData(moduleVoice(osc, v))) = 1.0f + v;
        s.addPolyModuleOfType("test_gain", "amp", true, "0.5");
        s.addModuleOfType("test_mixer", "mix", true, nullptr);
        s.connectByName("osc", 1, "amp", 1, false);
        s.connectPolyToMono("amp", 1, "mix", 1, 1);
        return true;
    });
    ASSERT_TRUE(synth.start());
    EXPECT_STREQ(synth.root()->instanceName, "MainSynth");
    float* outputs[1] = {nullptr};
    synth.processDefault(nullptr, outputs, 100, nullptr);
    // Each voice is halved and then summed: 0.5 + 1.0 = 1.5.
    EXPECT_FLOAT_EQ(getOutputSamples(synth.moduleByName("mix"), 1)[99], 1.5f);

    // Messages to voice 1 reach every voice; state text holds the part once and fills every voice.
    synth.setParameterValue(synth.moduleByName("amp")->id, 1, 2.0f);
    synth.processDefault(nullptr, outputs, 10, nullptr);
    // With gain 2 on both voices the sum is 2 + 4 = 6.
    EXPECT_FLOAT_EQ(getOutputSamples(synth.moduleByName("mix"), 1)[0], 6.0f);
    std::ostringstream out;
    synth.saveState(1, out);
    // Only masters appear in the saved text. Copies aren't written, and loading fills them from
    // their master's section, as amp_2 shows below.
    EXPECT_EQ(out.str(), "main_synth MainSynth version 1\n{\n  test_source osc version 1\n  {\n  }\n"
                         "  test_gain amp version 1\n  {\n     gain 2\n  }\n"
                         "  test_mixer mix version 1\n  {\n  }\n}\n");
    synth.setParameterValue(synth.moduleByName("amp")->id, 1, 0.0f);
    std::istringstream in(out.str());
    EXPECT_EQ(synth.loadState(1, in, true), 0);
    EXPECT_FLOAT_EQ(gainOf(synth.moduleByName("amp_2"))->gain.getValue(), 2.0f);
    EXPECT_EQ(gainOf(synth.moduleByName("amp_2"))->loads, 2); // republish at build, then this load
}

TEST(SimpleSynth, ARateChangeRebuildsTheGraphAndItsStateComesBack)
{
    constructionLines().clear();
    ScriptedSynth synth("ls", [](ScriptedSynth& s) {
        s.setPolyphony(2);
        s.addPolyModuleOfType("test_gain", "amp", true, "0.5");
        return true;
    });
    ASSERT_TRUE(synth.start(44100));
    // Id 600 is amp, the first record added.
    synth.setParameterValue(600, 1, 0.8f);
    std::ostringstream saved;
    synth.saveState(1, saved);
    // Teardown drops the registry, and the next start runs the script again at the new rate.
    synth.teardown();
    EXPECT_EQ(synth.registry(), nullptr);
    ASSERT_TRUE(synth.start(96000));
    EXPECT_EQ(constructionLines().back(), "96000 1024 0.5 amp_2");
    // Ids are handed out again in the same order, so the rebuilt amp gets 600 again.
    EXPECT_EQ(synth.moduleByName("amp")->id, 600);
    EXPECT_EQ(adaptedModule(synth.moduleByName("amp"))->sampleRate(), 96000);
    std::istringstream in(saved.str());
    synth.loadState(1, in, true);
    EXPECT_FLOAT_EQ(gainOf(synth.moduleByName("amp_2"))->gain.getValue(), 0.8f);
}

TEST(SimpleSynth, ConnectionHelpersChooseVoiceByVoiceOrMono)
{
    ScriptedSynth synth("s", [](ScriptedSynth& s) {
        s.setPolyphony(3);
        s.addPolyModuleOfType("test_node", "a", true, nullptr);
        s.addPolyModuleOfType("test_node", "b", true, nullptr);
        s.addModuleOfType("test_node", "m", true, nullptr);
        // true limits the connection to voice 1, which is why b_2's first input stays unconnected.
        EXPECT_EQ(s.connectByName("a", 1, "b", 1, true), 1); // voice 1 only
        EXPECT_EQ(s.connectByName("a", 2, "b", 2, false), 1);
        // connectToLast targets the most recently added record, m.
        EXPECT_EQ(s.connectToLast("a", 3, 1), 1); // m has one voice
        s.setPolyphony(2);
        s.addPolyModuleOfType("test_node", "c", true, nullptr);
        // Mono to poly with stride 2 makes c's voice v read m output 1 + 2v, so c_2's second input
        // reads m's third output.
        EXPECT_EQ(s.connectMonoToPoly("m", 1, 2, "c", 2), 1);
        // a has three voices and c has two, so the voice-by-voice connection is refused with -1.
        EXPECT_EQ(s.connectByName("a", 3, "c", 1, false), -1);
        EXPECT_STREQ(engineDiagnostic(), "Module connection failed: polyphony of source differs from destination.\n");
        return true;
    });
    ASSERT_TRUE(synth.start());
    CModule* b2 = synth.moduleByName("b_2");
    EXPECT_FALSE(isInputConnected(b2, 1));
    EXPECT_TRUE(isInputConnected(b2, 2));
    EXPECT_TRUE(isInputConnected(synth.moduleByName("m"), 1));
    EXPECT_EQ(synth.moduleByName("c")->inputs[1]->wire->port, synth.moduleByName("m")->outputs[0]);
    EXPECT_EQ(synth.moduleByName("c_2")->inputs[1]->wire->port, synth.moduleByName("m")->outputs[2]);
}

// Counts every attachService call made on the voices of "many".
int serviceCalls = 0;
int countService(CModule*, int, ...)
{
    ++serviceCalls;
    return 1;
}

TEST(SimpleSynth, ServicesReachTheRecordAndAtMost256Copies)
{
    ScriptedSynth synth("s", [](ScriptedSynth& s) {
        // 301 voices means the master plus 300 copies.
        s.setPolyphony(301);
        CModule* first = s.addPolyModuleOfType("test_node", "many", true, nullptr);
        for (int v = 0; v < 301; ++v)
            moduleVoice(first, v)->attachService = countService;
        serviceCalls = 0;
        int payload = 0;
        // The call reaches the master plus 256 copies, 257 calls in all, and leaves the other 44
        // copies untouched.
        s.attachServiceToModule(nullptr, 19, &payload);
        EXPECT_EQ(serviceCalls, 257);
        // setModuleProcessable isn't limited that way: even voice 300, the last copy, is made
        // inactive.
        s.setModuleProcessable(first, false);
        EXPECT_EQ(moduleVoice(first, 300)->active, 0);
        return true;
    });
    ASSERT_TRUE(synth.start());
}

TEST(SimpleSynth, AGraphPastTheLastSlotFailsItsBuild)
{
    // Ids start at 600 and there are 4096 slots, so 3496 records use ids 600 through 4095. The
    // 3497th would need id 4096, so its build fails.
    for (int records : {3496, 3497}) {
        ScriptedSynth synth("s", [records](ScriptedSynth& s) {
            for (int i = 0; i < records; ++i)
                s.addModuleOfType("test_node", nullptr, true, nullptr);
            return true;
        });
        clearEngineDiagnostic();
        const bool built = synth.start();
        EXPECT_EQ(built, records == 3496);
        if (built) {
            EXPECT_NE(synth.moduleById(4095), nullptr);
        } else {
            EXPECT_STREQ(engineDiagnostic(), "can't add module anonymous: module id 4096 is past the last of 4096 slots\n");
            EXPECT_EQ(synth.registry(), nullptr);
        }
    }
}

TEST(SimpleSynth, ARecordTheCallerMadeIsFiledAsAFactorysWouldBe)
{
    test::RecordingWriter writer;
    CModule* made = nullptr;
    ScriptedSynth synth("s", [&made](ScriptedSynth& s) {
        s.addModuleOfType("test_node", "first", true, nullptr);
        // This record is made outside the synth's factories and handed in below.
        made = test::create_test_gain("48000 1024 2 made");
        // It is filed under the given name with the next id, 601. false makes it load-protected,
        // and like a factory-made record it gets the host writer, saved 1 and the root as parent.
        EXPECT_EQ(s.addModuleRecord("made", made, false), made);
        // A null record is returned as null and takes no id, so "last" still gets 602.
        EXPECT_EQ(s.addModuleRecord("nothing", nullptr, true), nullptr);
        s.addModuleOfType("test_node", "last", true, nullptr);
        return true;
    });
    ASSERT_TRUE(synth.start(48000, &writer));
    EXPECT_EQ(synth.moduleByName("made"), made);
    EXPECT_EQ(made->id, 601);
    EXPECT_EQ(synth.moduleById(601), made);
    EXPECT_EQ(synth.moduleByName("last")->id, 602);
    EXPECT_EQ(made->hostWriter, &writer);
    EXPECT_EQ(made->saved, 1);
    EXPECT_EQ(made->loadProtected, 1);
    EXPECT_EQ(made->parent, synth.root());
    // It runs and hears of the finished graph like the others.
    EXPECT_EQ(gainOf(made)->notes, (std::vector<std::string>{"synth_created"}));

    // Past the last slot the record can't be addressed: it is freed and the build fails.
    test::moduleLog().clear();
    ScriptedSynth full("s", [](ScriptedSynth& s) {
        for (int i = 0; i < 3496; ++i)
            s.addModuleOfType("test_node", nullptr, true, nullptr);
        // 3496 nodes fill ids 600 through 4095, leaving no slot for this record.
        EXPECT_EQ(s.addModuleRecord("late", test::create_test_gain("48000 1024 1 late"), true), nullptr);
        return true;
    });
    EXPECT_FALSE(full.start());
    EXPECT_EQ(test::moduleLog(), (std::vector<std::string>{"release", "destructor"}));
}

TEST(SimpleSynth, UnknownTypesAndFailingScripts)
{
    ScriptedSynth unknown("s", [](ScriptedSynth& s) {
        // A failed add returns null and leaves a diagnostic but doesn't fail the build, as the
        // true start below shows.
        EXPECT_EQ(s.addModuleOfType("no_such_type", "x", true, nullptr), nullptr);
        EXPECT_STREQ(engineDiagnostic(), "can't add module x: no module type no_such_type\n");
        EXPECT_EQ(s.addModuleOfType("test_unbuilt", "y", true, nullptr), nullptr);
        EXPECT_STREQ(engineDiagnostic(), "can't add module y: module type test_unbuilt has no factory\n");
        EXPECT_EQ(s.addModuleOfType("test_gain", "bad", true, nullptr), nullptr); // its value is missing
        EXPECT_EQ(s.moduleByName("bad"), nullptr);
        return true;
    });
    EXPECT_TRUE(unknown.start());
    ScriptedSynth failing("s", [](ScriptedSynth& s) {
        s.addModuleOfType("test_node", "a", true, nullptr);
        // A false return from the script fails start even though the add succeeded.
        return false;
    });
    EXPECT_FALSE(failing.start());
}

} // namespace
} // namespace qel
