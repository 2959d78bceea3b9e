// Hostile Standard MIDI Files: read, walked and played by both players, each case in a child
// process under a small address-space limit, so that a crash, a hang or an allocation sized by a
// length the file announces fails that case alone.
#include "modules/io/transport.h"
#include "modules/midi/midi_file.h"
#include "modules/midi/midi_file_player_2.h"
#include "modules/midi/multi_midi_file_player.h"

#include "modules/midi/midi_file_bytes.h"
#include "modules/midi/midi_player_rig.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace qel::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Fixed at compile time: under AddressSanitizer the child gets a 300-second alarm instead of 60
// and no address-space limit.
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// Room above what the process already maps: a file can't make the reader take more.
constexpr uint64_t kAddressRoom = 96ull << 20;

// Reads the first field of /proc/self/statm, which is the whole mapped size in pages, and
// multiplies it by the page size. If the file can't be read, pages stays 0 and the child's limit
// is the bare 96 MiB room.
uint64_t mappedBytes()
{
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs body in a child process; the child's answer (empty = fine) or how it ended.
std::string inChild(const std::function<std::string()>& body)
{
    // Flushes every stdio stream before fork, so text already buffered in the parent is not copied
    // into the child.
    std::fflush(nullptr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // The alarm's default action kills the child, and the parent then reports it as killed by
        // a signal rather than waiting forever.
        alarm(kAddressSanitizer ? 300 : 60); // a hang ends the child
        // AddressSanitizer's shadow memory can't live under an address-space limit; its own
        // max_allocation_size_mb takes that part there.
        if (!kAddressSanitizer) {
            // The limit sits above what is mapped at this moment, so what the harness has already
            // mapped does not use up the room. For example, 40 MiB mapped gives a limit of 136
            // MiB.
            const rlim_t limit = mappedBytes() + kAddressRoom;
            const rlimit r{limit, limit};
            setrlimit(RLIMIT_AS, &r);
        }
        std::string answer;
        try {
            // An allocation refused under the limit usually arrives here as std::bad_alloc. It
            // becomes an "exception: ..." answer, so the case fails instead of the child dying
            // silently.
            answer = body();
        } catch (const std::exception& e) {
            answer = std::string("exception: ") + e.what();
        }
        // A failed write exits with 3, so the parent still sees a nonzero exit even though it
        // received no text.
        if (!answer.empty() && write(pipeEnds[1], answer.data(), answer.size()) < 0)
            _exit(3);
        // _exit skips destructors and atexit handlers, so the child never tears down or reports
        // the test framework state it inherited from the parent.
        _exit(answer.empty() ? 0 : 1);
    }
    close(pipeEnds[1]);
    std::string answer;
    char buffer[512];
    ssize_t n;
    // Reads until end of file, which comes only when the child's write end closes at exit. The
    // pipe is drained before waitpid, so a long answer cannot block the child on a full pipe.
    while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // A signal (crash, alarm) is a failure even when the child managed to write part of an answer
    // first.
    if (WIFSIGNALED(status))
        return answer + " killed by signal " + std::to_string(WTERMSIG(status));
    // A nonzero exit with no text, such as 3 from a failed write, is still reported as a failure.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && answer.empty())
        return "exit " + std::to_string(WEXITSTATUS(status));
    return answer;
}

// Channel messages the players send must carry data bytes; resets and notes-off are channel 1.
std::string checkPlayed(const std::vector<PlayedEvent>& played)
{
    // Status must be a channel message (0x80 to 0xEF) and both data bytes must be at most 0x7F.
    // System and meta events are never acceptable output here.
    for (const PlayedEvent& e : played)
        if (e.status < 0x80 || e.status > 0xEF || e.data1 > 0x7F || e.data2 > 0x7F)
            return "bad event " + std::to_string(e.status) + " " + std::to_string(e.data1) + " " +
                   std::to_string(e.data2);
    return "";
}

// Everything a hostile file goes through: the reader, a full walk, the single player looping
// on a fast clock and the multi player on transports of absurd tempo.
std::string exercise(const Bytes& file)
{
    // readMidiFile's result is ignored. Only a crash, hang, runaway allocation or malformed
    // outgoing event fails a case.
    MidiFileData song;
    readMidiFile(file.data(), file.size(), song);
    MidiFilePlayback walk(song);
    MidiFileEvent e;
    std::size_t list = 0;
    // A limit of the largest uint64_t lets the walk yield every event the reader kept.
    while (walk.nextEvent(std::numeric_limits<uint64_t>::max(), e, list)) {
    }
    {
        PlayerRig single(create_midi_file_player_2, "44100 512 p2", false);
        single.deliver(file);
        // Input 2 is the play gate. At 1.0 the player runs on the pulses alone.
        single.rig.fill(2, 1.0f); // play gate high
        for (int block = 0; block < 6; ++block) {
            // A pulse every 2 samples over 6 blocks of 512 makes 768 pulses. That is enough to
            // reach the end of short songs and loop.
            single.pulseEvery(2);
            single.run(512);
        }
        if (std::string bad = checkPlayed(single.take()); !bad.empty())
            return "single player: " + bad;
    }
    // Each tempo gets a fresh multi player and transport, so a state broken by the huge or
    // infinite tempo cannot carry over into the 120 case.
    for (const float tempo : {1e30f, std::numeric_limits<float>::infinity(), 120.0f}) {
        PlayerRig multi(create_multi_midi_file_player, "48000 512 mp", true);
        CModule* transport = create_transport("48000 512 clock");
        transportData(transport)->tempo = tempo;
        multi.bind(transport);
        // The multi player is handed the file behind one leading zero byte.
        Bytes payload{0};
        payload.insert(payload.end(), file.begin(), file.end());
        multi.deliver(payload);
        // 0xFA is the MIDI real-time Start byte, sent on control 0 to set the player running.
        multi.control(0, 0xFA);
        for (int block = 0; block < 6; ++block)
            multi.run(512);
        // The transport is freed before the check so that it is released whichever way the check
        // goes.
        freeModuleTree(transport);
        if (std::string bad = checkPlayed(multi.take()); !bad.empty())
            return "multi player: " + bad;
    }
    return "";
}

// Keeps only the hex bytes of each FILE record; its name and format are read and dropped. Every
// other word the script prints, LIST and E lines included, is skipped as not "FILE". The exit code
// is not checked: a failing script yields fewer files and trips the size assertion.
std::vector<Bytes> midoFiles()
{
    const CommandResult run = runCommand(std::string(systemPython()) + " " +
                                         fixturePath(KORVEX_TEST_DIR, "midi_file_reference.py"));
    std::vector<Bytes> files;
    std::istringstream in(run.output);
    std::string word;
    while (in >> word)
        if (word == "FILE") {
            std::string name, hex;
            int format = 0;
            in >> name >> format >> hex;
            files.push_back(fromHex(hex));
        }
    return files;
}

// The project's 15-bit generator, seeded per case, so every run mutates the same way.
struct Lcg {
    uint32_t seed;
    // The state becomes seed × 214013 + 2531011 modulo 2^32, and bits 16 to 30 are returned. For
    // example, seed 1 becomes 2745024, which gives 41.
    int next() { return static_cast<int>(((seed = seed * 214013u + 2531011u) >> 16) & 0x7FFF); }
};

TEST(MidiFileHostile, AnnouncedLengthsAndValuesBeyondReason)
{
    const Bytes note = noteOn(0, 0, 60, 100);
    const Bytes notes = join({noteOn(0, 4, 60, 100), noteOn(96, 4, 60, 0), noteOn(0, 4, 62, 90), noteOn(96, 4, 62, 0)});
    // 4000 continuation bytes (top bit set) and then 0x01 ending the variable-length delta. A
    // reader that keeps shifting overflows long before the end.
    Bytes endlessDelta(4000, 0xFF);
    endlessDelta.push_back(0x01);
    Bytes farDeltas;
    // FF FF FF 7F is the largest four-byte delta, 0x0FFFFFFF ticks. Forty of them sum to about
    // 1.07e10 ticks, past 2^32, each followed by a note-on.
    for (int k = 0; k < 40; ++k)
        farDeltas = join({farDeltas, {0xFF, 0xFF, 0xFF, 0x7F, 0x90, 0x3C, 0x40}});
    struct Case {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"meta length 0x0FFFFFFF", join({header(0, 1, 96), track(join({{0x00, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0x7F}, note}))})},
        {"meta length in 40 bytes", join({header(0, 1, 96), track(join({{0x00, 0xFF, 0x01}, Bytes(40, 0xFF), {0x7F}}))})},
        {"system exclusive of length 0x0FFFFFFF", join({header(0, 1, 96), track({0x00, 0xF0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2})})},
        {"track chunk of length 0xFFFFFFF0", join({header(0, 1, 96), chunk("MTrk", join({note, kEndOfTrack}), 0xFFFFFFF0)})},
        {"foreign chunk of length 0xFFFFFFFF", join({header(0, 1, 96), chunk("XJNK", {1, 2}, 0xFFFFFFFF), track(note)})},
        {"header chunk of length 0xFFFFFFFF", join({chunk("MThd", {0, 0, 0, 1, 0, 96}, 0xFFFFFFFF), track(note)})},
        {"65535 tracks announced in a few bytes", join({header(1, 65535, 96), track(note), track(notes)})},
        {"a zero tempo", join({header(0, 1, 96), track(join({tempoEvent(0, 0), notes}))})},
        {"the fastest tempo", join({header(0, 1, 96), track(join({tempoEvent(0, 1), notes}))})},
        {"a time-signature power of 31", join({header(0, 1, 96), track(join({meterEvent(0, 4, 31), notes}))})},
        {"numerator 0", join({header(0, 1, 96), track(join({meterEvent(0, 0, 2), notes}))})},
        {"division 0", join({header(0, 1, 0), track(notes)})},
        {"division 65535 with a 1/1 meter", join({header(0, 1, 65535), track(join({meterEvent(0, 1, 0), notes}))})},
        {"a delta of 4000 continuation bytes", join({header(0, 1, 96), track(join({endlessDelta, {0x90, 0x3C, 0x40}}))})},
        {"deltas past 2^32 ticks", join({header(0, 1, 1), track(farDeltas)})},
        {"data bytes with the top bit set", join({header(0, 1, 96), track({0x00, 0x90, 0xBC, 0xC0, 0x00, 0xC3, 0x99})})},
        {"6000 notes at tick 0", join({header(0, 1, 96), track([] {
             Bytes b;
             for (int k = 0; k < 6000; ++k)
                 b = join({b, {0x00, 0x90, static_cast<uint8_t>(k & 0x7F), 0x40}});
             return b;
         }())})},
    };
    // Each case runs in its own child, so one crash or hang fails that case alone and the rest
    // still run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inChild([&] { return exercise(c.file); }), "");
    }
}

TEST(MidiFileHostile, TruncatedAndMutatedMidoFiles)
{
    const std::vector<Bytes> files = midoFiles();
    ASSERT_EQ(files.size(), 4u);
    for (std::size_t f = 0; f < files.size(); ++f) {
        SCOPED_TRACE("mido file " + std::to_string(f));
        const Bytes& file = files[f];
        // Every cut is read and walked; every 97th also played.
        EXPECT_EQ(inChild([&] {
                      // Every prefix from 0 bytes (an empty file) up to one byte short of the
                      // whole is tried. All cuts share one child, so the first failure ends that
                      // file's cut run.
                      for (std::size_t cut = 0; cut < file.size(); ++cut) {
                          const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
                          // Cut 0 is among the played ones, so an empty file also goes through
                          // both players.
                          if (cut % 97 == 0) {
                              if (std::string bad = exercise(part); !bad.empty())
                                  return "cut at " + std::to_string(cut) + ": " + bad;
                              continue;
                          }
                          MidiFileData song;
                          readMidiFile(part.data(), part.size(), song);
                          MidiFilePlayback walk(song);
                          MidiFileEvent e;
                          std::size_t list = 0;
                          while (walk.nextEvent(std::numeric_limits<uint64_t>::max(), e, list)) {
                          }
                      }
                      return std::string();
                  }),
                  "");
        // Mutations of one to four bytes, length bytes and status bytes included.
        EXPECT_EQ(inChild([&] {
                      // Seeding with f + 1 makes each file's mutations repeat from run to run and
                      // differ between files.
                      Lcg random{static_cast<uint32_t>(f + 1)};
                      for (int round = 0; round < 120; ++round) {
                          Bytes mutated = file;
                          const int changes = 1 + random.next() % 4;
                          for (int k = 0; k < changes; ++k) {
                              // Two 15-bit draws give a 30-bit position before the modulo, so
                              // every byte can be reached even in a file longer than 32768 bytes.
                              const std::size_t at = static_cast<std::size_t>(random.next() * 32768 + random.next()) %
                                                     mutated.size();
                              mutated[at] = static_cast<uint8_t>(random.next() & 0xFF);
                          }
                          if (std::string bad = exercise(mutated); !bad.empty())
                              return "round " + std::to_string(round) + ": " + bad;
                      }
                      return std::string();
                  }),
                  "");
    }
}

TEST(MidiFileHostile, TheChildLimitCatchesAnAllocationBeyondIt)
{
    // Under AddressSanitizer inChild sets no address-space limit, so there is nothing to prove.
    if (kAddressSanitizer)
        GTEST_SKIP() << "AddressSanitizer limits allocations by its own option";
    // Proves the harness: a gigabyte does not fit under the limit.
    EXPECT_NE(inChild([] {
                  std::vector<char> big(1ull << 30, 1);
                  return std::string(big[12345] == 1 ? "allocated" : "");
              }),
              "");
}

} // namespace
} // namespace qel::test
