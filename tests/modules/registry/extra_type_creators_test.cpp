// The creators of the extra types: each connected row's record against what its creator gives it
// (ports, forwarding callbacks, event ports, sleep callback, own parameters, state version, name word).
#include "dsp/multi_segment_envelope.h"
#include "modular/adapters.h"
#include "modular/diagnostic.h"
#include "modular/module.h"
#include "modular/wires.h"
#include "modules/registry/module_types.h"
#include "params/modulatable_parameter.h"
#include "params/parameter.h"
#include "product_common/product_module_types.h"
#include "product_common/qel_dsp_interface_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <vector>

namespace qel {
namespace {

// Which ports of a record are marked as carrying MIDI events, so that their wires get event lists.
struct EventPorts {
    int input = 0;  // this one input (from 1); 0: none
    int output = 0; // this one output (from 1); 0: none
    // When set, every port in both directions is marked and the two numbers above are ignored.
    bool every = false;

    // Ports count from 1, so the default input of 0 never equals a real port and marks nothing
    // unless every is set; for example, eventsOnInput(2) makes onInput(2) true and onInput(1) and
    // onInput(3) false.
    bool onInput(int k) const { return every || k == input; }
    bool onOutput(int k) const { return every || k == output; }
};
// All defaults: no input, no output and every false, so no port of the record is marked.
constexpr EventPorts kNoEvents{};
// Marks all inputs and all outputs; the two zero port numbers have no effect because every wins in
// onInput and onOutput.
constexpr EventPorts kEveryPort{0, 0, true};
// Marks input k only; the output stays 0, so no output of the record is marked.
constexpr EventPorts eventsOnInput(int k) { return EventPorts{k, 0, false}; }

// Where the number of a type's parameters is left to its module.
constexpr int kUnstated = -1;

// One expected row per type: expectRecordAsStated compares each field with the record the type's
// creator returns, and the tests also use inputs and outputs to size the peer that gets wired to
// every port.
struct CreatorRecord {
    // The key looked up in the type repository, and also the type name the created record must
    // report.
    const char* typeId;
    const char* values; // the type's own construction values, between the buffer size and the name
    // Expected inputCount; expectRecordAsStated asserts it before any loop indexes the record's
    // input array with it.
    int inputs;
    int outputs;
    EventPorts events;
    bool sleeps; // the record has a sleep callback
    // The module's own parameters on the record; an auto-modulator companion, which the record
    // lists beside its parameter, is not counted.
    int parameters;
    // Defaults to 1; jw_vadsr2 is the one row that states another value, 2.
    int version = 1;
};

// Every extra row built on a module class that can be created today, grouped by kind of module.
// Its values are the ones the creator reads; the word after them names the record.
const CreatorRecord kCreatorRecords[] = {
    // The percussion-model types and their LFO.
    {"klashen_custom_lfo", "", 3, 1, kNoEvents, false, kUnstated},
    {"vessor_filter", "", 1, 1, kNoEvents, false, kUnstated},
    {"vessor_stereo_crossfade", "", 2, 2, kNoEvents, false, kUnstated},
    {"vessor_gain", "", 1, 1, kNoEvents, false, kUnstated},
    {"vessor_modulation_hub", "", 2, 3, kNoEvents, false, kUnstated},
    {"klashen_stereo_amp", "", 3, 2, kNoEvents, false, kUnstated},
    {"klashen_noise_source", "", 4, 1, kNoEvents, false, kUnstated},
    {"klashen_pitch_module", "", 4, 1, kNoEvents, false, kUnstated},
    {"scaler_module", "0.5 2", 1, 1, kNoEvents, false, kUnstated},
    {"klashen_midi_modulation_source", "", 1, 3, eventsOnInput(1), false, kUnstated},
    {"res_2_input_mod", "", 2, 1, kNoEvents, false, 0},
    {"res_mixer", "", 5, 2, kNoEvents, false, 0},
    {"klashen_stereo_volume", "", 2, 2, kNoEvents, false, kUnstated},
    // Gains and mixers.
    {"mono_gain", "", 1, 1, kNoEvents, false, kUnstated},
    {"mixer_with_gain_2", "", 2, 1, kNoEvents, false, kUnstated},
    {"mixer_with_gain_3", "", 3, 1, kNoEvents, false, kUnstated},
    {"mixer_with_gain_4", "", 4, 1, kNoEvents, false, kUnstated},
    {"stereo_mixer_with_gain_2", "", 4, 2, kNoEvents, false, kUnstated},
    {"double_stereo_mixer", "", 4, 2, kNoEvents, true, kUnstated},
    {"double_stereo_mixer_with_vu_meter", "", 4, 2, kNoEvents, true, kUnstated},
    {"plain_gain", "", 1, 1, kNoEvents, false, kUnstated},
    {"stereo_mix_with_gain", "", 4, 2, kNoEvents, false, kUnstated},
    {"mono_gain_volume_cc7", "", 2, 1, eventsOnInput(2), false, kUnstated},
    {"stereo_gain_volume_cc7", "", 3, 2, eventsOnInput(3), false, kUnstated},
    // MIDI types.
    {"midi_raw_to_clean", "", 1, 1, kEveryPort, false, kUnstated},
    {"midi_to_cv_basic", "", 1, 5, eventsOnInput(1), true, kUnstated},
    {"mpe_source", "", 3, 3, eventsOnInput(1), true, kUnstated},
    {"midi_polyphony_manager", "", 1, 128, kEveryPort, false, kUnstated},
    {"direct_midi_to_cv_basic", "", 1, 5, eventsOnInput(1), true, kUnstated},
    {"one_sample_pitch_wheel_source", "", 1, 1, eventsOnInput(1), true, kUnstated},
    {"plekto_strummer_px2", "", 1, 1, kEveryPort, false, 19},
    {"plekto_strummer_px2_oskan", "", 1, 1, kEveryPort, false, 19},
    {"plekto_strummer_px2_tobrin", "", 1, 1, kEveryPort, false, 19},
    // The sized matrix, envelopes, LFO and distortion.
    {"DirectModulationMatrixModule", "4 3", 4, 3, kNoEvents, false, 12},
    {"dist_waveshaper_with_tone", "", 1, 1, kNoEvents, false, kUnstated},
    {"direct_sync_lfo", "", 3, 1, kNoEvents, false, kUnstated},
    {"direct_delay_fade_envelope", "", 11, 11, kNoEvents, false, kUnstated},
    {"combined_delay_fade_envelope", "", 2, 1, kNoEvents, false, kUnstated},
    {"jw_vadsr2", "", 2, 3, kNoEvents, false, kUnstated, 2},
    {"kor2_filter_env", "", 2, 2, kNoEvents, false, kUnstated},
    // Selector, audio input, meter, guitar and stereo gain.
    {"smooth_stereo_selector", "", 20, 2, kNoEvents, false, kUnstated},
    {"multichannel_audio_in", "", 0, 16, kNoEvents, false, 0},
    {"level_rms", "0", 1, 0, kNoEvents, false, kUnstated},
    {"guitar_amplifier_kx3", "", 1, 1, kNoEvents, false, kUnstated},
    {"guitar_spring_reverb", "", 1, 1, kNoEvents, false, kUnstated},
    {"guitar_cabinet_2", "", 1, 1, kNoEvents, false, kUnstated},
    {"stereo_gain", "", 2, 2, kNoEvents, false, kUnstated},
    // Filters, matrices, meters, controllers and the display feed; the matrices with 6 destination
    // choices, the selector with 3 stereo pairs.
    {"qt3_multimode_filter", "", 7, 1, kNoEvents, false, kUnstated},
    {"kx3_multimode_filter", "", 7, 1, kNoEvents, false, kUnstated},
    {"qt3_voltage_vibrato", "", 2, 1, kNoEvents, false, 5},
    {"direct_param_proxy", "", 1, 0, kNoEvents, true, 2},
    {"param_modulation_matrix", "6", 1, 0, eventsOnInput(1), false, 56},
    {"wq3_param_modulation_matrix", "6", 1, 0, eventsOnInput(1), false, 22},
    {"mini_vu_meter", "", 2, 0, kNoEvents, true, 4},
    {"stereo_vu_meter", "", 2, 0, kNoEvents, true, 4},
    {"mono_vu_meter", "", 1, 0, kNoEvents, true, 2},
    {"mono_time_saver", "", 4, 0, kNoEvents, false, 0},
    {"multi_module_proxy", "", 4, 4, kNoEvents, false, 0},
    {"module_reorderer", "", 12, 4, kNoEvents, false, 1},
    {"stereo_multi_selector", "3", 6, 2, kNoEvents, false, 1},
    {"nks_recorder", "", 2, 0, kNoEvents, false, 0},
    {"generic_param_modulation_matrix_8_4", "6", 1, 0, eventsOnInput(1), false, 112},
    {"generic_param_modulation_matrix_4_4", "6", 1, 0, eventsOnInput(1), false, 56},
    {"generic_param_modulation_matrix_1_1", "6", 1, 0, eventsOnInput(1), false, 8},
    {"tonbrel_3_resonator", "", 8, 1, kNoEvents, true, kUnstated},
    {"tonbrel_3_resonator_mixer", "", 3, 1, kNoEvents, false, 2},
    {"tonbrel_3_pitch_wheel", "", 0, 1, kNoEvents, true, 4},
    {"waveform", "", 4, 0, kNoEvents, false, 0},
    // Mallet-percussion building blocks.
    {"mallet_noise_source", "", 5, 1, kNoEvents, false, 37},
    {"mallet_pitch_modulator", "", 5, 4, kNoEvents, false, kUnstated},
    {"mallet_post_polyphony_mixer", "", 4, 2, kNoEvents, false, kUnstated},
    {"lumenic_mallet_post_polyphony_mixer", "", 4, 2, kNoEvents, false, kUnstated},
    {"tonbrel_post_polyphony_mixer", "", 4, 2, kNoEvents, false, kUnstated},
    {"stereo_volume_with_side_chain", "", 4, 2, kNoEvents, false, kUnstated},
    {"impulse_delay", "", 1, 1, kNoEvents, false, kUnstated},
    {"repeating_gate_signal", "", 0, 1, kNoEvents, true, 0},
    // The equalisers.
    {"rx5_eq3", "", 1, 1, kNoEvents, false, 2},
    {"channel_eq", "", 2, 2, kNoEvents, false, 20},
    {"object", "", 2, 2, kNoEvents, false, 7},
};

// The sub-synth host, which the graph interface creates without a row.
const CreatorRecord kSubSynthHost{"qel_dsp_interface_module", "", 16, 3, EventPorts{3, 3, false}, false, 1};

// A parameter counts as a companion when its name ends in kCompanionSuffix and is strictly longer
// than it, so a name equal to the suffix alone is treated as a parameter of its own.
bool isCompanion(const Parameter* parameter)
{
    const std::string name = parameter->getName();
    const std::string suffix = ModulatableParameterInterface::kCompanionSuffix;
    // compare on the last suffix.size() characters returns 0 on a match; the size test before it
    // keeps name.size() - suffix.size() from wrapping below zero.
    return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The module's own parameters on the record, in the record's order.
std::vector<const Parameter*> ownParameters(const CModule* record)
{
    // Companions are left out, so a record listing three parameters and one companion yields three
    // entries.
    std::vector<const Parameter*> own;
    // Walks the record's singly-followed list from first along next until the null that ends it;
    // an empty list yields an empty vector.
    for (const ParameterEntry* e = record->parameters->first; e; e = e->next)
        if (!isCompanion(e->parameter))
            own.push_back(e->parameter);
    return own;
}

std::string lineFor(const CreatorRecord& c, const char* words)
{
    // The first character of values decides whether they are added. For scaler_module ("0.5 2")
    // and "extra name" this gives "48000 1024 0.5 2 extra name"; for a row with empty values it
    // gives "48000 1024 extra name".
    return std::string("48000 1024 ") + (*c.values ? std::string(c.values) + " " : "") + words;
}

// Compares a record with its creator's particulars, then frees it. The wires are checked with an
// unmarked record at the other end of every port, assigned after the record as a later module is.
void expectRecordAsStated(CModule* record, const CreatorRecord& c)
{
    // Every failure reported below is labelled with the type id, so one loop over all rows still
    // shows which type failed.
    SCOPED_TRACE(c.typeId);
    EXPECT_STREQ(record->typeName, c.typeId);
    // Both callers build the line with the words "extra name", so the first word after the type's
    // values must become the instance name.
    EXPECT_STREQ(record->instanceName, "extra");
    // ASSERT rather than EXPECT: the loops below index inputs and outputs by the stated counts, so
    // a smaller real count must stop the check before those reads.
    ASSERT_EQ(record->inputCount, c.inputs);
    ASSERT_EQ(record->outputCount, c.outputs);
    // Port k in the table is counted from 1 and sits at array index k - 1; the mark is read as a
    // nonzero carriesEvents.
    for (int k = 1; k <= c.inputs; ++k)
        EXPECT_EQ(record->inputs[k - 1]->carriesEvents != 0, c.events.onInput(k)) << "input " << k;
    for (int k = 1; k <= c.outputs; ++k)
        EXPECT_EQ(record->outputs[k - 1]->carriesEvents != 0, c.events.onOutput(k)) << "output " << k;
    // The eight callbacks forward to the module object, which runs at the line's rate.
    EXPECT_EQ(record->processBlock, adapterProcessBlock);
    EXPECT_EQ(record->reset, adapterReset);
    EXPECT_EQ(record->parameterChanged, adapterParameterChanged);
    EXPECT_EQ(record->destroy, adapterDestroy);
    EXPECT_EQ(record->attachService, adapterAttachService);
    EXPECT_EQ(record->acceptsService, adapterAcceptsService);
    EXPECT_EQ(record->loadState, adapterLoadState);
    EXPECT_EQ(record->notify, adapterNotify);
    // The module object is read only when the record's destroy callback is the adapter's; 48000 is
    // the first number of the line lineFor builds.
    if (record->destroy == adapterDestroy) {
        EXPECT_EQ(adaptedModule(record)->sampleRate(), 48000);
    }
    // Only the presence of the sleep callback is checked, not its effect.
    EXPECT_EQ(record->processAsleep != nullptr, c.sleeps);
    EXPECT_EQ(record->version, c.version);
    // Rows marked kUnstated skip the count; the others are compared with the record's own
    // parameters, companions excluded.
    if (c.parameters != kUnstated) {
        EXPECT_EQ(static_cast<int>(ownParameters(record).size()), c.parameters);
    }

    // The group owns both modules once they are appended, so the single freeModuleTree(root) at
    // the end frees the record and the peer together.
    CModule* root = createGroupModule("48000 1024 0 0 main_synth t");
    // One wire per port: the peer's output k feeds input k, output k feeds the peer's input k.
    CModule* peer = allocateModuleRecord(0);
    ASSERT_TRUE(initModule(peer, c.outputs, c.inputs));
    // The record is appended before the peer, so its ports are assigned first and their marks
    // decide whether each shared wire gets an event list; the next test reverses this order.
    appendChildModule(root, record);
    appendChildModule(root, peer);
    // connectPorts is expected to return 1 for each accepted connection; every port of the record
    // is wired, including ports the type may not use.
    for (int k = 1; k <= c.inputs; ++k)
        EXPECT_EQ(connectPorts(peer, k, record, k), 1);
    for (int k = 1; k <= c.outputs; ++k)
        EXPECT_EQ(connectPorts(record, k, peer, k), 1);
    // 512 is the pool size used in both wiring tests; the second test also fills and processes
    // blocks of 512 samples.
    BufferPool* pool = createBufferPool(512);
    // Buffers and event lists are handed out here, in the order the group lists its children.
    assignPortBuffers(pool, root);
    // A marked port must find an event list on its wire and an unmarked one must find none, both
    // at inputs and at outputs.
    for (int k = 1; k <= c.inputs; ++k)
        EXPECT_EQ(getInputEvents(record, k) != nullptr, c.events.onInput(k)) << "wire at input " << k;
    for (int k = 1; k <= c.outputs; ++k)
        EXPECT_EQ(getOutputEvents(record, k) != nullptr, c.events.onOutput(k)) << "wire at output " << k;
    // The tree is freed while the pool its buffers came from still exists, and the pool is
    // destroyed after it.
    freeModuleTree(root);
    destroyBufferPool(pool);
}

TEST(ExtraTypeCreators, EachConnectedRowMakesTheRecordOfItsCreator)
{
    CTypeRepository repository;
    fillProductTypeRepository(repository);
    // Pins the table's size at 79, so a row added or dropped shows up here as well as in the loop.
    ASSERT_EQ(std::size(kCreatorRecords), 79u);
    // insert returns false in second for a type id already seen, which reports a duplicated row.
    std::set<std::string> ids;
    for (const CreatorRecord& c : kCreatorRecords) {
        EXPECT_TRUE(ids.insert(c.typeId).second) << c.typeId << " has two entries";
        // ASSERT_NE stops the test at the first type the repository does not know, before
        // createInstance is called on it.
        const CModuleType* type = repository.typeById(c.typeId);
        ASSERT_NE(type, nullptr) << c.typeId;
        // The word after the type's own values names the record, whatever follows.
        const std::string line = lineFor(c, "extra name");
        // Clearing first means the diagnostic printed on a failed creation comes from this call
        // alone and not from an earlier row.
        clearEngineDiagnostic();
        CModule* record = type->createInstance(line.c_str());
        ASSERT_NE(record, nullptr) << line << ": " << engineDiagnostic();
        // Also frees the record through the group it builds, so no row's record outlives its turn
        // in the loop.
        expectRecordAsStated(record, c);
    }
}

TEST(ExtraTypeCreators, EachRecordRunsOnWiresThatTheOtherEndLeftWithoutEvents)
{
    // The first port of a wire to be assigned decides whether it carries events: behind an earlier
    // module whose ports are not marked, a MIDI port gets plain wires and reads no events at all.
    CTypeRepository repository;
    fillProductTypeRepository(repository);
    for (const CreatorRecord& c : kCreatorRecords) {
        SCOPED_TRACE(c.typeId);
        // The name word here is "late"; this test checks neither the name nor the other
        // particulars, only the wires and processing.
        CModule* record = repository.typeById(c.typeId)->createInstance(lineFor(c, "late").c_str());
        ASSERT_NE(record, nullptr);
        CModule* root = createGroupModule("48000 1024 0 0 main_synth t");
        CModule* peer = allocateModuleRecord(0);
        ASSERT_TRUE(initModule(peer, c.outputs, c.inputs));
        // The peer is appended first, so its unmarked ports are assigned before the record's and
        // decide that every shared wire is plain, even at ports the table marks for events.
        appendChildModule(root, peer);
        appendChildModule(root, record);
        for (int k = 1; k <= c.inputs; ++k)
            ASSERT_EQ(connectPorts(peer, k, record, k), 1);
        for (int k = 1; k <= c.outputs; ++k)
            ASSERT_EQ(connectPorts(record, k, peer, k), 1);
        BufferPool* pool = createBufferPool(512);
        assignPortBuffers(pool, root);
        // Each input must read no event list; the peer's output k, which feeds input k, is filled
        // with 512 samples of 0.5 so the record processes defined input.
        for (int k = 1; k <= c.inputs; ++k) {
            EXPECT_EQ(getInputEvents(record, k), nullptr) << "input " << k;
            std::fill_n(getOutputSamples(peer, k), 512, 0.5f);
        }
        // Four blocks of 512 samples, each followed by the sleep callback where the record has
        // one; the record must run through them with no event lists anywhere.
        for (int block = 0; block < 4; ++block) {
            record->processBlock(record, 512);
            if (record->processAsleep)
                record->processAsleep(record, 512);
        }
        // After processing, the outputs still have no event list, so processing does not create
        // one on a plain wire.
        for (int k = 1; k <= c.outputs; ++k)
            EXPECT_EQ(getOutputEvents(record, k), nullptr) << "output " << k;
        freeModuleTree(root);
        destroyBufferPool(pool);
    }
}

TEST(ExtraTypeCreators, TheSubSynthHostCarriesMidiOnItsThirdPortsAndItsVolume)
{
    const std::string line = lineFor(kSubSynthHost, "extra name");
    // The host has no repository row, so its creator function is called directly with the same
    // kind of line the table rows use.
    CModule* record = create_qel_dsp_interface_module(line.c_str());
    ASSERT_NE(record, nullptr) << engineDiagnostic();
    const std::vector<const Parameter*> own = ownParameters(record);
    // Exactly one own parameter, named Volume; any companion it lists beside it is left out by
    // ownParameters.
    ASSERT_EQ(own.size(), 1u);
    EXPECT_STREQ(own[0]->getName(), "Volume");
    // The remaining particulars, the wiring and the freeing of the record are left to the shared
    // check.
    expectRecordAsStated(record, kSubSynthHost);
}

TEST(ExtraTypeCreators, TheMalletNoiseSourceListsItsParametersByIdOneToThirtySeven)
{
    CTypeRepository repository;
    fillProductTypeRepository(repository);
    // A 44100 rate and no construction values: the name word noise follows the buffer size
    // directly.
    CModule* record = repository.typeById("mallet_noise_source")->createInstance("44100 1024 noise");
    ASSERT_NE(record, nullptr);
    std::vector<int> ids;
    // Indices are collected in list order, so matching 1 to 37 in ascending order checks both
    // which ids exist and their sequence.
    for (const Parameter* p : ownParameters(record))
        ids.push_back(p->getIndex());
    // Builds the expected list 1, 2, ..., 37, one entry per own parameter the table states for
    // this type.
    std::vector<int> expected(37);
    for (int k = 0; k < 37; ++k)
        expected[static_cast<std::size_t>(k)] = k + 1;
    EXPECT_EQ(ids, expected);
    // The modulatable ones bring their companions, each right behind its parameter.
    std::vector<int> withCompanions;
    // Each companion must have a previous entry, so none comes first; its index equals the
    // previous parameter's index plus kCompanionIdOffset, and that previous index is recorded.
    for (const ParameterEntry* e = record->parameters->first; e; e = e->next)
        if (isCompanion(e->parameter)) {
            ASSERT_NE(e->previous, nullptr);
            EXPECT_EQ(e->parameter->getIndex(),
                      e->previous->parameter->getIndex() + ModulatableParameterInterface::kCompanionIdOffset);
            withCompanions.push_back(e->previous->parameter->getIndex());
        }
    // The twelve parameters that bring a companion, in list order.
    EXPECT_EQ(withCompanions, (std::vector<int>{2, 5, 6, 10, 12, 13, 14, 18, 22, 24, 25, 26}));
    // The record was never placed in a group, so it is freed on its own.
    freeModuleTree(record);
}

TEST(ExtraTypeCreators, TheParametersTheirConstructorsLayOut)
{
    CTypeRepository repository;
    fillProductTypeRepository(repository);
    // Names are compared as sets, so the order in which a constructor lists its parameters does
    // not matter here; only the set of names and, through the set's size, their count.
    const struct {
        const char* typeId;
        const char* line;
        std::set<std::string> names;
    } cases[] = {
        {"qt3_voltage_vibrato", "48000 1024 v", {"delay", "fade", "rate", "amount", "depth"}},
        {"direct_param_proxy", "48000 1024 p", {"ParamValue", "InputFactor"}},
        {"mini_vu_meter", "48000 1024 m", {"LeftRMS", "RightRMS", "LeftPeak", "RightPeak"}},
        {"stereo_vu_meter", "48000 1024 m", {"LeftRMS", "RightRMS", "LeftClip", "RightClip"}},
        {"mono_vu_meter", "48000 1024 m", {"RMS", "Clip"}},
        {"stereo_multi_selector", "48000 1024 2 s", {"choice"}},
        {"tonbrel_3_resonator_mixer", "48000 1024 r", {"MalletGain", "NoiseGain"}},
        {"tonbrel_3_pitch_wheel", "48000 1024 w",
         {"pitch_bend_range", "pitch_bend_active", "pitch_wheel_midi_source", "pitch_wheel_midi_source_direction"}},
    };
    for (const auto& c : cases) {
        // stereo_multi_selector is given the value 2 before its name; the other types here read no
        // construction value.
        CModule* record = repository.typeById(c.typeId)->createInstance(c.line);
        ASSERT_NE(record, nullptr) << c.typeId;
        std::set<std::string> names;
        for (const Parameter* p : ownParameters(record))
            names.insert(p->getName());
        EXPECT_EQ(names, c.names) << c.typeId;
        freeModuleTree(record);
    }
}

TEST(ExtraTypeCreators, LinesWithoutTheValuesACreatorReads)
{
    CTypeRepository repository;
    fillProductTypeRepository(repository);
    // Marks, in the inputs field, a line the creator must refuse; outputs and name are not read in
    // that case.
    constexpr int kRefused = -1;
    const struct {
        const char* typeId;
        const char* line;
        int inputs; // kRefused: no record
        int outputs;
        const char* name;
        const char* why; // the end of the diagnostic of a refusal
    } cases[] = {
        // The scaler reads its two numbers as 0 and stays silent and unnamed.
        {"scaler_module", "44100 1024 sc1", 1, 1, "", nullptr},
        {"scaler_module", "44100 1024 0.5 sc1", 1, 1, "", nullptr},
        // The selector without its pair count has no input and no name.
        {"stereo_multi_selector", "44100 1024 sel", 0, 2, "", nullptr},
        {"level_rms", "44100 1024 meter1", kRefused, 0, nullptr, "a construction value is missing"},
        {"DirectModulationMatrixModule", "44100 1024 matrix1", kRefused, 0, nullptr,
         "a construction value is missing"},
        {"DirectModulationMatrixModule", "44100 1024 4 matrix1", kRefused, 0, nullptr,
         "a construction value is missing"},
        {"DirectModulationMatrixModule", "44100 1024 0 3 matrix1", 0, 3, "matrix1", nullptr},
        {"DirectModulationMatrixModule", "44100 1024 256 0 wide", 256, 0, "wide", nullptr},
        {"DirectModulationMatrixModule", "44100 1024 257 3 matrix1", kRefused, 0, nullptr,
         "input and output counts must be 0 to 256"},
        {"DirectModulationMatrixModule", "44100 1024 2 -1 matrix1", kRefused, 0, nullptr,
         "input and output counts must be 0 to 256"},
        {"param_modulation_matrix", "44100 1024 mm", kRefused, 0, nullptr, "a construction value is missing"},
        {"param_modulation_matrix", "44100 1024 0.5 mm", kRefused, 0, nullptr,
         "the destination count must be at least 1"},
        {"param_modulation_matrix", "44100 1024 1 mm", 1, 0, "mm", nullptr},
        {"wq3_param_modulation_matrix", "44100 1024 mm", kRefused, 0, nullptr, "a construction value is missing"},
        {"wq3_param_modulation_matrix", "44100 1024 0 mm", kRefused, 0, nullptr,
         "the destination count must be at least 1"},
        {"generic_param_modulation_matrix_8_4", "44100 1024 mm", kRefused, 0, nullptr,
         "a construction value is missing"},
        {"generic_param_modulation_matrix_4_4", "44100 1024 -3 mm", kRefused, 0, nullptr,
         "the destination count must be at least 1"},
        {"generic_param_modulation_matrix_1_1", "44100 1024 mm", kRefused, 0, nullptr,
         "a construction value is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        clearEngineDiagnostic();
        CModule* record = repository.typeById(c.typeId)->createInstance(c.line);
        // A refusal must return no record and leave one exact diagnostic line, for example: can't
        // create module level_rms from "44100 1024 meter1": a construction value is missing,
        // followed by a newline.
        if (c.inputs == kRefused) {
            EXPECT_EQ(record, nullptr);
            EXPECT_EQ(std::string(engineDiagnostic()), "can't create module " + std::string(c.typeId) + " from \"" +
                                                           c.line + "\": " + c.why + "\n");
            // Frees a record that a creator returned despite the expected refusal, so a failing
            // case does not carry it into the next one.
            if (record)
                freeModuleTree(record);
            continue;
        }
        // An accepted line must give the stated counts and name; for DirectModulationMatrixModule
        // 256 inputs are accepted while 257 are refused, so the accepted range is 0 to 256.
        ASSERT_NE(record, nullptr) << engineDiagnostic();
        EXPECT_EQ(record->inputCount, c.inputs);
        EXPECT_EQ(record->outputCount, c.outputs);
        EXPECT_STREQ(record->instanceName, c.name);
        freeModuleTree(record);
    }
}

// The matrix object in a record of its own, constructed and given its ports but not set up.
template <class Matrix>
void expectBlankBeforeSetUp(const char* label)
{
    // The label is the type id of the matrix, so a failure shows which instantiation it came from.
    SCOPED_TRACE(label);
    // The record is allocated with room for the matrix, and the matrix is built in that space by
    // placement new, with no construction line and no set-up call.
    CModule* record = allocateModuleRecord(sizeof(Matrix));
    ASSERT_NE(record, nullptr);
    auto* matrix = new (moduleData(record)) Matrix();
    // The ports come from the class's own constants rather than from a line.
    ASSERT_TRUE(initModule(record, Matrix::kInputs, Matrix::kOutputs));
    // The record gets the destroy callback the creators install, so freeModuleTree frees it the
    // same way as a created record.
    record->destroy = adapterDestroy;
    // Before set-up the record lists no parameter at all and the matrix has no attached target.
    EXPECT_EQ(record->parameters->count, 0);
    EXPECT_EQ(record->parameters->first, nullptr);
    EXPECT_EQ(matrix->attached().count(), 0);
    const DirectParameter* first = nullptr;
    // The requires-expression picks at compile time between a class with a selectors array and one
    // whose sources each hold a selector, so one template serves both layouts.
    if constexpr (requires(Matrix& m) { m.selectors[0]; })
        first = &matrix->selectors[0];
    else
        first = &matrix->sources[0].selector;
    // A parameter that has not been set up has an empty name, index 0, and value, min and max of
    // zero.
    EXPECT_STREQ(first->getName(), "");
    EXPECT_EQ(first->getIndex(), 0);
    EXPECT_EQ(first->value, 0.0f);
    EXPECT_EQ(first->min, 0.0f);
    EXPECT_EQ(first->max, 0.0f);
    // With no line given, the matrix reports 44100 as its rate.
    EXPECT_EQ(matrix->sampleRate(), 44100);
    freeModuleTree(record);
}

TEST(ExtraTypeCreators, MatricesListNoParameterAndNoTargetBeforeTheirSetUp)
{
    expectBlankBeforeSetUp<ParamModulationMatrix>("param_modulation_matrix");
    expectBlankBeforeSetUp<WQ3ParamModulationMatrix>("wq3_param_modulation_matrix");
    expectBlankBeforeSetUp<GenericParamModulationMatrix<8, 4>>("generic_param_modulation_matrix_8_4");
    expectBlankBeforeSetUp<GenericParamModulationMatrix<4, 4>>("generic_param_modulation_matrix_4_4");
    expectBlankBeforeSetUp<GenericParamModulationMatrix<1, 1>>("generic_param_modulation_matrix_1_1");
}

TEST(ExtraTypeCreators, MidiInputModulesHoldAnEmptyListForABlockOfEventsBeforeTheirSetUp)
{
    const auto expectEmpty = [](const MidiInModule& module, const char* label) {
        // An unset module holds an empty list whose capacity is the inline one; checking it
        // against both kInlineCapacity and 1024 also pins that constant to 1024.
        EXPECT_EQ(module.eventList().count, 0u) << label;
        EXPECT_EQ(module.eventList().capacity, MidiEventList::kInlineCapacity) << label;
        EXPECT_EQ(module.eventList().capacity, 1024u) << label;
        // No block has been processed yet, so the previous chunk length is 0.
        EXPECT_EQ(module.previousChunkLength(), 0) << label;
    };
    // Both modules are constructed directly, with no record and no creator, so only their
    // constructors run.
    const tonbrel_3::PitchWheel wheel;
    expectEmpty(wheel, "tonbrel_3_pitch_wheel");
    const VessorModulationHub hub;
    expectEmpty(hub, "vessor_modulation_hub");
}

TEST(ExtraTypeCreators, EnvelopesRunAtTheConstructionRateRightAfterCreation)
{
    using Envelopes = std::vector<const MultiSegmentEnvelope*>;
    const struct {
        const char* typeId;
        // Maps the adapted module to the envelopes it holds; each static_cast presumes the type id
        // creates that exact class.
        std::function<Envelopes(StandardModule*)> envelopes;
    } cases[] = {
        {"klashen_noise_source", [](StandardModule* m) { return Envelopes{&static_cast<KlashenNoiseSource*>(m)->envelope}; }},
        {"klashen_pitch_module",
         [](StandardModule* m) { return Envelopes{&static_cast<KlashenPitchModule*>(m)->pitchEnvelope}; }},
        {"midi_to_cv_basic",
         [](StandardModule* m) { return Envelopes{&static_cast<MidiToCvBasicModule*>(m)->fadeEnvelope}; }},
        {"direct_midi_to_cv_basic",
         [](StandardModule* m) { return Envelopes{&static_cast<DirectMidiToCvBasicModule*>(m)->fadeEnvelope}; }},
        {"direct_delay_fade_envelope",
         [](StandardModule* m) { return Envelopes{&static_cast<DirectDelayFadeEnvelope*>(m)->envelope}; }},
        {"combined_delay_fade_envelope",
         [](StandardModule* m) { return Envelopes{&static_cast<CombinedDelayFadeEnvelope*>(m)->envelope}; }},
        {"jw_vadsr2", [](StandardModule* m) { return Envelopes{&static_cast<JwVadsr2Module*>(m)->envelope}; }},
        {"kor2_filter_env", [](StandardModule* m) { return Envelopes{&static_cast<Korvex2FilterEnv*>(m)->envelope}; }},
        {"mallet_noise_source",
         [](StandardModule* m) {
             auto* noise = static_cast<MalletNoiseSource*>(m);
             // The noise source holds four envelopes, and all four must take the construction
             // rate.
             return Envelopes{&noise->adsrControlEnvelope, &noise->adsrAmplitudeEnvelope,
                              &noise->ahdControlEnvelope, &noise->ahdAmplitudeEnvelope};
         }},
        {"mallet_pitch_modulator",
         [](StandardModule* m) {
             auto* pitch = static_cast<MalletPitchModulator*>(m);
             return Envelopes{&pitch->pitchEnvelopeA, &pitch->pitchEnvelopeB};
         }},
    };
    CTypeRepository repository;
    fillProductTypeRepository(repository);
    for (const auto& c : cases) {
        // Two rates that differ from each other: an envelope that kept one fixed rate regardless
        // of the line would fail at least one of them.
        for (int rate : {22050, 96000}) {
            // A line with no construction values, for example "22050 1024 env", so every type here
            // reads only rate, buffer size and name.
            const std::string line = std::to_string(rate) + " 1024 env";
            CModule* record = repository.typeById(c.typeId)->createInstance(line.c_str());
            ASSERT_NE(record, nullptr) << c.typeId;
            // Both the envelope's rate and its short test rate must equal the rate at the head of
            // the line, right after creation and before any block.
            for (const MultiSegmentEnvelope* envelope : c.envelopes(adaptedModule(record))) {
                EXPECT_EQ(envelope->sampleRate, static_cast<float>(rate)) << c.typeId;
                EXPECT_EQ(envelope->shortTestRate, static_cast<float>(rate)) << c.typeId;
            }
            // Each record is freed before the next rate or type is created.
            freeModuleTree(record);
        }
    }
}

} // namespace
} // namespace qel
