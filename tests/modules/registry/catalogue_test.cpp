// The built-in catalogue: every type with its ports, construction parameters, messages and flags,
// the counts per category, the help texts, the first-registration rule, and which types can be built.
#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/registry/catalogue.h"
#include "modules/registry/module_types.h"
#include "platform/c_locale.h"
#include "product_common/lua_synth_graph.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qel {
namespace {

// A null text prints as none and an empty one prints as "", so the fixture can tell the two apart.
std::string quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : "none"; }

// Only the heading of a help text is kept, so the fixture does not hold the bodies, which
// HelpTextsAsTheyStand checks instead. For "{{\b Noise} \par ...", the opening is 5 characters and
// the first '}' sits at index 10, so substr(5, 5) gives "Noise".
std::string helpSummary(const char* help)
{
    if (!help)
        return "help none";
    const std::string text = help;
    if (text.empty())
        return "help empty";
    const std::string opening = "{{\\b ";
    // close is the first '}' anywhere in the text. A text that starts with the opening but has no
    // '}' falls through and is printed in full.
    const std::size_t close = text.find('}');
    if (text.rfind(opening, 0) == 0 && close != std::string::npos)
        return "help heading \"" + text.substr(opening.size(), close - opening.size()) + "\"";
    return "help text \"" + text + "\"";
}

// One type as the fixture describes it, a line per fact.
std::vector<std::string> describe(const QELModuleTypeUse& type)
{
    // The lines follow a fixed order: type, label, title, help, inputs, outputs, parameters,
    // messages, flags and factory. The fixture must use the same order because blocks are compared
    // line by line.
    std::vector<std::string> lines{"type " + quoted(type.id()), "label " + quoted(type.label()),
                                   "title " + quoted(type.title()), helpSummary(type.help())};
    // The counts are int32_t and the accessors take uint32_t indices, so a count of zero or below
    // writes no lines.
    for (int32_t i = 0; i < type.inputCount(); ++i)
        lines.push_back("input " + quoted(type.inputName(static_cast<uint32_t>(i))));
    for (int32_t i = 0; i < type.outputCount(); ++i)
        lines.push_back("output " + quoted(type.outputName(static_cast<uint32_t>(i))));
    for (int32_t i = 0; i < type.parameterCount(); ++i) {
        const QELParameter* p = type.parameterAt(static_cast<uint32_t>(i));
        // Kind 0 is written as int and every other kind as float. %g keeps six significant digits,
        // so a float minimum stored as 0.0010000000474975 prints as 0.001.
        if (p->kind() == 0)
            lines.push_back(cFormat("parameter int %s %d (%d to %d) flag %d", quoted(p->name()).c_str(), p->intDefault(),
                                    p->intMin(), p->intMax(), p->flag()));
        else
            lines.push_back(cFormat("parameter float %s %g (%g to %g) flag %d", quoted(p->name()).c_str(),
                                    static_cast<double>(p->floatDefault()), static_cast<double>(p->floatMin()),
                                    static_cast<double>(p->floatMax()), p->flag()));
    }
    for (int32_t i = 0; i < type.messageCount(); ++i) {
        const QELMessage* m = type.messageAt(static_cast<uint32_t>(i));
        lines.push_back(cFormat("message %d %s help %s", m->id(), quoted(m->name()).c_str(), quoted(m->help()).c_str()));
    }
    // Only set flags produce a line, and they appear in this fixed order. The three spare flags
    // collapse into a single "spare" line.
    const std::pair<bool, const char*> flags[] = {
        {type.isOutlet(), "outlet"},          {type.isInlet(), "inlet"},
        {type.isPolyKeyboard(), "keyboard"},  {type.isPolymixer(), "polyMixer"},
        {type.isAudioOutput(), "audioOutput"}, {type.isAudioInput(), "audioInput"},
        {type.isTenthFlag(), "flag10"},       {type.isSpare1() || type.isSpare2() || type.isSpare3(), "spare"},
    };
    for (const auto& [set, name] : flags)
        if (set)
            lines.push_back(std::string("flag ") + name);
    // The line records only whether a factory exists, not which one.
    lines.push_back(std::string("factory ") + (type.factory() ? "yes" : "none"));
    return lines;
}

// Found and expected blocks are first matched by heading and only then compared line by line.
struct Block {
    std::string heading; // the category line and the type line
    std::vector<std::string> lines;
};

// The fixture, one block per type. A message line there without a help leaves the help open.
std::vector<Block> readFixture()
{
    std::ifstream in(KORVEX_TEST_DIR + "/built_in_catalogue.txt");
    // EXPECT rather than ASSERT lets the test go on with no blocks, so the heading comparison then
    // reports what is missing.
    EXPECT_TRUE(in) << "built_in_catalogue.txt is missing";
    std::vector<Block> blocks;
    std::string category;
    std::string line;
    // Blank lines are skipped. A "category " line only sets the current category. A "type " line
    // opens a block whose heading joins the category line and the type line, for example category
    // "In/Out" / "Inputs" type "audio_in", and it becomes that block's first line, just as it is
    // the first line of describe.
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if (line.rfind("category ", 0) == 0) {
            category = line;
        } else if (line.rfind("type ", 0) == 0) {
            blocks.push_back({category + " " + line, {line}});
        } else {
            // Any other line that comes before the first type line is reported and dropped.
            EXPECT_FALSE(blocks.empty()) << line;
            if (!blocks.empty())
                blocks.back().lines.push_back(line);
        }
    }
    return blocks;
}

// The walk is depth first: a category's own types come before its sub-categories, so the order of
// the blocks follows the listing order. Paths grow with " / ", for example "In/Out" / "Inlets".
void walk(const CTypeRepository& repository, const QELCategoryUse& category, const std::string& path,
          std::vector<Block>& blocks)
{
    for (uint32_t i = 0; i < category.typeCount(); ++i) {
        const QELModuleTypeUse* type = category.typeAt(i);
        // Every type of every sub-category is found by its id, and knows where it is listed.
        EXPECT_EQ(repository.typeById(type->id()), type) << type->id();
        EXPECT_EQ(type->category(), &category) << type->id();
        blocks.push_back({"category " + path + " type " + quoted(type->id()), describe(*type)});
    }
    for (uint32_t i = 0; i < category.subCategoryCount(); ++i) {
        const QELCategoryUse* sub = category.subCategoryAt(i);
        walk(repository, *sub, path + " / " + quoted(sub->name()), blocks);
    }
}

// All types are registered, and each top-level category is walked in repository order. The
// headings are compared as a whole first, and ASSERT stops the test there if the fixture and the
// repository differ in which types exist or in their order.
TEST(Catalogue, EveryTypeHasThePortsParametersMessagesAndFlagsOfTheFixture)
{
    CTypeRepository repository;
    registerModuleTypes(repository);
    std::vector<Block> found;
    for (uint32_t i = 0; i < repository.categoryCount(); ++i)
        walk(repository, *repository.categoryAt(i), quoted(repository.categoryAt(i)->name()), found);

    const std::vector<Block> expected = readFixture();
    std::vector<std::string> expectedHeadings;
    std::vector<std::string> foundHeadings;
    for (const Block& b : expected)
        expectedHeadings.push_back(b.heading);
    for (const Block& b : found)
        foundHeadings.push_back(b.heading);
    ASSERT_EQ(foundHeadings, expectedHeadings);

    // Because the headings matched, both lists have the same length, so i indexes found and
    // expected blocks alike.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::vector<std::string> lines = found[i].lines;
        const std::vector<std::string>& want = expected[i].lines;
        // Message help texts the fixture leaves open are only required to be there.
        for (std::size_t k = 0; k < lines.size() && k < want.size(); ++k) {
            if (want[k].rfind("message ", 0) == 0 && want[k].find(" help \"") == std::string::npos) {
                const std::size_t help = lines[k].find(" help ");
                EXPECT_NE(lines[k].substr(help), " help none") << expected[i].heading;
                EXPECT_NE(lines[k].substr(help), " help \"\"") << expected[i].heading;
                lines[k] = lines[k].substr(0, help);
            }
        }
        EXPECT_EQ(lines, want) << expected[i].heading;
    }
}

// The top-level rows add up to 152 (3+18+19+11+18+48+0+8+7+6+7+7). The six In/Out sub-categories
// add 42 (11+2+3+2+12+12). Together that makes the 194 the repository must report.
TEST(Catalogue, CountsPerCategoryAndSubCategory)
{
    CTypeRepository repository;
    registerModuleTypes(repository);
    struct Count {
        const char* category;
        const char* subCategory;
        uint32_t types;
    } counts[] = {
        {"Default", nullptr, 3},    {"Generators", nullptr, 18}, {"Resonators", nullptr, 19}, {"Filters", nullptr, 11},
        {"Envelopes", nullptr, 18}, {"Effects", nullptr, 48},    {"In/Out", nullptr, 0},      {"In/Out", "MIDI", 11},
        {"In/Out", "Inputs", 2},    {"In/Out", "Outputs", 3},    {"In/Out", "Sync", 2},       {"In/Out", "Inlets", 12},
        {"In/Out", "Outlets", 12},  {"Logic", nullptr, 8},       {"Sequencers", nullptr, 7},  {"Mixers", nullptr, 6},
        {"Routing", nullptr, 7},    {"MIDI", nullptr, 7},
    };
    // Only rows without a sub-category are collected here, so "In/Out" appears once. Comparing
    // these with the repository's category names also fixes the order of the top-level categories.
    std::vector<std::string> topLevel;
    uint32_t total = 0;
    for (const Count& c : counts) {
        const QELCategoryUse* category = repository.findCategory(c.category);
        ASSERT_NE(category, nullptr) << c.category;
        if (c.subCategory) {
            ASSERT_EQ(category->subCategoryCount() > 0, true) << c.category;
            const QELCategoryUse* sub = nullptr;
            // Sub-categories are matched by name, and the last match wins if a name occurs twice.
            for (uint32_t i = 0; i < category->subCategoryCount(); ++i)
                if (std::string(category->subCategoryAt(i)->name()) == c.subCategory)
                    sub = category->subCategoryAt(i);
            ASSERT_NE(sub, nullptr) << c.subCategory;
            EXPECT_EQ(sub->typeCount(), c.types) << c.category << " / " << c.subCategory;
            // Sub-categories go only one level deep.
            EXPECT_EQ(sub->subCategoryCount(), 0u);
        } else {
            topLevel.push_back(c.category);
            EXPECT_EQ(category->typeCount(), c.types) << c.category;
            // Only "In/Out" has sub-categories, and it has six of them.
            EXPECT_EQ(category->subCategoryCount(), std::string(c.category) == "In/Out" ? 6u : 0u) << c.category;
        }
        total += c.types;
    }
    EXPECT_EQ(total, 194u);
    EXPECT_EQ(repository.typeCount(), 194u);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < repository.categoryCount(); ++i)
        names.push_back(repository.categoryAt(i)->name());
    EXPECT_EQ(names, topLevel);

    // Counts inside types that are easy to get wrong: brass registers every id its list gives,
    // the guitar MIDI converter seven outputs per string, the jw amplifier fourteen messages.
    const struct {
        const char* id;
        int32_t inputs, outputs, parameters, messages;
    } shapes[] = {
        {"brass", 7, 2, 2, 44},          {"plekto_midi_to_cv", 1, 42, 2, 0}, {"jw_amp", 7, 2, 2, 14},
        {"hv_reso_col", 10, 2, 3, 0},    {"tube4", 1, 1, 11, 1},             {"membrane", 3, 1, 11, 4},
        {"bowed_multi_mode", 0, 0, 0, 7}, {"multi_mode", 0, 0, 0, 4},        {"sequencer", 3, 7, 2, 7},
        {"hold", 2, 1, 1, 1},            {"divider", 1, 1, 2, 4},            {"constant", 0, 1, 3, 0},
        {"polyvkey", 0, 3, 5, 3},        {"itpolyvkey", 0, 3, 5, 7},         {"outlet_12", 12, 0, 0, 0},
    };
    for (const auto& s : shapes) {
        const CModuleType* type = repository.typeById(s.id);
        ASSERT_NE(type, nullptr) << s.id;
        EXPECT_EQ(type->inputCount(), s.inputs) << s.id;
        EXPECT_EQ(type->outputCount(), s.outputs) << s.id;
        EXPECT_EQ(type->parameterCount(), s.parameters) << s.id;
        EXPECT_EQ(type->messageCount(), s.messages) << s.id;
    }
    // Collecting the message ids in a set catches duplicates. Two messages with the same id would
    // leave fewer than 44 entries.
    std::set<int32_t> brassIds;
    const CModuleType* brass = repository.typeById("brass");
    for (int32_t i = 0; i < brass->messageCount(); ++i)
        brassIds.insert(brass->messageAt(static_cast<uint32_t>(i))->id());
    EXPECT_EQ(brassIds.size(), 44u);

    // Ids match exactly, case included.
    EXPECT_EQ(repository.typeById("VLowpass2"), nullptr);
    EXPECT_EQ(repository.typeById("Vco"), nullptr);
}

// n == 1 selects the singular forms "input" and "output", and any other n selects the plural. The
// arguments n, n, s, s, n fill the five conversions in order, so inletHelp(12) yields "{{\b
// Inlet12} ... creates 12 inputs ... the outputs of the {\b Inlet12} module".
std::string inletHelp(int n)
{
    const char* s = n == 1 ? "" : "s";
    return cFormat("{{\\b Inlet%d} \\par This module creates %d input%s for a subpatch.  After selecting the \\par "
                   "module, connect the output%s of the {\\b Inlet%d} module to the inputs in \\par your subpatch "
                   "which you want to connect to another patch.  Subpatches \\par may have between 0 and 12 inputs, "
                   "0 and 12 outputs, but at least one \\par input or output.  A patch with an {\\b Inlet} module "
                   "will automatically \\par be considered as a subpatch. \\par} ",
                   n, n, s, s, n);
}

// This mirrors inletHelp, with the plural s applied to "output%s" in the first sentence and
// "input%s" in the second.
std::string outletHelp(int n)
{
    const char* s = n == 1 ? "" : "s";
    return cFormat("{{\\b Outlet%d} \\par This module creates %d output%s for a subpatch.  After selecting the \\par "
                   "module, connect the outputs in your subpactch which you want to connect \\par to another patch, "
                   "to the input%s of the {\\b Outlet%d} module.  Subpatches \\par may have between 0 and 12 inputs, "
                   "0 and 12 outputs, but at least one \\par input or output.  A patch with an {\\b Outlet} module "
                   "will automatically \\par be considered as a subpatch. \\par} ",
                   n, n, s, s, n);
}

// The digit appears both in the heading and in the count, so mixHelp('2') reads "{{\b Mix2} ...
// add 2 signals together".
std::string mixHelp(char c)
{
    return cFormat("{{\\b Mix%c} \\par This module is used to add %c signals together with no relative gain\\par "
                   "coefficients.  The output is the sum of the inputs.  This module has no\\par front panel "
                   "control.\\par} ",
                   c, c);
}

// The texts are compared byte for byte, including trailing spaces and the placement of braces.
// multi_mode, plus and mult must have an empty help, which is not the same as a null help.
TEST(Catalogue, HelpTextsAsTheyStand)
{
    CTypeRepository repository;
    registerModuleTypes(repository);
    // adsr and jw_vadsr share this body and differ only in their headings.
    const std::string adsrBody =
        " \\par Attack, Decay, Sustain, Release.  The output of this module is an \\par envelope signal.  The attack "
        "phase is triggered with a gate signal \\par connected to the input.  During the attack, the envelope reaches "
        "a peak \\par value within a time determined with the {\\i attack } parameter.  The \\par envelope then "
        "decreases to a value determined with the {\\i sustain } \\par parameter within a duration set with the {\\i "
        "decay } parameter.  The \\par sustain level is held as long as the gate signal is positive.  The \\par "
        "envelope signal then decreases to zero within a duration set with the \\par {\\i release } parameter. \\par} ";
    const struct {
        const char* id;
        std::string help;
    } cases[] = {
        {"noise", "{{\\b Noise} \\par This module generates white noise.\\par} "},
        {"not", "{{\\b Not} \\par This module performs a logical {\\b NOT} on the input. \\par Input values greater "
                "than 0.1 Volt are treated \\par as {\\b true}, and values lower than 0.1 are treated as {\\b false}. "
                "\\par The module outputs 1 Volt when the input is false and \\par 0 Volt when the input is true. "
                "\\par} "},
        {"jw_vco", "{{\\b Korvex VCO} \\par For Korvex. \\par} "},
        {"fork", "{{\\b Fork}  \\par Zentora only...\\par} "},
        {"adsr", "{{\\b Adsr}" + adsrBody},
        {"jw_vadsr", "{{\\b Jw_Vadsr}" + adsrBody},
        {"holder", "{{\\b Holder}  \\par *** TO BE COMPLETED *** \\par } "},
        {"static_delay", "{{\\b Static Delay}  \\par Static Delay is a simple delay line with no feedback. \\par The "
                         "maximum delay time is 5 seconds.\\par }"},
        {"eq_3band", "{{\\b 3-Band Equalizer}  \\par This is a 3-band equalizer made from a lowshelf, a peak and a "
                     "highshelf filter. \\par} "},
        {"inverter", "{{\\b Inverter}  \\par This module has one input and one output.  It is used to invert the "
                     "\\par phase of the input signal.  In other words, the output is the input \\par signal "
                     "multiplied by -1.This module has no front panel. \\par} "},
        {"toggle", "{{\\b Toggle} \\par The output toggles between {\\b true} (1 Volt) and {\\b false} (0 Volt) on "
                   "\\par leading edges of the first input.  The second gate input is use to \\par reset the circuit. "
                   "\\par This module is very useful for making a sixteen bit counter. \\par}"},
        {"plekto_string_mapper", "{{\\b Plekto String Mapper} \\par For Plekto. \\par} "},
        {"plekto_keyswitch", "{{\\b Plekto Keyswitch} \\par For Plekto. \\par} "},
        {"divider", "{{\\b Divider} \\par 3-way clock frequency divider, with one input and one output.  The \\par "
                    "frequency of the input signal is halved, quartered or reduced 8 times, \\par thus producing 3 "
                    "suboctaves.  The output of the module is the sum of \\par the original signal and each of the "
                    "three suboctaves. \\par} "},
        {"inlet_1", inletHelp(1)},
        {"inlet_12", inletHelp(12)},
        {"outlet_1", outletHelp(1)},
        {"outlet_3", outletHelp(3)},
        {"mix2", mixHelp('2')},
        {"mix5", mixHelp('5')},
        {"multi_mode", ""},
        {"plus", ""},
        {"mult", ""},
    };
    for (const auto& c : cases) {
        const CModuleType* type = repository.typeById(c.id);
        ASSERT_NE(type, nullptr) << c.id;
        ASSERT_NE(type->help(), nullptr) << c.id;
        EXPECT_EQ(std::string(type->help()), c.help) << c.id;
    }
    // The long texts: their beginnings and endings, where a lost blank or brace would show.
    const struct {
        const char* id;
        const char* begins;
        const char* ends;
        std::size_t length;
    } longTexts[] = {
        {"reverb", "{{\\b Tube Reverb}  \\par The reverb effect obtained with this module is\\par created",
         "As a rule of thumb, use tube lengths similar to the size of the room \\par or space you are imagining. \\par",
         0},
        {"string", "{{\\b String}  \\par Simulates sound production by a string of a certain {\\i length } that \\par",
         "be measured by a microphone positioned at the listening point. \\par} ", 0},
        {"vadsr", "{{\\b Vadsr} \\par  Voltage controlled attack",
         "shorten the corresponding state duration or raise the sustain level up. \\par} ", 0},
        {"sequencer_dg_s", "{{\\b Dual Gate Sequencer with Song Mode} \\par This module is a 16-step dual gate",
         "are the two gate signals that can be used to trigger other modules. \\par} ", 0},
        {"sequencer", "{{\\b Multi Sequencer} \\par This module is a 16-step sequencer which means",
         "is a gate that can trigger a Portamento module for a sliding effect \\par between two notes. \\par} ", 0},
        {"comb", "{{\\b Comb Filter} \\par The Comb filter enhances frequency components located at harmonic \\par",
         "signals used to vary the tuning (resonance frequency) of the filter. \\par}", 0},
        {"damper", "{{\\b Damper} \\par This module is used to receive signal from a MIDI sustain pedal (MIDI \\par",
         "the sustain pedal is pressed and to 0 when it is released.  This module \\par has no front panel control. "
         "\\par} ",
         0},
    };
    // The start is a prefix test and the end a suffix test. The size check comes first so that
    // help.size() - ends.size() cannot wrap around before substr.
    for (const auto& t : longTexts) {
        const std::string help = repository.typeById(t.id)->help();
        EXPECT_EQ(help.rfind(t.begins, 0), 0u) << t.id;
        ASSERT_GE(help.size(), std::string(t.ends).size()) << t.id;
        EXPECT_EQ(help.substr(help.size() - std::string(t.ends).size()), t.ends) << t.id;
    }

    // Every other text follows the same form: a bold heading, lines separated by "\par".
    const std::set<std::string> unformed{"mover", "mult", "audio_send", "multi_mode", "plus"};
    for (uint32_t i = 0; i < repository.typeCount(); ++i) {
        const CModuleType* type = repository.typeAt(i);
        if (unformed.count(type->id()))
            continue;
        const std::string help = type->help() ? type->help() : "";
        EXPECT_EQ(help.rfind("{{\\b ", 0), 0u) << type->id();
        const std::size_t heading = help.find('}');
        ASSERT_NE(heading, std::string::npos) << type->id();
        // After the heading's first '}', only spaces may come before the first "\par". For "{{\b
        // Fork}  \par", the first non-space after '}' is exactly where "\par" starts.
        EXPECT_EQ(help.find_first_not_of(' ', heading + 1), help.find("\\par", heading)) << type->id();
    }
}

// Three ids are registered in an own category "Mine" before the built-in registration. The
// built-in categories then list one type fewer (Sequencers 6, Filters 10, Inlets 11), the own
// records stay the ones found by id and gain nothing, and the total stays 194 because the three
// own records replace the three built-in ones.
TEST(Catalogue, AnIdRegisteredBeforeKeepsItsRecordAndASecondRegistrationChangesNothing)
{
    CTypeRepository repository;
    // category("Mine") is called three times with the same name, and newType returns a mutable
    // record. setNames sets the label that is later checked to be "Own".
    CModuleType* sequencer = repository.category("Mine")->newType("sequencer_sg");
    sequencer->setNames("Own", "Own", "own");
    CModuleType* filter = repository.category("Mine")->newType("vlowpass2");
    CModuleType* inlet = repository.category("Mine")->newType("inlet_3");
    registerModuleTypes(repository);

    const struct {
        CModuleType* earlier;
        const char* category;
        const char* subCategory;
        uint32_t listed;
    } cases[] = {
        {sequencer, "Sequencers", nullptr, 6},
        {filter, "Filters", nullptr, 10},
        {inlet, "In/Out", "Inlets", 11},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repository.typeById(c.earlier->id()), c.earlier) << c.earlier->id();
        // The loop descends into the named sub-category when there is one. Otherwise the top-level
        // category is the one counted.
        const QELCategoryUse* category = repository.findCategory(c.category);
        if (c.subCategory)
            for (uint32_t i = 0; i < category->subCategoryCount(); ++i)
                if (std::string(category->subCategoryAt(i)->name()) == c.subCategory)
                    category = category->subCategoryAt(i);
        EXPECT_EQ(category->typeCount(), c.listed) << c.earlier->id();
        // The earlier record must not appear in the built-in category's list either.
        for (uint32_t i = 0; i < category->typeCount(); ++i)
            EXPECT_NE(category->typeAt(i), c.earlier);
        // No ports and no messages may have been added to the earlier record, and it must have no
        // factory.
        EXPECT_EQ(c.earlier->inputCount() + c.earlier->outputCount() + c.earlier->messageCount(), 0);
        EXPECT_EQ(c.earlier->factory(), nullptr);
    }
    EXPECT_STREQ(sequencer->label(), "Own");
    EXPECT_EQ(repository.typeCount(), 194u);

    // Every registration again: nothing new, nothing changed, no second category.
    std::vector<const CModuleType*> before;
    for (uint32_t i = 0; i < repository.typeCount(); ++i)
        before.push_back(repository.typeAt(i));
    const uint32_t categories = repository.categoryCount();
    const CModuleType* vco = repository.typeById("vco");
    registerModuleTypes(repository);
    registerGeneratorTypes(repository);
    registerResonatorTypes(repository);
    registerEnvelopeTypes(repository);
    registerEffectTypes(repository);
    registerSequencerTypes(repository);
    registerInOutTypes(repository);
    EXPECT_EQ(repository.categoryCount(), categories);
    ASSERT_EQ(repository.typeCount(), before.size());
    for (uint32_t i = 0; i < repository.typeCount(); ++i)
        EXPECT_EQ(repository.typeAt(i), before[i]);
    // vco keeps its 8 messages and 3 inputs, so a repeated registration appends nothing to a type
    // that exists.
    EXPECT_EQ(vco->messageCount(), 8);
    EXPECT_EQ(vco->inputCount(), 3);
    EXPECT_EQ(repository.findCategory("In/Out")->subCategoryCount(), 6u);
}

// defaultConstructionValues writes the default of each parameter after the first two, each
// followed by a space, and gives "" when there are none. vlowpass2's init is sampling rate, buffer
// size, cutoff and resonance, which gives "500 1 ". For constant, the value output comes after
// "Number of Const" and buffer size, which gives "1 ".
TEST(Catalogue, DefaultConstructionValuesSkipTheFirstTwoParameters)
{
    CTypeRepository repository;
    registerModuleTypes(repository);
    const struct {
        const char* id;
        const char* values;
    } cases[] = {
        {"vlowpass2", "500 1 "}, {"constant", "1 "},    {"polyvkey", "1 0 2 "}, {"mix4", "4 "},
        {"plus", "2 "},          {"jw_multimode_filter", ""}, {"string", "1 261.62 10 0 11 0.2 0.2 "},
        {"flanger", "0.0038 0 0 0 "}, {"hold", ""},     {"divider", ""},        {"mover", "0.1 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(defaultConstructionValues(*repository.typeById(c.id)), c.values) << c.id;
}

// The catalogue types whose modules are part of the build. Every other row waits for its module;
// connecting a row's factory moves it here.
constexpr const char* kBuiltCatalogueTypes[] = {
    "constant", "vco", "jw_vco", "lfo", "tone_wheel", "vcs", "noise",
    "tube", "tube4", "flute_resonator", "organ",
    "sync_lfo", "hv_stereo_lfo",
    "hv_resonator", "hv_reso_col",
    "brass",
    "vlowpass2", "vhighpass2", "vlowpass4", "bandpass2", "lowpass1", "lowpass2", "sbandpass2", "highpass1",
    "vbandpass2", "comb", "jw_multimode_filter",
    "volume", "slider", "knob", "lin_gain", "gain", "gain2", "gain3", "gain4", "adsr", "vadsr", "jw_vadsr", "rms",
    "adar", "vadar", "portamento", "vca",
    "jw_voltage_vibrato", "dist_waveshaper", "eq_band", "magic_eq", "panpot", "hold", "holder", "inverter",
    "damper", "mod_wheel", "breath_ctrl", "pitch_wheel", "after_touch",
    "audio_in", "stereo_audio_in", "audio_out", "stereo_audio_out", "master_sync_input", "master_recorder_trig",
    "plus", "mix2", "mix3", "mix4", "mix5", "polymixer",
    "not", "and", "nand", "or", "nor", "xor", "less", "toggle",
    "selector2", "selector3", "selector4", "on_off", "on_off2", "on_off3", "on_off4",
    "midi_input", "plekto_string_mapper", "plekto_midi_to_cv", "plekto_chord_detector", "midi_merger",
    "plekto_keyswitch", "plekto_strummer",
    "polyvkey", "polykey", "itpolyvkey", "keyboard", "vkeyboard", "jw_polyvkey",
    "plectre", "noise_mallet", "noise_damper", "hv_mallet", "qel_mallet",
    "qel_resonator",
    "mallet", "fork", "string", "bowed_string", "beam", "bowed_beam", "marimba", "bowed_marimba", "membrane",
    "bowed_membrane", "plate", "bowed_plate",
    "level", "jw_amp",
    "guitar_amplifier", "guitar_cabinet", "spring_reverb", "tone_stack", "gtr_amp",
    "guitar_pickup", "pick_up",
    "guitar_string", "electric_guitar_string",
    "sequencer_dg_s", "sequencer_dg", "sequencer_sg_s", "sequencer_sg", "sequencer_cv_s", "sequencer_cv", "sequencer",
    "jw_sync_chorus", "sync_ping_pong_delay", "phaser",
    "reverberator", "soundboard", "guitar_soundboard",
    "wah", "auto_wah", "tremolo", "distortion",
    "qel_equalizer", "eq_3band", "qel_big_eq",
    "compressor", "qel_compressor", "qel_st_compressor", "qel_limiter",
    "flanger", "stereo_chorus", "shifter",
    "qel_flanger", "qel_chorus", "qel_stereo_chorus", "qel_stst_chorus",
    "delay", "static_delay", "sync_delay", "repeater", "micro_delay", "multi_effect",
    "reverb",
};

// Types whose modules have other ports than the names the type lists (inputs, outputs). A poly
// mixer has an input per voice; the recorder trigger keeps two inputs it never reads.
const std::map<std::string, std::pair<int, int>> kPortsOfTheModule = {
    {"guitar_pickup", {3, 1}},     {"qel_equalizer", {2, 1}},  {"guitar_cabinet", {1, 2}},
    {"guitar_soundboard", {8, 1}}, {"guitar_string", {8, 4}}, {"electric_guitar_string", {8, 2}},
    {"fork", {3, 1}},              {"polymixer", {2, 1}},     {"master_recorder_trig", {3, 0}},
    {"noise_damper", {4, 1}},
    {"jw_multimode_filter", {7, 1}},
    {"polyvkey", {0, 6}},          {"polykey", {0, 4}},       {"itpolyvkey", {0, 6}},
    {"jw_polyvkey", {1, 6}},
};

// Built types whose records carry another type name than their id; state-text headers see it.
const std::map<std::string, std::string> kRecordTypeNames = {
    {"mix2", "plus"},         {"mix3", "plus"},      {"mix4", "plus"},
    {"mix5", "plus"},         {"polymixer", "plus"}, {"slider", "volume"},
    {"audio_out", "audio_send"}, {"master_recorder_trig", "start_stop_send"},
    {"master_sync_input", "transport_slave"},
    {"not", "logical_not"},   {"and", "logical_and"}, {"nand", "logical_nand"},
    {"or", "logical_or"},     {"nor", "logical_nor"}, {"xor", "logical_xor"},
    {"less", "logical_less"},
    {"string", "multi_mode"}, {"beam", "multi_mode"}, {"marimba", "multi_mode"},
    {"membrane", "multi_mode"}, {"plate", "multi_mode"}, {"bowed_string", "bowed_multi_mode"},
    {"bowed_beam", "bowed_multi_mode"}, {"bowed_marimba", "bowed_multi_mode"},
    {"bowed_membrane", "bowed_multi_mode"}, {"bowed_plate", "bowed_multi_mode"},
    {"qel_stst_chorus", "qel_stereo_chorus"},
};

// Types that are listed and found but never built.
const std::set<std::string> kWithoutFactory = {"mover", "mult", "audio_send", "pr", "divider"};

// Built types whose modules come only from other factories (a body type hands its modal table over
// in C++): a script's line creates none of them, and says why.
const std::set<std::string> kNotFromALine = {"multi_mode", "bowed_multi_mode"};

// Every catalogue row must resolve to a registered type. Rows without a factory must carry the
// flag. Types that are built only by other factories refuse a script's line, and every other row
// has a factory exactly when its id is in kBuiltCatalogueTypes. Waiting rows refuse with a fixed
// diagnostic, and built ones produce records whose names and ports are checked.
TEST(Catalogue, WhichTypesCanBeCreatedAndWhichWait)
{
    CTypeRepository repository;
    registerModuleTypes(repository);
    const std::set<std::string> built(std::begin(kBuiltCatalogueTypes), std::end(kBuiltCatalogueTypes));
    std::set<std::string> created;
    for (const CatalogueGroup* group : catalogueGroups()) {
        for (const CatalogueType& row : group->types) {
            const CModuleType* type = repository.typeById(row.typeId);
            ASSERT_NE(type, nullptr) << row.typeId;
            if (kWithoutFactory.count(row.typeId)) {
                // The row's flag and the type's missing factory must agree with kWithoutFactory,
                // so adding a factory to one of these rows means removing it from the set.
                EXPECT_TRUE(row.flags & kCatalogueWithoutFactory) << row.typeId;
                EXPECT_EQ(type->factory(), nullptr) << row.typeId;
                continue;
            }
            EXPECT_FALSE(row.flags & kCatalogueWithoutFactory) << row.typeId;
            // Even a waiting row has a type-level factory. It is the row's own factory that
            // decides whether creation succeeds.
            ASSERT_NE(type->factory(), nullptr) << row.typeId;
            if (kNotFromALine.count(row.typeId)) {
                EXPECT_NE(row.factory, nullptr) << row.typeId;
                // The diagnostic is cleared before creation so that the text read afterwards comes
                // from this call.
                clearEngineDiagnostic();
                CModule* record = type->createInstance("44100 1024 0x1234 probe1");
                EXPECT_EQ(record, nullptr) << row.typeId;
                // The refusal must name the type id in its diagnostic.
                EXPECT_NE(std::string(engineDiagnostic()).find(row.typeId), std::string::npos) << row.typeId;
                freeModuleTree(record);
                continue;
            }
            // Connecting a row's factory without adding its id to kBuiltCatalogueTypes, or the
            // other way round, fails here.
            EXPECT_EQ(row.factory != nullptr, built.count(row.typeId) == 1) << row.typeId;

            // The line the synth writes when a script gives no values.
            const std::string line = "44100 1024 " + defaultConstructionValues(*type) + " probe1";
            clearEngineDiagnostic();
            CModule* record = type->createInstance(line.c_str());
            if (!built.count(row.typeId)) {
                EXPECT_EQ(record, nullptr) << row.typeId << " is listed as waiting but was created";
                // The text must match exactly, trailing newline included, and it must name the id.
                EXPECT_EQ(std::string(engineDiagnostic()), "can't create module of type " + std::string(row.typeId) +
                                                               ": its module class is not part of this build yet\n");
                if (record)
                    freeModuleTree(record);
                continue;
            }
            // ASSERT stops at the first type that fails to build and shows its diagnostic.
            ASSERT_NE(record, nullptr) << row.typeId << ": " << engineDiagnostic();
            created.insert(row.typeId);
            const auto renamed = kRecordTypeNames.find(row.typeId);
            // The record's type name is the id unless kRecordTypeNames gives another name.
            EXPECT_EQ(std::string(record->typeName), renamed != kRecordTypeNames.end() ? renamed->second : row.typeId);
            EXPECT_STREQ(record->instanceName, "probe1");
            const auto special = kPortsOfTheModule.find(row.typeId);
            // The module's real ports come from kPortsOfTheModule where it has an entry, and from
            // the type's listed counts otherwise.
            const int inputs = special != kPortsOfTheModule.end() ? special->second.first : type->inputCount();
            const int outputs = special != kPortsOfTheModule.end() ? special->second.second : type->outputCount();
            EXPECT_EQ(record->inputCount, inputs) << row.typeId;
            EXPECT_EQ(record->outputCount, outputs) << row.typeId;
            freeModuleTree(record);
        }
    }
    // created only ever receives built ids, so equality means every id in kBuiltCatalogueTypes was
    // found in some row and created.
    EXPECT_EQ(created, built) << "a built type is missing from the rows";
    // Inlets and outlets have no rows and no factory.
    for (const char* id : {"inlet_1", "inlet_12", "outlet_1", "outlet_12"})
        EXPECT_EQ(repository.typeById(id)->factory(), nullptr) << id;
}

// Each adapter row's declared port counts must equal the module's real ports. The same
// kPortsOfTheModule overrides apply as in the creation test, so the adapter rows and the built
// records agree with each other.
TEST(Catalogue, TheAdaptedModulesHaveThePortsTheirRowsList)
{
    CTypeRepository repository;
    registerModuleTypes(repository);
    for (const AdapterTypeRow& adapter : kEngineAdapterTypes) {
        const CModuleType* type = repository.typeById(adapter.typeId);
        ASSERT_NE(type, nullptr) << adapter.typeId;
        // A type without an override is compared against its own listed input and output counts.
        const auto special = kPortsOfTheModule.find(adapter.typeId);
        const int inputs = special != kPortsOfTheModule.end() ? special->second.first : type->inputCount();
        const int outputs = special != kPortsOfTheModule.end() ? special->second.second : type->outputCount();
        EXPECT_EQ(adapter.inputs, inputs) << adapter.typeId;
        EXPECT_EQ(adapter.outputs, outputs) << adapter.typeId;
    }
}

} // namespace
} // namespace qel
