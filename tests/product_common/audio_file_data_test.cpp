// WAV and AIFF files of AudioFileData: exact headers and samples, refusals, and read-back by
// libsndfile and sox.
#include "product_common/audio_file_data.h"

#include "support/test_support.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace {

namespace fs = std::filesystem;
using qel::AudioFileData;
using Bytes = std::vector<uint8_t>;

// Each test gets its own fresh temporary folder, made in SetUp and removed with everything in it
// in TearDown, so files from one test never reach another.
class AudioFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "korvex_audiofile_XXXXXX").string();
        // mkdtemp rewrites the trailing XXXXXX of the pattern in place, which is why it is given
        // the string's own writable buffer and the edited pattern is kept as the folder path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static Bytes readFile(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        // Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector,
        // which the size checks then catch.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir_;
};

// Turns a hex text such as "4142 43" into bytes: spaces are only separators, and every other pair
// of characters becomes one byte, so each group must have an even number of digits.
Bytes hex(const char* text)
{
    Bytes out;
    for (const char* p = text; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Bundles channels, rate and sample size into an AudioFileData so each case can be built in one
// expression; the channels are moved in, not copied.
AudioFileData recording(std::vector<std::vector<float>> channels, int rate, int bits)
{
    AudioFileData data;
    data.channels = std::move(channels);
    data.sampleRate = rate;
    data.bitsPerSample = bits;
    return data;
}

TEST_F(AudioFileTest, HeadersDescribeTheRecordingExactly)
{
    // Three frames of stereo silence: only the header matters here, and the zero samples keep the
    // data length easy to count.
    const std::vector<std::vector<float>> stereo3 = {{0, 0, 0}, {0, 0, 0}};
    struct Case {
        const char* name;
        std::vector<std::vector<float>> channels;
        int rate;
        int bits;
        int format;
        size_t fileSize;
        const char* header;
    } cases[] = {
        {"stereo 24-bit WAV", stereo3, 44100, 24, AudioFileData::kFormatWav, 62,
         "52494646 36000000 57415645 666d7420 10000000 0100 0200 44ac0000 98090400 0600 1800"
         " 64617461 12000000"},
        {"stereo 24-bit AIFF", stereo3, 44100, 24, AudioFileData::kFormatAiff, 72,
         "464f524d 00000040 41494646 434f4d4d 00000012 0002 00000003 0018 400eac44000000000000"
         " 53534e44 0000001a 00000000 00000000"},
        {"empty WAV", {{}}, 44100, 16, AudioFileData::kFormatWav, 44,
         "52494646 24000000 57415645 666d7420 10000000 0100 0100 44ac0000 88580100 0200 1000"
         " 64617461 00000000"},
        {"empty AIFF", {{}}, 48000, 16, AudioFileData::kFormatAiff, 54,
         "464f524d 0000002e 41494646 434f4d4d 00000012 0001 00000000 0010 400ebb80000000000000"
         " 53534e44 00000008 00000000 00000000"},
        {"mono 8-bit WAV of 5 frames", {{0, 0, 0, 0, 0}}, 8000, 8, AudioFileData::kFormatWav, 49,
         "52494646 29000000 57415645 666d7420 10000000 0100 0100 401f0000 401f0000 0100 0800"
         " 64617461 05000000"},
    };
    // Every case saves to the same file name, so a save that appended to an old file instead of
    // replacing it would fail the size check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("header");
        ASSERT_TRUE(recording(c.channels, c.rate, c.bits).save(file, c.format));
        const Bytes bytes = readFile(file);
        // The expected size is header plus samples: stereo 24-bit with 3 frames carries 3 × 2 × 3
        // = 18 data bytes, so 62 − 18 = 44 for WAV and 72 − 18 = 54 for AIFF, matching the empty
        // files; the 8-bit case is 44 + 5 = 49.
        ASSERT_EQ(bytes.size(), c.fileSize);
        const Bytes header = hex(c.header);
        // Only the header prefix is compared; the samples are all zero and are checked in the next
        // test.
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(header.size())), header);
    }
}

// For 16 and 24 bits the WAV bytes are the AIFF bytes in reverse order; for 8 bits WAV holds the
// value plus 128 while AIFF holds it signed, and NaN is written as silence.
TEST_F(AudioFileTest, SamplesAreScaledLimitedAndOrderedPerFormat)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        int bits;
        float sample;
        const char* wav;
        const char* aiff;
    } cases[] = {
        {24, 0.5f, "000040", "400000"},
        {24, -0.25f, "0000e0", "e00000"},
        {24, -1.0f, "000080", "800000"},
        // Full scale and beyond clamp to the largest sample instead of wrapping to the opposite one.
        {24, 1.0f, "ffff7f", "7fffff"},
        {24, 1.2f, "ffff7f", "7fffff"},
        {24, -3.0f, "000080", "800000"},
        {24, inf, "ffff7f", "7fffff"},
        {24, nan, "000000", "000000"},
        {16, 0.5f, "ff3f", "3fff"},
        {16, 1.5f, "ff7f", "7fff"},
        {16, -1.5f, "0180", "8001"},
        {16, -0.25f, "01e0", "e001"},
        {16, nan, "0000", "0000"},
        {8, 0.0f, "7f", "ff"},
        {8, 1.0f, "ff", "7f"},
        {8, -2.0f, "00", "80"},
        {8, 0.5f, "bf", "3f"},
        {8, nan, "7f", "ff"},
    };
    for (const auto& c : cases) {
        for (const int format : {AudioFileData::kFormatWav, AudioFileData::kFormatAiff}) {
            const bool aiff = format == AudioFileData::kFormatAiff;
            SCOPED_TRACE(testing::Message() << c.bits << " bits, sample " << c.sample << (aiff ? " AIFF" : " WAV"));
            const std::string file = path("sample");
            ASSERT_TRUE(recording({{c.sample}}, 44100, c.bits).save(file, format));
            const Bytes bytes = readFile(file);
            // The header sizes are those of the empty files in the first test, so whatever follows
            // them is exactly the one sample.
            const size_t header = aiff ? 54 : 44;
            ASSERT_GE(bytes.size(), header);
            EXPECT_EQ(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(header), bytes.end()), hex(aiff ? c.aiff : c.wav));
        }
    }

    // Interleaving: frame by frame, channels in order.
    const std::string file = path("interleaved");
    // Two frames of two channels: the expected bytes run frame 0 left, frame 0 right, frame 1
    // left, frame 1 right, i.e. 0.5, -1.0, -0.25, 0.0.
    ASSERT_TRUE(recording({{0.5f, -0.25f}, {-1.0f, 0.0f}}, 44100, 24).save(file, AudioFileData::kFormatAiff));
    const Bytes bytes = readFile(file);
    EXPECT_EQ(Bytes(bytes.begin() + 54, bytes.end()), hex("400000 800000 e00000 000000"));
}

TEST_F(AudioFileTest, RefusedSavesWriteNothing)
{
    struct Case {
        const char* name;
        AudioFileData data;
        int format;
        // Unknown formats and sample sizes are refused silently, while an AIFF rate that has no
        // table entry and channels of unequal length print the line.
        bool announced; // the "couldn't save" line on the standard output
    } cases[] = {
        {"format 1", recording({{0.1f}}, 44100, 16), 1, false},
        {"format 4", recording({{0.1f}}, 44100, 16), 4, false},
        {"32 bits", recording({{0.1f, 0.2f}, {0.3f, 0.4f}}, 44100, 32), AudioFileData::kFormatWav, false},
        {"32 bits AIFF", recording({{0.1f}}, 44100, 32), AudioFileData::kFormatAiff, false},
        {"32 bits without frames", recording({{}}, 44100, 32), AudioFileData::kFormatWav, false},
        {"12 bits", recording({{0.1f}}, 44100, 12), AudioFileData::kFormatWav, false},
        {"AIFF at 12000 Hz", recording({{0.1f}, {0.2f}}, 12000, 24), AudioFileData::kFormatAiff, true},
        {"AIFF at 0 Hz", recording({{}}, 0, 16), AudioFileData::kFormatAiff, true},
        {"second channel shorter", recording({{0.1f, 0.2f, 0.3f}, {0.1f}}, 44100, 24), AudioFileData::kFormatWav, true},
        {"last channel empty", recording({{0.1f}, {0.2f}, {}}, 44100, 16), AudioFileData::kFormatAiff, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path("refused.aif");
        // The standard output is captured around the save alone, so only what save prints is
        // compared.
        testing::internal::CaptureStdout();
        const bool saved = c.data.save(file, c.format);
        const std::string output = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(saved);
        // A refused save leaves no file at all, not even an empty or partly written one.
        EXPECT_FALSE(fs::exists(file));
        EXPECT_EQ(output, c.announced ? "ERROR: couldn't save file to " + file + "\n" : "");
    }

    // A rate WAV can carry is fine there.
    EXPECT_TRUE(recording({{0.1f}}, 12000, 24).save(path("ok.wav"), AudioFileData::kFormatWav));
}

TEST_F(AudioFileTest, PathsAndFileSystemFailures)
{
    const AudioFileData data = recording({{0.25f, -0.25f}}, 48000, 16);

    // Scripts may write `\`; the file lands at the same place as with `/`, and names are UTF-8.
    fs::create_directory(dir_ / "takes");
    // The folder is joined with a backslash and the name holds a UTF-8 ü; the file must be found
    // under the slash-joined path.
    ASSERT_TRUE(data.save((dir_ / "takes").string() + "\\Aufnahme \xC3\xBC.wav", AudioFileData::kFormatWav));
    // 48 bytes: the 44-byte WAV header plus two 16-bit samples.
    EXPECT_EQ(readFile((dir_ / "takes" / "Aufnahme \xC3\xBC.wav").string()).size(), 48u);

    // Saving again replaces the file instead of appending to it.
    ASSERT_TRUE(recording({{0.25f}}, 48000, 16).save((dir_ / "takes" / "Aufnahme \xC3\xBC.wav").string(), AudioFileData::kFormatWav));
    // One sample now, so 44 + 2 = 46 bytes; a file that kept the old contents would be larger.
    EXPECT_EQ(readFile((dir_ / "takes" / "Aufnahme \xC3\xBC.wav").string()).size(), 46u);

    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"missing folder", path("no/such/folder/take.wav")},
        {"a folder", dir_.string()},
        // Opens, but the data never reaches the disk: that is a failure, not a saved file.
        {"full device", "/dev/full"},
    };
    // Each of these failures returns false without printing anything.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(data.save(c.file, AudioFileData::kFormatWav));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    }
}

TEST(AudioFileRates, AiffRateTableHoldsExactExtendedValues)
{
    // The 19 rates the AIFF table holds, in the order aiffSampleRates gives them.
    const uint32_t expected[] = {8000,   11025,  16000,  22050,  32000,   37800,   44056,
                                 44100,  47250,  48000,  50000,  50400,   88200,   96000,
                                 176400, 192000, 352800, 2822400, 5644800};
    const auto rates = AudioFileData::aiffSampleRates();
    ASSERT_EQ(std::vector<uint32_t>(rates.begin(), rates.end()), std::vector<uint32_t>(std::begin(expected), std::end(expected)));

    const auto b44100 = AudioFileData::aiffSampleRate(44100);
    const auto b48000 = AudioFileData::aiffSampleRate(48000);
    ASSERT_TRUE(b44100 && b48000);
    EXPECT_EQ(Bytes(b44100->begin(), b44100->end()), hex("400eac44000000000000"));
    EXPECT_EQ(Bytes(b48000->begin(), b48000->end()), hex("400ebb80000000000000"));

    // Decoding each entry as an 80-bit extended number gives its rate back.
    for (const uint32_t rate : expected) {
        const auto bytes = AudioFileData::aiffSampleRate(rate);
        ASSERT_TRUE(bytes) << rate;
        // An 80-bit extended number holds a sign bit and a 15-bit exponent biased by 16383 in the
        // first two bytes, then a 64-bit mantissa whose top bit is the integer part.
        const int exponent = (((*bytes)[0] & 0x7f) << 8 | (*bytes)[1]) - 16383;
        uint64_t mantissa = 0;
        for (int i = 2; i < 10; ++i)
            mantissa = mantissa << 8 | (*bytes)[i];
        EXPECT_EQ((*bytes)[0] & 0x80, 0) << rate;
        // With the integer bit at position 63 the value is mantissa × 2^(exponent − 63); the rates
        // are whole numbers, so the comparison is exact.
        EXPECT_EQ(std::ldexp(static_cast<long double>(mantissa), exponent - 63), static_cast<long double>(rate)) << rate;
    }
    // Rates outside the table give no bytes rather than a computed encoding.
    for (const uint32_t missing : {0u, 1u, 12000u, 44099u, 384000u})
        EXPECT_FALSE(AudioFileData::aiffSampleRate(missing)) << missing;
}

TEST(AudioFileEditing, SetLengthAndCopySamples)
{
    AudioFileData data;
    // A default AudioFileData is one empty channel at 44100 Hz and 16 bits.
    EXPECT_EQ(data.channels.size(), 1u);
    EXPECT_TRUE(data.channels[0].empty());
    EXPECT_EQ(data.sampleRate, 44100);
    EXPECT_EQ(data.bitsPerSample, 16);

    data.channels = {{1, 2, 3}, {4}};
    // setLength pads each channel with zeros or cuts it to the given length, whatever its length
    // was before.
    data.setLength(5);
    EXPECT_EQ(data.channels, (std::vector<std::vector<float>>{{1, 2, 3, 0, 0}, {4, 0, 0, 0, 0}}));
    data.setLength(2);
    EXPECT_EQ(data.channels, (std::vector<std::vector<float>>{{1, 2}, {4, 0}}));

    // copySamples takes its length from the first source channel and trims longer later channels
    // to it; an empty source or a later channel shorter than the first is refused and leaves the
    // target as it was.
    struct Case {
        const char* name;
        std::vector<std::vector<float>> source;
        bool accepted;
        std::vector<std::vector<float>> result;
    } cases[] = {
        {"two channels", {{0.1f, 0.2f}, {0.3f, 0.4f, 0.5f}}, true, {{0.1f, 0.2f}, {0.3f, 0.4f}}},
        {"one channel", {{0.7f}}, true, {{0.7f}}},
        {"no channel", {}, false, {{9}, {8}}},
        {"second channel shorter", {{0.1f, 0.2f}, {0.3f}}, false, {{9}, {8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFileData target;
        // The target starts with two channels so a one-channel source shows that the channel count
        // is replaced, not kept.
        target.channels = {{9}, {8}};
        EXPECT_EQ(target.copySamples(c.source), c.accepted);
        EXPECT_EQ(target.channels, c.result);
    }
}

// Reading back with libsndfile and sox: every sample size, mono and stereo, both formats.
// The test signal cycles through values whose integer forms are known per sample size.
struct Known {
    float x;
    int32_t s24, s16, s8; // s8 is the signed 8-bit value (WAV stores it plus 128)
};
// Integer forms per sample size as the writer produces them; note that 0.5 is 16383 at 16 bits but
// exactly 4194304 at 24, and silence is -1 at 8 bits.
constexpr Known kSignal[] = {
    {0.5f, 4194304, 16383, 63},     {-0.25f, -2097152, -8191, -33}, {0.75f, 6291456, 24575, 95},
    {-1.0f, -8388608, -32767, -128}, {0.0f, 0, 0, -1},               {0.125f, 1048576, 4095, 15},
};
constexpr size_t kSignalLength = std::size(kSignal);

const Known& signalAt(size_t frame, size_t channel)
{
    // The channel offset of 2 makes channels differ within a frame: frame 0 gives 0.5 on channel 0
    // and 0.75 on channel 1, and the pattern repeats every 6 frames.
    return kSignal[(frame + 2 * channel) % kSignalLength];
}

// The sample as a left-justified 32-bit value, as both readers deliver it.
int32_t expectedInt(const Known& k, int bits)
{
    switch (bits) {
    case 24:
        // The shift is done on the unsigned value so negative samples shift without
        // signed-overflow trouble: -2097152 becomes -536870912.
        return static_cast<int32_t>(static_cast<uint32_t>(k.s24) << 8);
    case 16:
        return static_cast<int32_t>(static_cast<uint32_t>(k.s16) << 16);
    default:
        return static_cast<int32_t>(static_cast<uint32_t>(k.s8) << 24);
    }
}

// Drops trailing newlines, carriage returns and spaces from a command's output so it compares
// equal to the bare value.
std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

TEST_F(AudioFileTest, OutsideReadersAgreeOnFormatAndSamples)
{
    constexpr size_t frames = 1000;
    struct Case {
        int format;
        int bits;
        int channels;
        int rate;
        int sndfileFormat;
        const char* soxType;
        const char* soxEncoding;
    } cases[] = {
        {AudioFileData::kFormatWav, 8, 1, 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "wav", "Unsigned Integer PCM"},
        {AudioFileData::kFormatWav, 8, 2, 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_U8, "wav", "Unsigned Integer PCM"},
        {AudioFileData::kFormatWav, 16, 1, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", "Signed Integer PCM"},
        {AudioFileData::kFormatWav, 16, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", "Signed Integer PCM"},
        {AudioFileData::kFormatWav, 24, 1, 96000, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav", "Signed Integer PCM"},
        {AudioFileData::kFormatWav, 24, 2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav", "Signed Integer PCM"},
        {AudioFileData::kFormatAiff, 8, 1, 11025, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, "aiff", "Signed Integer PCM"},
        {AudioFileData::kFormatAiff, 8, 2, 16000, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, "aiff", "Signed Integer PCM"},
        {AudioFileData::kFormatAiff, 16, 1, 32000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "aiff", "Signed Integer PCM"},
        {AudioFileData::kFormatAiff, 16, 2, 88200, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "aiff", "Signed Integer PCM"},
        {AudioFileData::kFormatAiff, 24, 1, 192000, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "aiff", "Signed Integer PCM"},
        {AudioFileData::kFormatAiff, 24, 2, 48000, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "aiff", "Signed Integer PCM"},
    };
    // Each case writes 1000 frames of the known signal and checks that both libsndfile and sox
    // read the same format, rate, channel count, length, sample size and samples.
    for (const auto& c : cases) {
        const std::string name = std::string("take_") + std::to_string(c.bits) + "_" + std::to_string(c.channels) +
                                 (c.format == AudioFileData::kFormatWav ? ".wav" : ".aif");
        SCOPED_TRACE(name);
        AudioFileData data;
        data.channels.assign(static_cast<size_t>(c.channels), {});
        for (size_t ch = 0; ch < data.channels.size(); ++ch)
            for (size_t f = 0; f < frames; ++f)
                data.channels[ch].push_back(signalAt(f, ch).x);
        data.sampleRate = c.rate;
        data.bitsPerSample = c.bits;
        const std::string file = path(name);
        ASSERT_TRUE(data.save(file, c.format));

        // Expected samples are built frame by frame with the channels interleaved, the order in
        // which sf_readf_int and sox's raw output deliver them.
        std::vector<int32_t> expected;
        for (size_t f = 0; f < frames; ++f)
            for (size_t ch = 0; ch < data.channels.size(); ++ch)
                expected.push_back(expectedInt(signalAt(f, ch), c.bits));

        // libsndfile
        SF_INFO info{};
        SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, c.sndfileFormat);
        EXPECT_EQ(info.samplerate, c.rate);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.frames, static_cast<sf_count_t>(frames));
        // Asking for 8 frames more than were written checks that exactly 1000 frames come back;
        // stereo needs 2 × (1000 + 8) = 2016 ints, which the 2000 + 16 buffer holds.
        std::vector<int32_t> samples(expected.size() + 16);
        EXPECT_EQ(sf_readf_int(in, samples.data(), static_cast<sf_count_t>(frames) + 8), static_cast<sf_count_t>(frames));
        sf_close(in);
        samples.resize(expected.size());
        EXPECT_EQ(samples, expected);

        // sox
        const std::string quoted = "'" + file + "'";
        using qel::test::runCommand;
        EXPECT_EQ(trimmed(runCommand("soxi -t " + quoted).output), c.soxType);
        EXPECT_EQ(trimmed(runCommand("soxi -r " + quoted).output), std::to_string(c.rate));
        EXPECT_EQ(trimmed(runCommand("sox --i -c " + quoted).output), std::to_string(c.channels));
        EXPECT_EQ(trimmed(runCommand("sox --i -s " + quoted).output), std::to_string(frames));
        EXPECT_EQ(trimmed(runCommand("sox --i -b " + quoted).output), std::to_string(c.bits));
        EXPECT_EQ(trimmed(runCommand("soxi -e " + quoted).output), c.soxEncoding);
        // sox converts the file to raw signed 32-bit little-endian samples on its standard output,
        // 4 bytes per sample.
        const auto raw = runCommand("sox -V1 " + quoted + " -t raw -e signed-integer -b 32 -L -");
        ASSERT_EQ(raw.exitCode, 0);
        ASSERT_EQ(raw.output.size(), expected.size() * 4);
        std::vector<int32_t> soxSamples(expected.size());
        for (size_t i = 0; i < soxSamples.size(); ++i) {
            uint32_t v = 0;
            // Bytes are taken from the highest address down, so the little-endian bytes build the
            // value most significant first.
            for (int b = 3; b >= 0; --b)
                v = v << 8 | static_cast<uint8_t>(raw.output[i * 4 + static_cast<size_t>(b)]);
            soxSamples[i] = static_cast<int32_t>(v);
        }
        EXPECT_EQ(soxSamples, expected);
    }
}

TEST_F(AudioFileTest, EveryAiffRateReadsBack)
{
    // Every rate of the table is written as a short AIFF and must come back unchanged from both
    // readers.
    for (const uint32_t rate : AudioFileData::aiffSampleRates()) {
        SCOPED_TRACE(rate);
        const std::string file = path("rate.aif");
        ASSERT_TRUE(recording({{0.5f, -0.5f}, {0.25f, -0.25f}}, static_cast<int>(rate), 24).save(file, AudioFileData::kFormatAiff));
        SF_INFO info{};
        SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(info.samplerate, static_cast<int>(rate));
        // Two frames, since each of the two channels holds two samples.
        EXPECT_EQ(info.frames, 2);
        sf_close(in);
        // sox prints large rates in %g form.
        EXPECT_EQ(std::stod(qel::test::runCommand("soxi -r '" + file + "'").output), static_cast<double>(rate));
    }
}

} // namespace
