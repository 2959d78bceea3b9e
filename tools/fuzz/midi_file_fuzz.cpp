// A bounded fuzz driver for the Standard MIDI File reader and its playback walk: seed files are
// mutated (bytes flipped, lengths and counts made hostile, chunks cut, repeated and spliced) and
// read; every accepted song is walked to its end. Run it under the sanitizers (tools/sanitize.sh)
// to catch memory faults; a walk that does not end, or an event past the song's end, ends the run
// with the round's seed.
//
//   korvex_fuzz_midi_files [rounds] [seed] seed files...
#include "modules/midi/midi_file.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

using qel::MidiFileData;
using qel::MidiFileEvent;
using qel::MidiFilePlayback;

using Bytes = std::vector<uint8_t>;

Bytes readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Mutator {
public:
    explicit Mutator(uint32_t seed) : random_(seed) {}

    Bytes mutate(Bytes bytes, const std::vector<Bytes>& corpus)
    {
        const int edits = 1 + pick(5);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = bytes.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(bytes.size())));
            switch (pick(7)) {
            case 0:
                if (!bytes.empty())
                    bytes[at] = static_cast<uint8_t>(random_());
                break;
            case 1: // a hostile 32-bit length or 16-bit count
                for (int k = 0; k < 4 && at + static_cast<std::size_t>(k) < bytes.size(); ++k)
                    bytes[at + static_cast<std::size_t>(k)] = pick(2) ? 0xFF : 0x7F;
                break;
            case 2:
                bytes.resize(at);
                break;
            case 3: // a run of status or variable-length bytes
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::size_t>(1 + pick(8)),
                             static_cast<uint8_t>(pick(2) ? 0x80 | random_() : 0xFF));
                break;
            case 4: { // a part repeated
                const std::size_t length = static_cast<std::size_t>(pick(64));
                const Bytes part(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                 bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + length)));
                bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), part.begin(), part.end());
                break;
            }
            case 5: { // spliced with another seed
                const Bytes& other = corpus[static_cast<std::size_t>(pick(static_cast<int>(corpus.size())))];
                const std::size_t from = other.empty() ? 0 : static_cast<std::size_t>(pick(static_cast<int>(other.size())));
                bytes.resize(at);
                bytes.insert(bytes.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
                break;
            }
            default:
                bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + static_cast<std::size_t>(pick(16)))));
                break;
            }
        }
        return bytes;
    }

private:
    int pick(int n) { return static_cast<int>(random_() % static_cast<uint32_t>(n)); }
    std::mt19937 random_;
};

// Walks the whole song; false when the walk misbehaves.
bool walk(const MidiFileData& song)
{
    MidiFilePlayback playback(song);
    std::size_t total = 0;
    for (const std::vector<MidiFileEvent>& list : song.eventLists)
        total += list.size();
    MidiFileEvent event;
    std::size_t list = 0;
    std::size_t walked = 0;
    const uint64_t limit = uint64_t{1} << 40;
    while (playback.nextEvent(limit, event, list)) {
        if (list >= song.eventLists.size() || ++walked > total) {
            std::fprintf(stderr, "the walk handed list %zu or more events than the %zu stored\n", list, total);
            return false;
        }
    }
    if (walked != total) {
        std::fprintf(stderr, "the walk ended after %zu of %zu events\n", walked, total);
        return false;
    }
    playback.rewind();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s rounds seed files...\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const uint32_t seed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    std::vector<Bytes> corpus;
    for (int i = 3; i < argc; ++i)
        corpus.push_back(readFile(argv[i]));

    Mutator mutator(seed);
    int accepted = 0;
    for (int round = 0; round < rounds; ++round) {
        const Bytes& base = corpus[static_cast<std::size_t>(round) % corpus.size()];
        const Bytes bytes = round < static_cast<int>(corpus.size()) ? base : mutator.mutate(base, corpus);
        MidiFileData song;
        int32_t level = 0;
        if (!qel::readMidiFile(bytes.data(), bytes.size(), song, &level))
            continue;
        ++accepted;
        if (!walk(song)) {
            std::fprintf(stderr, "round %d of seed %u failed\n", round, seed);
            return 1;
        }
    }
    std::printf("%d files read, %d accepted\n", rounds, accepted);
    return 0;
}
