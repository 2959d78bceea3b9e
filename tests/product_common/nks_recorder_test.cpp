// The recorder module: recording a graph's signal on command, the command texts, limited
// samples, restarts, refused saves and recordings cut short, read back with libsndfile.
#include "product_common/nks_recorder.h"

#include "graph_fixture.h"
#include "modular/adapters.h"
#include "modular/midi_event_list.h"
#include "support/module_rig.h"
#include "modules/registry/module_types.h"
#include "product_common/product_module_types.h"
#include "product_common/lua_synth_interface.h"
#include "support/realtime_watch.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qel {
namespace {

namespace fs = std::filesystem;
using test::ModuleRig;

// What libsndfile reads from a file: its description and the samples as 24-bit integers.
struct ReadBack {
    bool opened = false;
    SF_INFO info{};
    std::vector<std::vector<int32_t>> channels;
};

ReadBack readBack(const std::string& path)
{
    ReadBack result;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &result.info);
    if (!file)
        return result;
    result.opened = true;
    const auto frames = static_cast<size_t>(result.info.frames);
    const auto count = static_cast<size_t>(result.info.channels);
    std::vector<int> interleaved(frames * count);
    sf_readf_int(file, interleaved.data(), result.info.frames);
    sf_close(file);
    result.channels.assign(count, std::vector<int32_t>(frames));
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < count; ++c)
            result.channels[c][f] = interleaved[f * count + c] >> 8; // libsndfile scales to 32 bits
    return result;
}

// A sample as a 24-bit file holds it.
int32_t as24(float x) { return static_cast<int32_t>(x * 8388608.0f); }

bool sendCommand(CModule* record, std::string_view text)
{
    return record->attachService(record, kServiceDataBlock, text.data(), static_cast<uint32_t>(text.size())) != 0;
}

NKSRecorder& recorderOf(CModule* record) { return *static_cast<NKSRecorder*>(adaptedModule(record)); }

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "korvex_recorder_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    size_t filesInDir() const
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }

    fs::path dir_;
};

// A synth whose graph script places the recorder by its type id behind the host's audio input;
// a factory given makes the recorder of that type in place of the product's.
struct RecorderGraph : test::GraphFixture {
    explicit RecorderGraph(ModuleFactory recorderFactory = nullptr)
    {
        fillProductTypeRepository(types);
        if (recorderFactory)
            types.typeById("nks_recorder")->setFactory(recorderFactory);
        build("g.add('ain', 'test_audio_in') g.add('rec', 'nks_recorder')"
              " g.connect('ain', 1, 'rec', 1) g.connect('ain', 2, 'rec', 2)");
    }
    ~RecorderGraph() { synth.release(); }

    CModule* recorder() const { return synth.synth() ? module("rec") : nullptr; }
};

// Host input blocks whose left channel counts frames (in steps a 24-bit file holds exactly,
// wrapping below full scale) and whose right channel is its negative.
struct CountingInput {
    static constexpr int kFrames = 64;
    static constexpr int kWrap = 8192;
    static constexpr float kStep = 1.0f / 8192.0f;
    int next = 0;
    MidiEventList midi;
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
    std::vector<float> outLeft = std::vector<float>(kFrames), outRight = std::vector<float>(kFrames);
    float* inputs[2] = {left.data(), right.data()};
    float* outputs[2] = {outLeft.data(), outRight.data()};

    void prepare()
    {
        for (int i = 0; i < kFrames; ++i) {
            left[i] = static_cast<float>((next + i) % kWrap) * kStep;
            right[i] = -left[i];
        }
        next += kFrames;
    }
    static int32_t count(int32_t sample) { return sample / 1024; }
};

TEST_F(RecorderTest, AGraphRecordsItsInputAndWritesItOnCommand)
{
    RecorderGraph graph;
    CModule* rec = graph.recorder();
    ASSERT_NE(rec, nullptr) << engineDiagnostic();
    EXPECT_STREQ(rec->typeName, "nks_recorder");
    EXPECT_EQ(rec->inputCount, 2);
    EXPECT_EQ(rec->outputCount, 0);
    EXPECT_EQ(rec->acceptsService(rec, kServiceDataBlock), 1);
    EXPECT_EQ(rec->acceptsService(rec, kServiceAudioInput), 0);

    CountingInput input;
    const auto run = [&](int blocks) {
        long allocations = 0, locks = 0;
        for (int b = 0; b < blocks; ++b) {
            input.prepare();
            test::RealtimeWatch watch;
            graph.synth.process(&input.midi, nullptr, input.inputs, input.outputs, CountingInput::kFrames, 2, 2,
                                nullptr);
            allocations += watch.counts().allocations;
            locks += watch.counts().locks;
        }
        EXPECT_EQ(allocations, 0);
        EXPECT_EQ(locks, 0);
    };
    run(5); // not recorded
    const std::string file = path("take 1.aif");
    ASSERT_TRUE(sendCommand(rec, file));
    run(100);
    ASSERT_TRUE(sendCommand(rec, "stop"));
    run(3); // not recorded either

    EXPECT_EQ(fs::file_size(file), 54u + 38400u); // the header and 6400 frames of 2 x 3 bytes
    const ReadBack back = readBack(file);
    ASSERT_TRUE(back.opened) << sf_strerror(nullptr);
    EXPECT_EQ(back.info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    EXPECT_EQ(back.info.samplerate, 48000);
    EXPECT_EQ(back.info.channels, 2);
    ASSERT_EQ(back.info.frames, 6400);
    for (int f = 0; f < 6400; ++f) {
        ASSERT_EQ(CountingInput::count(back.channels[0][f]), 5 * 64 + f) << f;
        ASSERT_EQ(back.channels[1][f], -back.channels[0][f]) << f;
    }
}

// A recorder whose commands wait for the audio side's acknowledgement up to the test's hang guard
// in place of the product's one second, which an audio thread kept off a loaded machine's cores
// can outlast: the commands succeed when the audio side answers, however late.
struct PatientRecorder : NKSRecorder {
    PatientRecorder()
        : NKSRecorder({.commandWait = std::chrono::milliseconds(test::kHangGuardMilliseconds)})
    {
    }
};

CModule* createPatientRecorder(const char* line)
{
    return createAdaptedModule<PatientRecorder>("nks_recorder", line);
}

TEST_F(RecorderTest, CommandsFromAnotherThreadLeaveNoGapsWhileTheAudioRuns)
{
    RecorderGraph graph(createPatientRecorder);
    CModule* rec = graph.recorder();
    ASSERT_NE(rec, nullptr);
    std::atomic<bool> quit{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        CountingInput input;
        while (!quit.load()) {
            input.prepare();
            graph.synth.process(&input.midi, nullptr, input.inputs, input.outputs, CountingInput::kFrames, 2, 2,
                                nullptr);
            blocks.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    // Each command is taken at the start of a block: of the blocks that end after it returned,
    // all but the first record.
    auto blocksPass = [&](int count) {
        const int from = blocks.load();
        return test::waitFor([&] { return blocks.load() >= from + count; });
    };
    // A restart in the middle discards the first take's samples; each take is one unbroken run.
    const std::string first = path("first.aif"), second = path("second.aif");
    EXPECT_TRUE(sendCommand(rec, first));
    EXPECT_TRUE(blocksPass(4)) << test::notWithinGuard("four blocks of the first take");
    EXPECT_TRUE(sendCommand(rec, second));
    EXPECT_TRUE(blocksPass(4)) << test::notWithinGuard("four blocks of the second take");
    EXPECT_TRUE(sendCommand(rec, "stop"));
    quit = true;
    audio.join();

    EXPECT_FALSE(fs::exists(first));
    const ReadBack back = readBack(second);
    ASSERT_TRUE(back.opened);
    ASSERT_GT(back.info.frames, 64);
    for (size_t f = 0; f < back.channels[0].size(); ++f) {
        ASSERT_EQ(back.channels[1][f], -back.channels[0][f]) << f;
        if (f > 0) {
            const int32_t step =
                CountingInput::count(back.channels[0][f]) - CountingInput::count(back.channels[0][f - 1]);
            ASSERT_EQ((step + CountingInput::kWrap) % CountingInput::kWrap, 1) << f;
        }
    }
}

TEST_F(RecorderTest, CommandTexts)
{
    ModuleRig rig(create_nks_recorder, "48000 1024 rec");
    ASSERT_NE(rig.module, nullptr) << engineDiagnostic();
    CModule* rec = rig.module;
    NKSRecorder& recorder = recorderOf(rec);
    rig.fillAll(0.25f);

    // "stop" with nothing recording does nothing and succeeds.
    EXPECT_TRUE(sendCommand(rec, "stop"));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(filesInDir(), 0u);

    // Texts that only look like the command are paths.
    for (const char* text : {"Stop", "stop ", "stopp", " stop"}) {
        EXPECT_TRUE(sendCommand(rec, text)) << text;
        EXPECT_TRUE(recorder.isRecording()) << text;
        EXPECT_EQ(recorder.path(), text);
    }

    // The length decides, not a terminating zero: four bytes of "stopped" stop the recording.
    const std::string file = path("a.aif");
    const std::string padded = file + "#not part of it";
    EXPECT_EQ(rec->attachService(rec, kServiceDataBlock, padded.data(), static_cast<uint32_t>(file.size())), 1);
    EXPECT_EQ(recorder.path(), file);
    rig.run(64);
    // Empty or missing texts and other kinds are refused and leave the recording running.
    EXPECT_EQ(rec->attachService(rec, kServiceDataBlock, "", 0u), 0);
    EXPECT_EQ(rec->attachService(rec, kServiceDataBlock, static_cast<const char*>(nullptr), 5u), 0);
    EXPECT_EQ(rec->attachService(rec, kServiceTransport, nullptr), 0);
    EXPECT_TRUE(recorder.isRecording());
    rig.run(36);
    const char stopped[] = "stopped";
    EXPECT_EQ(rec->attachService(rec, kServiceDataBlock, stopped, 4u), 1);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(filesInDir(), 1u);
    const ReadBack back = readBack(file);
    ASSERT_TRUE(back.opened);
    ASSERT_EQ(back.info.frames, 100);
    EXPECT_EQ(back.channels[0][99], as24(0.25f));

    // A second "stop" finds nothing to save; a recording the module is destroyed with is never written.
    EXPECT_TRUE(sendCommand(rec, "stop"));
    {
        ModuleRig other(create_nks_recorder, "48000 1024 rec2");
        EXPECT_TRUE(sendCommand(other.module, path("never.aif")));
        other.run(64);
    }
    EXPECT_EQ(filesInDir(), 1u);
}

TEST_F(RecorderTest, SamplesAreKeptInsideFullScale)
{
    ModuleRig rig(create_nks_recorder, "44100 1024 rec");
    const struct {
        float in;
        int32_t stored;
    } cases[] = {
        {1.2f, 8388524},   {-3.0f, -8388524}, {1.0f, 8388524}, {-1.0f, -8388524},
        {0.5f, 4194304},   {-0.25f, -2097152}, {0.0f, 0},      {std::nanf(""), 0},
        {INFINITY, 8388524},
    };
    const std::string file = path("limits.aiff");
    ASSERT_TRUE(sendCommand(rig.module, file));
    for (const auto& c : cases) {
        rig.fill(1, c.in);
        rig.fill(2, -c.in);
        rig.run(1);
    }
    ASSERT_TRUE(sendCommand(rig.module, "stop"));
    const ReadBack back = readBack(file);
    ASSERT_TRUE(back.opened);
    EXPECT_EQ(back.info.samplerate, 44100);
    ASSERT_EQ(back.info.frames, static_cast<sf_count_t>(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(back.channels[0][i], cases[i].stored) << cases[i].in;
        EXPECT_EQ(back.channels[1][i], -cases[i].stored) << cases[i].in;
    }
}

TEST_F(RecorderTest, ARateAiffCannotNameRecordsButIsNotSaved)
{
    ModuleRig rig(create_nks_recorder, "12000 1024 rec");
    const std::string file = path("slow.aif");
    ASSERT_TRUE(sendCommand(rig.module, file));
    rig.fillAll(0.5f);
    rig.run(256);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(sendCommand(rig.module, "stop"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: couldn't save file to " + file + "\n");
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(recorderOf(rig.module).isRecording());
}

// A recorder whose room is never added to: a recording longer than the reserved ten seconds.
struct RecorderWithoutGrowth : NKSRecorder {
    RecorderWithoutGrowth() : NKSRecorder(RecordingBuffer::Options{std::chrono::milliseconds(1000), false}) {}
};

CModule* createRecorderWithoutGrowth(const char* line)
{
    return createAdaptedModule<RecorderWithoutGrowth>("nks_recorder", line);
}

TEST_F(RecorderTest, ARecordingCutShortIsSavedUpToTheCutAndReportedInOneLine)
{
    ModuleRig rig(createRecorderWithoutGrowth, "8000 1024 rec");
    ASSERT_NE(rig.module, nullptr);
    const std::string file = path("long.aif");
    ASSERT_TRUE(sendCommand(rig.module, file));
    rig.fill(1, 0.125f);
    rig.fill(2, -0.125f);
    long allocations = 0;
    for (int done = 0; done < 81000; done += 500) { // 10 s at 8000 Hz and 1000 frames more
        test::RealtimeWatch watch;
        rig.run(500);
        allocations += watch.counts().allocations + watch.counts().locks;
    }
    EXPECT_EQ(allocations, 0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(sendCommand(rig.module, "stop"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "WARNING: recording to " + file + " was cut short after 80000 frames; 1000 later frames were dropped\n");
    const ReadBack back = readBack(file);
    ASSERT_TRUE(back.opened);
    ASSERT_EQ(back.info.frames, 80000);
    EXPECT_EQ(back.channels[0][79999], as24(0.125f));
    EXPECT_EQ(back.channels[1][79999], as24(-0.125f));
}

} // namespace
} // namespace qel
