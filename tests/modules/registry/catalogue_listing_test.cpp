// The built-in catalogue as graph scripts see it: the listing of getTypes, and adding its types by id.
#include "modular/simple_synth.h"
#include "modules/registry/catalogue.h"
#include "product_common/lua_synth_graph.h"
#include "product_common/lua_synth_interface.h"
#include "product_common/lua_test_state.h"

#include <gtest/gtest.h>

#include <string>

namespace qel {
namespace {

using test::TestLuaState;

// Each category that g.getTypes() returns is an array of type entries plus a name field, and the
// script turns it into one line of the form "name: id id ...". The whole listing is compared as
// one string, so the order of the categories and the order of the types inside each category both
// count.
TEST(CatalogueListing, AScriptListsEveryTopLevelCategoryWithItsOwnTypes)
{
    // The synth is declared before the Lua state, so it is destroyed after it. The pointer that
    // pushGraphLibrary receives therefore stays valid for as long as L lives.
    LuaSynthInterface synth;
    TestLuaState L;
    // lua_setglobal pops the value that pushGraphLibrary left on top of the stack and binds it to
    // the global name g. Every script below reaches the library through that name.
    pushGraphLibrary(L, &synth);
    lua_setglobal(L, "g");
    // The extra types are listed by count here; their own test lists them.
    const std::string listing = L.eval("local out = {}\n"
                                       "for _, c in ipairs(g.getTypes()) do\n"
                                       "  local ids = {}\n"
                                       "  for _, t in ipairs(c) do ids[#ids + 1] = ' ' .. t.type end\n"
                                       "  if c.name == 'Lua Synth Custom Modules' then ids = {' ' .. #c .. ' types'} end\n"
                                       "  out[#out + 1] = c.name .. ':' .. table.concat(ids) .. '\\n'\n"
                                       "end\n"
                                       "return table.concat(out)");
    // "In/Out" prints no ids because its types sit in sub-categories, and the listing does not
    // descend into those. The second test confirms this with audio_in and inlet_1. The top-level
    // "MIDI" category is a separate category from the MIDI sub-category of "In/Out".
    const std::string expected =
        "Default: mover mult audio_send\n"
        "Generators: constant lfo sync_lfo jw_vco hv_stereo_lfo plectre noise_mallet mallet noise_damper"
        " vco tone_wheel vcs brass noise flute_resonator organ hv_mallet qel_mallet\n"
        "Resonators: tube tube4 spring_reverb multi_mode fork string beam marimba membrane plate"
        " bowed_multi_mode bowed_string bowed_beam bowed_marimba bowed_membrane bowed_plate hv_resonator"
        " hv_reso_col qel_resonator\n"
        "Filters: vlowpass2 vhighpass2 vlowpass4 jw_multimode_filter bandpass2 lowpass1 lowpass2"
        " sbandpass2 highpass1 vbandpass2 comb\n"
        "Envelopes: volume slider knob jw_amp lin_gain gain gain2 gain3 gain4 adsr jw_vadsr vadsr adar"
        " vadar rms pr portamento vca\n"
        "Effects: distortion eq_3band guitar_pickup dist_waveshaper tone_stack repeater reverb compressor"
        " qel_compressor qel_st_compressor qel_equalizer qel_big_eq qel_limiter panpot tremolo"
        " jw_voltage_vibrato wah auto_wah multi_effect guitar_amplifier guitar_cabinet delay static_delay"
        " micro_delay sync_delay sync_ping_pong_delay divider shifter pick_up eq_band magic_eq phaser"
        " flanger stereo_chorus jw_sync_chorus qel_flanger qel_chorus qel_stereo_chorus qel_stst_chorus"
        " gtr_amp hold holder inverter reverberator soundboard guitar_soundboard guitar_string"
        " electric_guitar_string\n"
        "In/Out:\n"
        "Logic: not and nand or nor xor less toggle\n"
        "Sequencers: sequencer_dg_s sequencer_dg sequencer_sg_s sequencer_sg sequencer_cv_s sequencer_cv"
        " sequencer\n"
        "Mixers: plus mix2 mix3 mix4 mix5 polymixer\n"
        "Routing: selector2 selector3 selector4 on_off on_off2 on_off3 on_off4\n"
        "MIDI: midi_input plekto_string_mapper plekto_midi_to_cv plekto_chord_detector plekto_strummer"
        " midi_merger plekto_keyswitch\n"
        "Lua Synth Custom Modules: 133 types\n";
    // On a mismatch, gtest prints both multi-line strings, which shows the category where the
    // listing diverges.
    EXPECT_EQ(listing, expected);
}

// The script indexes every listed type by its id. entry(id) then joins the name, the first 20
// characters of the help, the inputs, the outputs, the init and the parameters with '|'. tostring
// writes "nil" for an absent name or help, as audio_send shows, and an empty help stays empty, as
// mult shows.
TEST(CatalogueListing, TheEntriesOfSomeTypes)
{
    LuaSynthInterface synth;
    TestLuaState L;
    pushGraphLibrary(L, &synth);
    lua_setglobal(L, "g");
    // table.concat raises a Lua error on a nil argument, so entry only works if every listed type
    // carries inputs, outputs, init and parameters arrays, even when they are empty.
    L.run("types = {}\n"
          "for _, c in ipairs(g.getTypes()) do for _, t in ipairs(c) do types[t.type] = t end end\n"
          "function entry(id)\n"
          "  local t = types[id]\n"
          "  if not t then return 'unlisted' end\n"
          "  return table.concat({tostring(t.name), tostring(t.help and t.help:sub(1, 20)), table.concat(t.inputs, ','),\n"
          "    table.concat(t.outputs, ','), table.concat(t.init, ';'), table.concat(t.parameters, ';')}, '|')\n"
          "end");
    // Init items read "Name (min to max)" and parameter items read "index - name". Both keep their
    // listed order, so sync_lfo starts with index 2 rather than 1. vlowpass2's help field is its
    // first 20 characters, "{{\b VLowpass 2} \pa", which is why it stops mid-word.
    const struct {
        const char* id;
        const char* entry; // name|help's beginning|inputs|outputs|init|parameters
    } cases[] = {
        {"audio_send", "nil|nil||||1 - On/Off"},
        {"mult", "Mult||||Sampling Rate (0 to 0);Buffer Size (0 to 0)|"},
        {"plus", "||plus input #1,plus input #2|mix output|Sampling Rate (0 to 0);Buffer Size (0 to 0);Number Of "
                 "Inputs (0 to 0)|"},
        {"vlowpass2", "VLowpass 2|{{\\b VLowpass 2} \\pa|Input Signal,Cutoff Modulation Input #1,Cutoff Modulation Input #2|Output "
                      "Signal|Sampling Rate (0 to 0);Buffer Size (0 to 0);Cutoff Frequency (Hz) (1 to 20000);"
                      "Resonance (0.0010000000474975 to 50)|1 - Cutoff Frequency;2 - Resonance;3 - Mod #1;"
                      "4 - Mod #2;5 - Inverter"},
        {"constant", "Constant|{{\\b Constant} \\par ||Output Signal|Number of Const (0 to 0);Buffer Size (0 to 0);Ouput Value "
                     "(-100000 to 100000)|"},
        {"sync_lfo", "Sync Lfo|{{\\b Sync Lfo} \\par |Sync Input,Reset Input|Sync Output,Reset Output,Signal Output|Sampling Rate (0 "
                     "to 0);Buffer Size (0 to 0)|2 - Tempo Coarse;3 - Tempo Fine;8 - Tempo;1 - Clock Source;5 - Wave "
                     "Type;7 - Pulse Width;4 - Rate;6 - Polarity;9 - Reset"},
        {"hold", "Sample & Hold|{{\\b Sample and Hold|Input Trig Signal,Input Signal|Output Signal|Buffer Size (0 to 0)|1 - Hold"},
        {"jw_vco", "JW VCO|{{\\b Korvex VCO} \\pa|Gate Input,Frequency Modulation Input #1,Frequency Modulation Input #2,Pulse Width "
                   "Modulation Input|Output Signal #1,Output Signal #2|Sampling Rate (0 to 0);Buffer Size (0 to 0)|"},
        {"tremolo", "Tremolo|{{\\b Tremolo} \\par S|Audio Input Signal|Ouput Left Signal,Ouput Right Signal|Sampling Rate (0 to 0);"
                    "Buffer Size (0 to 0)|9 - Speed;2 - Depth;3 - Wave Type;65535 - On/Off;5 - Stereo;10 - Sync"},
        {"sequencer_cv", "Control Voltage|{{\\b Control Voltage|Sync Signal,Start / Stop signal,Reset Signal|Sync Signal,Start / "
                         "Stop Signal,Reset Signal,CV Signal|Sampling Rate (0 to 0);Buffer Size (0 to 0)|4 - Tempo "
                         "(coarse);5 - Tempo (fine);10 - Clock source;6 - Swing;1 - Play/Pause;2 - Stop;14 - Once"},
        // Types of the sub-categories of "In/Out" are not listed, though they can be added by id.
        {"audio_in", "unlisted"},
        {"polyvkey", "unlisted"},
        {"inlet_1", "unlisted"},
    };
    // L.eval returns the script's result as a string, and streaming c.id names the case that
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(L.eval(std::string("return entry('") + c.id + "')"), c.entry) << c.id;

    // The later registrations of the built-in audio ports among the extra types are skipped.
    EXPECT_EQ(L.eval("local n = 0\n"
                     "for _, c in ipairs(g.getTypes()) do for _, t in ipairs(c) do\n"
                     "  if t.type == 'stereo_audio_in' or t.type == 'stereo_audio_out' or t.type == 'qel_st_compressor'\n"
                     "  then n = n + 1 end\n"
                     "end end\n"
                     "return n"),
              "1");
    // Only one of the three ids is counted, which is qel_st_compressor in Effects. Looking
    // stereo_audio_in up by id still yields the built-in record, with its label and the "Inputs"
    // sub-category, so the first registration is the one kept.
    const CModuleType* stereoIn = synth.repository()->typeById("stereo_audio_in");
    ASSERT_NE(stereoIn, nullptr);
    EXPECT_STREQ(stereoIn->label(), "Stereo Audio In");
    // category() points at the sub-category itself, so its name is just "Inputs" and not a path
    // under "In/Out".
    EXPECT_STREQ(stereoIn->category()->name(), "Inputs");
}

// A script function that adds one module per row is registered with the synth, and initialize
// builds the graph. Each named module is then checked for the type name on its record and its port
// counts. Aliases such as slider, mix2 or and produce records named volume, plus or logical_and.
TEST(CatalogueListing, AGraphScriptAddsTheBuiltTypesByIdWithTheirDefaults)
{
    // name is the instance name given to g.add, type is the id passed to it, and inputs and
    // outputs are the port counts of the module record that the synth builds.
    const struct {
        const char* name;
        const char* type;
        const char* record; // the record's type name
        int inputs;
        int outputs;
    } built[] = {
        {"osc", "vco", "vco", 3, 1},
        {"jw", "jw_vco", "jw_vco", 4, 2},
        {"env", "adsr", "adsr", 1, 1},
        {"pan", "panpot", "panpot", 2, 2},
        {"sw", "on_off4", "on_off4", 4, 4},
        {"sh", "hold", "hold", 2, 1},
        {"glide", "portamento", "portamento", 3, 1},
        {"tube", "tube", "tube", 1, 1},
        {"tube4", "tube4", "tube4", 1, 1},
        {"vlp2", "vlowpass2", "vlowpass2", 3, 1},
        {"vhp2", "vhighpass2", "vhighpass2", 3, 1},
        {"vlp4", "vlowpass4", "vlowpass4", 3, 1},
        {"bp2", "bandpass2", "bandpass2", 1, 1},
        {"lp1", "lowpass1", "lowpass1", 1, 1},
        {"lp2", "lowpass2", "lowpass2", 1, 1},
        {"sbp2", "sbandpass2", "sbandpass2", 1, 1},
        {"hp1", "highpass1", "highpass1", 1, 1},
        {"vbp2", "vbandpass2", "vbandpass2", 3, 1},
        {"comb", "comb", "comb", 3, 1},
        {"vol", "volume", "volume", 1, 1},
        {"slider", "slider", "volume", 1, 1},
        {"knob", "knob", "knob", 1, 1},
        {"lin", "lin_gain", "lin_gain", 1, 1},
        {"g1", "gain", "gain", 1, 1},
        {"g2", "gain2", "gain2", 2, 2},
        {"g3", "gain3", "gain3", 3, 3},
        {"g4", "gain4", "gain4", 4, 4},
        {"vca", "vca", "vca", 2, 1},
        {"in1", "audio_in", "audio_in", 0, 1},
        {"in2", "stereo_audio_in", "stereo_audio_in", 0, 2},
        {"send", "audio_out", "audio_send", 1, 0},
        {"out2", "stereo_audio_out", "stereo_audio_out", 2, 0},
        {"sync", "master_sync_input", "transport_slave", 0, 3},
        {"rec", "master_recorder_trig", "start_stop_send", 3, 0},
        {"sum", "plus", "plus", 2, 1},
        {"m2", "mix2", "plus", 2, 1},
        {"m3", "mix3", "plus", 3, 1},
        {"m4", "mix4", "plus", 4, 1},
        {"m5", "mix5", "plus", 5, 1},
        {"poly", "polymixer", "plus", 2, 1},
        {"const", "constant", "constant", 0, 1},
        {"wheel", "tone_wheel", "tone_wheel", 2, 1},
        {"sine", "vcs", "vcs", 2, 1},
        {"white", "noise", "noise", 0, 1},
        {"ar", "adar", "adar", 1, 1},
        {"var", "vadar", "vadar", 3, 1},
        {"vib", "jw_voltage_vibrato", "jw_voltage_vibrato", 2, 1},
        {"pedal", "damper", "damper", 0, 1},
        {"mw", "mod_wheel", "mod_wheel", 0, 1},
        {"bc", "breath_ctrl", "breath_ctrl", 0, 1},
        {"pw", "pitch_wheel", "pitch_wheel", 0, 1},
        {"at", "after_touch", "after_touch", 0, 1},
        {"not", "not", "logical_not", 1, 1},
        {"and", "and", "logical_and", 2, 1},
        {"nand", "nand", "logical_nand", 2, 1},
        {"or", "or", "logical_or", 2, 1},
        {"nor", "nor", "logical_nor", 2, 1},
        {"xor", "xor", "logical_xor", 2, 1},
        {"less", "less", "logical_less", 2, 1},
        {"flip", "toggle", "toggle", 2, 1},
        {"sel2", "selector2", "selector2", 2, 1},
        {"sel3", "selector3", "selector3", 3, 1},
        {"sel4", "selector4", "selector4", 4, 1},
        {"midi", "midi_input", "midi_input", 0, 1},
        {"spring", "spring_reverb", "spring_reverb", 1, 1},
        {"micro", "micro_delay", "micro_delay", 1, 1},
        {"multi", "multi_effect", "multi_effect", 2, 2},
    };
    // Each g.add line ends in a newline. The optional waiting line has none, but the text appended
    // after it begins with a space, and Lua needs no separator between statements, so the script
    // still parses.
    std::string script = "function createLuaSynth(g)\n";
    for (const auto& b : built)
        script += std::string("  g.add('") + b.name + "', '" + b.type + "')\n";
    // A type whose module has not landed yet, whichever that is while the catalogue fills up.
    std::string waiting;
    // The loop picks the first catalogue row that has no factory and is not flagged as never
    // having one, which is a type still waiting for its module. If no such row exists, no line is
    // added, and the later lookup of "waiting" still finds nothing.
    for (const CatalogueGroup* group : catalogueGroups())
        for (const CatalogueType& row : group->types)
            if (waiting.empty() && !row.factory && !(row.flags & kCatalogueWithoutFactory))
                waiting = row.typeId;
    if (!waiting.empty())
        script += "  g.add('waiting', '" + waiting + "')";
    // inlet_2 is registered, but inlets have no factory, so adding it must create no module.
    script += " g.add('slot', 'inlet_2')\nend";

    LuaSynthInterface synth;
    TestLuaState L;
    // Running the script only defines the global createLuaSynth. Nothing is built until the synth
    // calls that function.
    L.run(script);
    // The function is pushed on top of the stack just before the request, which receives the raw
    // state from L.get(). The request must return 0 for the test to go on.
    lua_getglobal(L, "createLuaSynth");
    ASSERT_EQ(synth.doSpecialRequest(LuaSynthInterface::kRequestRegisterGraphFunction, L.get(), nullptr), 0);
    // The stack is emptied after the request so that nothing pushed here stays behind.
    lua_settop(L, 0);
    // The modules are looked up only after initialize at 48000 Hz succeeds, so a failure stops the
    // test before any lookup.
    ASSERT_TRUE(synth.initialize(48000.0f));
    for (const auto& b : built) {
        // A module is found by the instance name that was given to g.add. A null result means that
        // line added nothing.
        const CModule* record = synth.synth()->moduleByName(b.name);
        ASSERT_NE(record, nullptr) << b.name;
        EXPECT_STREQ(record->typeName, b.record) << b.name;
        EXPECT_EQ(record->inputCount, b.inputs) << b.name;
        EXPECT_EQ(record->outputCount, b.outputs) << b.name;
    }
    // A type whose module has not landed, and one that never has a module, add nothing.
    EXPECT_EQ(synth.synth()->moduleByName("waiting"), nullptr);
    // Adding a type that never has a module leaves no module under that name.
    EXPECT_EQ(synth.synth()->moduleByName("slot"), nullptr);
}

} // namespace
} // namespace qel
