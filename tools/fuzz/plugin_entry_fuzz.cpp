// A bounded fuzz driver for the plug-in's outside inputs, as a host delivers them: it loads the
// built plug-in with dlopen, then for a number of rounds hands it mutated state chunks, MIDI and
// system-exclusive events of any bytes, parameter values outside 0..1, blocks of odd sizes and
// sample-rate changes, and checks after every block that the output is finite and that every
// parameter reads back within 0..1. Run it under the sanitizers (tools/sanitize.sh) to catch
// memory faults; a crash, a non-finite sample or a bad read-back ends it with the round's seed.
//
//   korvex_fuzz_plugin_entry <plugin.so> [rounds] [seed] [corpus files...]
#include "vst2_host/vst2_test_host.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using qel::tools::Vst2TestHost;
namespace vst = qel::vst;

const double kRates[] = {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
const float kHostileValues[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(), -1.0f, 2.0f, 1e30f, -1e30f,
                                std::numeric_limits<float>::denorm_min(), 0.0f, 1.0f, 0.5f};

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Fuzzer {
public:
    Fuzzer(Vst2TestHost& host, uint32_t seed, std::vector<std::string> corpus)
        : host_(host), random_(seed), corpus_(std::move(corpus))
    {
    }

    // One round of a few random actions; false when the plug-in misbehaved (said on stderr).
    bool round()
    {
        const int actions = 1 + pick(6);
        for (int i = 0; i < actions; ++i) {
            switch (pick(5)) {
            case 0:
                setChunk();
                break;
            case 1:
                setParameters();
                break;
            case 2:
                changeRate();
                break;
            default:
                break;
            }
            if (!playBlock())
                return false;
        }
        return parametersReadBack();
    }

private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }

    std::string currentChunk()
    {
        void* bytes = nullptr;
        const intptr_t size = host_.dispatch(vst::effGetChunk, 0, 0, &bytes);
        return size > 0 && bytes ? std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(size)) : "";
    }

    // The plug-in's own chunk or a corpus text, mutated: flipped bytes, cut, extended, or noise.
    void setChunk()
    {
        std::string chunk = !corpus_.empty() && pick(2) ? corpus_[static_cast<std::size_t>(pick(static_cast<int>(corpus_.size())))]
                                                        : currentChunk();
        switch (pick(6)) {
        case 0:
            for (int flips = 1 + pick(8); flips > 0 && !chunk.empty(); --flips)
                chunk[static_cast<std::size_t>(pick(static_cast<int>(chunk.size())))] = static_cast<char>(random_());
            break;
        case 1:
            chunk.resize(chunk.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(chunk.size()))));
            break;
        case 2:
            for (int extra = pick(4096); extra > 0; --extra)
                chunk.push_back(static_cast<char>(random_()));
            break;
        case 3:
            chunk.assign(static_cast<std::size_t>(pick(512)), '\0');
            for (char& c : chunk)
                c = static_cast<char>(random_());
            break;
        case 4: {
            // A key line with a hostile number.
            static const char* numbers[] = {"nan", "inf", "-inf", "1e308", "-1e308", "1e-320", "99999999999999999999", "-"};
            chunk += "\n" + std::string(numbers[pick(8)]) + " " + numbers[pick(8)] + "\n";
            break;
        }
        default:
            break; // as it is
        }
        host_.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(chunk.size()), chunk.empty() ? nullptr : chunk.data());
    }

    void setParameters()
    {
        const int count = host_.effect()->numParams;
        if (count <= 0)
            return;
        for (int n = 1 + pick(8); n > 0; --n) {
            const float value = pick(2) ? kHostileValues[pick(static_cast<int>(std::size(kHostileValues)))]
                                        : static_cast<float>(random_()) / 4294967296.0f;
            host_.setParameter(pick(count), value);
        }
    }

    void changeRate()
    {
        // The rate is drawn first, then the block size: a seed replays the same rounds.
        const double rate = kRates[pick(std::size(kRates))];
        const int block = 1 + pick(4096);
        host_.switchRate(rate, block);
    }

    bool playBlock()
    {
        const int frames = pick(8) == 0 ? 1 + pick(4096) : 1 + pick(700);
        // Events of any bytes, system-exclusive dumps among them, at any offset, even outside the block.
        std::vector<vst::VstMidiEvent> midi(static_cast<std::size_t>(pick(40)));
        std::vector<vst::VstMidiSysexEvent> sysex(static_cast<std::size_t>(pick(3)));
        std::vector<std::string> dumps(sysex.size());
        std::vector<vst::VstEvent*> list;
        for (vst::VstMidiEvent& event : midi) {
            event = {};
            event.type = vst::kVstMidiType;
            event.byteSize = sizeof event;
            event.deltaFrames = pick(16) == 0 ? static_cast<int32_t>(random_()) : pick(frames);
            for (char& byte : event.midiData)
                byte = static_cast<char>(pick(3) ? random_() : (0x80 | (random_() & 0x7F)));
            list.push_back(reinterpret_cast<vst::VstEvent*>(&event));
        }
        for (std::size_t i = 0; i < sysex.size(); ++i) {
            dumps[i].assign(static_cast<std::size_t>(pick(300)), '\0');
            for (char& c : dumps[i])
                c = static_cast<char>(random_());
            sysex[i] = {};
            sysex[i].type = vst::kVstSysExType;
            sysex[i].byteSize = sizeof sysex[i];
            sysex[i].deltaFrames = pick(frames);
            sysex[i].dumpBytes = static_cast<int32_t>(dumps[i].size());
            sysex[i].sysexDump = dumps[i].data();
            list.insert(list.begin() + pick(static_cast<int>(list.size()) + 1), reinterpret_cast<vst::VstEvent*>(&sysex[i]));
        }
        if (!list.empty()) {
            std::vector<intptr_t> block(2 + list.size());
            auto* events = reinterpret_cast<vst::VstEvents*>(block.data());
            events->numEvents = static_cast<int32_t>(list.size());
            for (std::size_t i = 0; i < list.size(); ++i)
                events->events[i] = list[i];
            host_.dispatch(vst::effProcessEvents, 0, 0, events);
        }
        left_.assign(static_cast<std::size_t>(frames), 0.0f);
        right_.assign(static_cast<std::size_t>(frames), 0.0f);
        host_.processBlock(left_.data(), right_.data(), frames);
        for (int i = 0; i < frames; ++i) {
            if (!std::isfinite(left_[static_cast<std::size_t>(i)]) || !std::isfinite(right_[static_cast<std::size_t>(i)])) {
                std::fprintf(stderr, "non-finite output at frame %d of a block of %d\n", i, frames);
                return false;
            }
        }
        return true;
    }

    bool parametersReadBack()
    {
        for (int i = 0; i < host_.effect()->numParams; ++i) {
            const float value = host_.getParameter(i);
            if (!(value >= 0.0f && value <= 1.0f)) {
                std::fprintf(stderr, "parameter %d reads back %g\n", i, static_cast<double>(value));
                return false;
            }
        }
        return true;
    }

    Vst2TestHost& host_;
    std::mt19937 random_;
    std::vector<std::string> corpus_;
    std::vector<float> left_;
    std::vector<float> right_;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <plugin.so> [rounds] [seed] [corpus files...]\n", argv[0]);
        return 2;
    }
    const long rounds = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 200;
    const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
    std::vector<std::string> corpus;
    for (int i = 4; i < argc; ++i)
        corpus.push_back(readFile(argv[i]));

    qel::tools::HostSetup setup;
    setup.recordsRequests = false;
    setup.givesTimeInfo = true;
    Vst2TestHost host(setup);
    std::string error;
    if (!host.load(argv[1], &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    host.dispatch(vst::effMainsChanged, 0, 1);
    for (long r = 0; r < rounds; ++r) {
        Fuzzer fuzzer(host, seed + static_cast<uint32_t>(r), corpus);
        if (!fuzzer.round()) {
            std::fprintf(stderr, "round %ld (seed %u) failed\n", r, seed + static_cast<uint32_t>(r));
            return 1;
        }
    }
    host.close();
    std::printf("%ld rounds from seed %u: no fault\n", rounds, seed);
    return 0;
}
