// The product instrument's cost: 16 held voices rendered for 10 seconds of audio through the
// product synth built from the staged product scripts, and the same engine with no note playing
// (every voice asleep), which is the engine frame's own overhead; then the same instrument grown to
// 64 voices, all held. Counters: nanoseconds per voice per sample (frame overhead taken off) and the
// multiple of real time.
#include "modular/midi_event_list.h"
#include "product_common/qel_dsp_interface.h"
#include "product_custom/old_school_lua_synth_definitions.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

using namespace qel;

constexpr int kVoices = 16;
constexpr int kManyVoices = 64;
constexpr int kBlock = 512;
constexpr double kRate = 44100.0;
constexpr int kBlocks = static_cast<int>(10.0 * kRate / kBlock) + 1; // 10 s of audio

namespace fs = std::filesystem;

fs::path stagedProgramFiles()
{
    char exe[PATH_MAX] = {};
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    return fs::path(std::string(exe, n > 0 ? n : 0)).parent_path().parent_path() / "program-files";
}

// A copy of the staged product folder whose graph script has `voices` voices; empty when the
// staged graph does not state its polyphony where expected.
fs::path productWithVoices(int voices)
{
    const fs::path copy = fs::temp_directory_path() / ("korvex-bench-" + std::to_string(getpid()));
    fs::remove_all(copy);
    fs::copy(stagedProgramFiles(), copy, fs::copy_options::recursive);
    const fs::path graph = copy / "Qelmark" / "Korvex 2" / "korvex_2_graph.lua";
    std::stringstream text;
    text << std::ifstream(graph).rdbuf();
    std::string script = text.str();
    const std::string stated = "\nM.voices = 16\n";
    const size_t at = script.find(stated);
    if (at == std::string::npos)
        return {};
    script.replace(at, stated.size(), "\nM.voices = " + std::to_string(voices) + "\n");
    std::ofstream(graph, std::ios::trunc) << script;
    return copy;
}

struct Engine {
    // The product synth from the scripts under `programFiles` (the build tree's staged ones by default).
    explicit Engine(const fs::path& programFiles = stagedProgramFiles())
    {
        setenv("KORVEX_PROGRAM_FILES", programFiles.c_str(), 1);
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        synth = createProductSynth();
    }
    ~Engine() { ReleaseSynth(synth); }
    void block(MidiEventList* midi)
    {
        float* outs[2] = {left, right};
        synth->process(midi, nullptr, nullptr, outs, kBlock, 0, 2, nullptr);
        benchmark::DoNotOptimize(left[0]);
    }

    QelDSPInterface* synth = nullptr;
    float left[kBlock] = {};
    float right[kBlock] = {};
};

// An engine with `voices` held notes, past their attacks and the level gains' glide.
std::unique_ptr<Engine> playing(int voices, const fs::path& programFiles = stagedProgramFiles())
{
    auto engine = std::make_unique<Engine>(programFiles);
    MidiEventList notes;
    // Sixteen voices on even notes from 40; more voices on the odd notes from 21, so no two share a key.
    for (int k = 0; k < voices; ++k)
        notes.add(0, 0x90, static_cast<uint8_t>(k < kVoices ? 40 + 2 * k : 21 + 2 * (k - kVoices)), 100);
    MidiEventList none;
    engine->block(&notes);
    for (int i = 0; i < 40; ++i)
        engine->block(&none);
    return engine;
}

// Seconds of wall time that 10 seconds of audio take.
double tenSeconds(Engine& engine)
{
    MidiEventList none;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBlocks; ++i)
        engine.block(&none);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr double kAudioSeconds = static_cast<double>(kBlocks) * kBlock / kRate;
constexpr double kSamples = static_cast<double>(kBlocks) * kBlock;

void run(benchmark::State& state, int voices, const fs::path& programFiles = stagedProgramFiles())
{
    auto engine = playing(voices, programFiles);
    if (engine->synth->getParameterCount() == 0) {
        state.SkipWithError("the product scripts were not found (build the korvex_2_layout target)");
        return;
    }
    // The frame's own cost, measured apart on an engine where no note plays.
    double frame = 0.0;
    if (voices > 0) {
        auto idle = playing(0, programFiles);
        frame = tenSeconds(*idle);
    }
    double total = 0.0;
    for (auto _ : state) {
        const double took = tenSeconds(*engine);
        state.SetIterationTime(took);
        total += took;
    }
    const double each = total / static_cast<double>(state.iterations());
    state.counters["realtime_x"] = kAudioSeconds / each;
    state.counters["ns_per_sample"] = each * 1e9 / kSamples;
    if (voices > 0) {
        state.counters["frame_ns_per_sample"] = frame * 1e9 / kSamples;
        state.counters["ns_per_voice_sample"] = (each - frame) * 1e9 / (kSamples * voices);
    }
}

// The engine frame alone: keyboard, level gains, master and output, every voice asleep.
void BM_ProductFrameOverhead(benchmark::State& state) { run(state, 0); }
BENCHMARK(BM_ProductFrameOverhead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Sixteen held voices for 10 seconds of audio.
void BM_ProductSixteenHeldVoices(benchmark::State& state) { run(state, kVoices); }
BENCHMARK(BM_ProductSixteenHeldVoices)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The same instrument grown to 64 voices, all held: the frame's cost grows with the voices it
// keeps, and the voices' with the cache they share.
void BM_ProductSixtyFourHeldVoices(benchmark::State& state)
{
    const fs::path product = productWithVoices(kManyVoices);
    if (product.empty()) {
        state.SkipWithError("the staged graph script no longer states 'M.voices = 16'");
        return;
    }
    run(state, kManyVoices, product);
    fs::remove_all(product);
}
BENCHMARK(BM_ProductSixtyFourHeldVoices)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

} // namespace
