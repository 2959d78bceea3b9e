// The VST 3 wrapper's own cost per block: converting a busy block's notes and parameter changes
// and handing them and the buffers to a VST 2 plug-in that does nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "vst3/generic_vst3_processor.h"

namespace {

using namespace Steinberg;

// Stack-owned, read-only stub: reference counts stay at 1 and adding is refused. getEvent does no
// bounds check, so callers must stay below getEventCount.
class Events : public Vst::IEventList {
public:
    std::vector<Vst::Event> list;
    int32 PLUGIN_API getEventCount() override { return static_cast<int32>(list.size()); }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        e = list[static_cast<std::size_t>(index)];
        return kResultOk;
    }
    tresult PLUGIN_API addEvent(Vst::Event&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// One parameter's fixed list of points, handed out read-only the same way as Events.
class Queue : public Vst::IParamValueQueue {
public:
    Vst::ParamID id = 0;
    std::vector<std::pair<int32, double>> points;
    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32>(points.size()); }
    tresult PLUGIN_API getPoint(int32 index, int32& offset, Vst::ParamValue& value) override
    {
        offset = points[static_cast<std::size_t>(index)].first;
        value = points[static_cast<std::size_t>(index)].second;
        return kResultOk;
    }
    tresult PLUGIN_API addPoint(int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// Queues are stored by value, so getParameterData returns a pointer into the vector; nothing may
// be pushed while the processor holds one.
class Changes : public Vst::IParameterChanges {
public:
    std::vector<Queue> queues;
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32>(queues.size()); }
    Vst::IParamValueQueue* PLUGIN_API getParameterData(int32 index) override
    {
        return &queues[static_cast<std::size_t>(index)];
    }
    Vst::IParamValueQueue* PLUGIN_API addParameterData(const Vst::ParamID&, int32&) override { return nullptr; }
    tresult PLUGIN_API queryInterface(const TUID, void**) override { return kNoInterface; }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

// The do-nothing plug-in installed as the wrapper's VST 2 library under a prefix of this process.
qel::GenericVst3Processor* makeProcessor(int32 block)
{
    namespace fs = std::filesystem;
    // Runs once per process: later calls reuse the same folder. The null plug-in is copied into a
    // per-PID temporary tree, and KORVEX_PROGRAM_FILES is pointed at that tree's root.
    static const std::string prefix = [] {
        const fs::path root = fs::temp_directory_path() / ("korvex-bench-vst3-" + std::to_string(getpid()));
        const fs::path folder = root / "Qelmark" / "Korvex 2" / "bin64";
        fs::create_directories(folder);
        fs::copy_file(KORVEX_NULL_VST2, folder / "Korvex 2 Shared.bin", fs::copy_options::overwrite_existing);
        setenv("KORVEX_PROGRAM_FILES", root.c_str(), 1);
        // The cleanup lambda must capture nothing to pass as a function pointer, so it rebuilds
        // the path from the PID instead of using root.
        std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("korvex-bench-vst3-" + std::to_string(getpid()))); });
        return root.string();
    }();
    auto* processor = new qel::GenericVst3Processor();
    if (processor->initialize(nullptr) != kResultOk)
        return nullptr;
    // Realtime, 32-bit float, the benchmark's block as the maximum sample count, at 48 kHz.
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, block, 48000.0};
    processor->setupProcessing(setup);
    processor->setActive(true);
    return processor;
}

// One block of `block` samples carrying `notes` notes (on and off, unsorted as hosts send them
// across buses) and `changes` parameter queues of two points each: plug-in parameters, MIDI
// controllers, pitch bend and pressure.
void BM_BusyBlock(benchmark::State& state)
{
    const int32 block = static_cast<int32>(state.range(0));
    const int notes = static_cast<int>(state.range(1));
    const int changeCount = static_cast<int>(state.range(2));
    qel::GenericVst3Processor* processor = makeProcessor(block);
    if (!processor) {
        state.SkipWithError("the null plug-in did not load");
        return;
    }
    constexpr Vst::ParamID kN = 32;
    Events events;
    for (int i = 0; i < notes; ++i) {
        Vst::Event e = {};
        // Offsets jump about rather than rise. For a block of 64, i = 0, 1, 2 give 0, 37 and 10.
        e.sampleOffset = (i * 37) % block;
        // Even i are note-ons on channel i % 16 and odd i are note-offs. Pitches cycle from 40
        // through 87.
        e.type = i % 2 ? Vst::Event::kNoteOffEvent : Vst::Event::kNoteOnEvent;
        if (i % 2)
            e.noteOff = {0, static_cast<int16>(40 + i % 48), 0.0f, -1, 0.0f};
        else
            e.noteOn = {static_cast<int16>(i % 16), static_cast<int16>(40 + i % 48), 0.0f, 0.7f, 0, -1};
        events.list.push_back(e);
    }
    Changes changes;
    for (int i = 0; i < changeCount; ++i) {
        Queue queue;
        // Every fourth queue (i = 0, 4, 8 …) targets a plug-in parameter below kN. The rest get
        // ids of kN and above: i = 1 gives 32 + 131 = 163.
        queue.id = i % 4 == 0 ? static_cast<Vst::ParamID>(i % kN) : kN + static_cast<Vst::ParamID>((i * 131) % 2080);
        // The two points need not be in time order. For a block of 64, i = 5 puts them at 55 and
        // then 1.
        queue.points = {{(i * 11) % block, 0.25}, {(i * 13) % block, 0.75}};
        changes.queues.push_back(queue);
    }
    // A playing transport at 128 BPM, so the wrapper has tempo and state to pass on.
    Vst::ProcessContext context = {};
    context.state = Vst::ProcessContext::kPlaying;
    context.sampleRate = 48000.0;
    context.tempo = 128.0;
    std::vector<float> left(static_cast<std::size_t>(block)), right(static_cast<std::size_t>(block));
    float* channels[2] = {left.data(), right.data()};
    Vst::AudioBusBuffers output = {};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    Vst::ProcessData data = {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = block;
    data.numOutputs = 1;
    data.outputs = &output;
    data.inputEvents = &events;
    data.inputParameterChanges = &changes;
    data.processContext = &context;

    // The same events and changes are fed every block. ClobberMemory keeps the plug-in's writes to
    // left and right from being dropped.
    for (auto _ : state) {
        processor->process(data);
        benchmark::ClobberMemory();
    }
    // An item is one event or one parameter queue, so a block with no notes or changes counts as
    // none.
    state.SetItemsProcessed(state.iterations() * (notes + changeCount));
    // Deactivation comes before terminate, and release last drops the processor.
    processor->setActive(false);
    processor->terminate();
    processor->release();
}
BENCHMARK(BM_BusyBlock)
    ->ArgNames({"block", "notes", "changes"})
    ->Args({256, 0, 0})
    ->Args({256, 64, 32})
    ->Args({512, 256, 256})
    ->Args({64, 2000, 0});

} // namespace
