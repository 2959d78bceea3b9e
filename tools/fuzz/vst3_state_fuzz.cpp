// A bounded fuzz driver for the VST 3 wrapper's setState: random bytes, containers and banks with
// hostile sizes, valid forms cut at every length, with and without the bypass mark, on streams
// left anywhere. Built with AddressSanitizer (the wrapper compiled in), so a read past the data
// ends the run; the VST 2 plug-in is the test's fake, installed under a prefix of this process.
//
//   korvex_fuzz_vst3_state <fake plug-in library> [rounds] [seed]
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "public.sdk/source/common/memorystream.h"
#include "vst3/generic_vst3_processor.h"

namespace {

using namespace Steinberg;
using Bytes = std::vector<uint8_t>;

// Each next() call draws every choice from random_ in a fixed order, so one seed yields the same
// sequence of inputs.
class Generator {
public:
    explicit Generator(uint32_t seed) : random_(seed) {}

    // Six forms are equally likely: up to 299 noise bytes; a bank; a container around a bank;
    // either of those cut short; a four-byte tag followed by noise; or a container around noise.
    // Then one input in four gets a hostile field and one in three gets "--bypass" appended.
    Bytes next()
    {
        Bytes bytes;
        switch (pick(6)) {
        case 0:
            bytes = noise(pick(300));
            break;
        case 1:
            bytes = bank(pick(80));
            break;
        case 2:
            bytes = container(bank(pick(40)));
            break;
        case 3: { // a valid form cut short
            Bytes whole = pick(2) ? bank(pick(40)) : container(bank(pick(40)));
            // pick(size + 1) gives a length from 0 to the full size, so both the empty and the
            // uncut forms occur.
            whole.resize(static_cast<std::size_t>(pick(static_cast<int>(whole.size()) + 1)));
            bytes = whole;
            break;
        }
        case 4:
            bytes = tagged(pick(2) ? "VstW" : (pick(2) ? "CcnK" : "VST3"), pick(200));
            break;
        default:
            bytes = container(noise(pick(200)));
            break;
        }
        if (pick(4) == 0)
            hostileField(bytes);
        if (pick(3) == 0)
            bytes.insert(bytes.end(), {'-', '-', 'b', 'y', 'p', 'a', 's', 's'});
        return bytes;
    }

    // Returns 0 for a range of zero or less instead of dividing by it.
    int pick(int range) { return range > 0 ? static_cast<int>(random_() % static_cast<uint32_t>(range)) : 0; }

private:
    Bytes noise(int size)
    {
        Bytes bytes(static_cast<std::size_t>(size));
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(random_());
        return bytes;
    }

    // Writes big-endian, most significant byte first; for example, 160 becomes 00 00 00 A0.
    static void put(Bytes& bytes, std::size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }

    Bytes tagged(const char* tag, int size)
    {
        // The tag overwrites the first four of size + 4 noise bytes, leaving size noise bytes
        // after it.
        Bytes bytes = noise(size + 4);
        std::copy(tag, tag + 4, bytes.begin());
        return bytes;
    }

    Bytes bank(int chunk)
    {
        // 160 header bytes plus the chunk. Offset 0 holds "CcnK", 8 one of two tags, 20 a value
        // from 1 to 3, and 156 a length of chunk-1 to chunk+1, so the stated length may miss the
        // real one by a byte either way.
        Bytes bytes = noise(160 + chunk);
        std::copy_n("CcnK", 4, bytes.begin());
        std::copy_n(pick(2) ? "FBCh" : "FxBk", 4, bytes.begin() + 8);
        put(bytes, 20, static_cast<uint32_t>(1 + pick(3)));
        put(bytes, 156, static_cast<uint32_t>(chunk + pick(3) - 1));
        return bytes;
    }

    Bytes container(const Bytes& content)
    {
        // 8 or 24 bytes, grown to at least 12. It holds "VstW", the size minus 8 at 4 (4 or 16),
        // and at 8 the value 2 one time in eight, otherwise 1, followed by the content.
        Bytes bytes = noise(8 + pick(2) * 16);
        bytes.resize(std::max<std::size_t>(bytes.size(), 12));
        std::copy_n("VstW", 4, bytes.begin());
        put(bytes, 4, static_cast<uint32_t>(bytes.size() - 8));
        put(bytes, 8, static_cast<uint32_t>(pick(8) == 0 ? 2 : 1));
        bytes.insert(bytes.end(), content.begin(), content.end());
        return bytes;
    }

    void hostileField(Bytes& bytes)
    {
        static const uint32_t values[] = {0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFF8u, 160, 0};
        // The same offsets the bank and container write their fields at. A field is overwritten
        // only where all four bytes fit.
        static const std::size_t places[] = {4, 8, 20, 156, 164, 176};
        const std::size_t at = places[pick(6)];
        if (at + 4 <= bytes.size())
            put(bytes, at, values[pick(6)]);
    }

    std::mt19937 random_;
};

std::string installFake(const char* library)
{
    namespace fs = std::filesystem;
    // The process id keeps concurrent runs apart; main points KORVEX_PROGRAM_FILES at this prefix
    // and removes it at the end.
    const fs::path prefix = fs::temp_directory_path() / ("korvex-vst3-state-fuzz-" + std::to_string(getpid()));
    const fs::path folder = prefix / "Qelmark" / "Korvex 2" / "bin64";
    fs::create_directories(folder);
    fs::copy_file(library, folder / "Korvex 2 Shared.bin", fs::copy_options::overwrite_existing);
    return prefix.string();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: korvex_fuzz_vst3_state <fake plug-in library> [rounds] [seed]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2000;
    const uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
    const std::string prefix = installFake(argv[1]);
    setenv("KORVEX_PROGRAM_FILES", prefix.c_str(), 1);

    auto* processor = new qel::GenericVst3Processor();
    if (processor->initialize(nullptr) != kResultOk) {
        std::fprintf(stderr, "korvex_fuzz_vst3_state: the fake plug-in did not load from %s\n", prefix.c_str());
        return 1;
    }
    // The wrapper's state messages would fill the log; only the outcome counts here.
    std::fflush(stdout);
    // Keeps the real stdout so that it can be restored after the rounds.
    const int savedStdout = dup(1);
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;

    Generator generator(seed);
    int accepted = 0;
    for (int round = 0; round < rounds; ++round) {
        // Exactly as long as the data: a read past it is a heap overflow the sanitizer reports.
        const Bytes bytes = generator.next();
        // Allocated at exactly the data's size (zero for empty input), so even a one-byte overread
        // lands outside the block.
        auto* memory = static_cast<char*>(std::malloc(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), memory);
        MemoryStream stream(memory, static_cast<TSize>(bytes.size()));
        // Starts the stream anywhere from 0 to the end, so setState also sees streams partly read
        // or already at their end.
        stream.seek(generator.pick(static_cast<int>(bytes.size()) + 1), IBStream::kIBSeekSet, nullptr);
        // Rejection is an expected outcome; the count only goes into the closing report.
        accepted += processor->setState(&stream) == kResultOk ? 1 : 0;
        std::free(memory);
    }

    std::fflush(stdout);
    dup2(savedStdout, 1);
    processor->terminate();
    processor->release();
    std::filesystem::remove_all(prefix);
    std::fprintf(stderr, "korvex_fuzz_vst3_state: %d rounds, %d accepted\n", rounds, accepted);
    return 0;
}
