// The component's state on the SDK's memory stream: the plug-in's chunk with the bypass mark, and
// loading VST 2 banks, bare or in a 'VstW' container, with data too short for what it claims.
#include "vst3_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "public.sdk/source/common/memorystream.h"

namespace qel::test {
namespace {

using namespace Steinberg;

// Exercises the processor's getState and setState over in-memory streams. Saving appends the text
// --bypass after the plug-in's chunk when the bypass parameter is on, and loading strips that
// mark. Loading then accepts a raw chunk, a VST 2 bank, or a bank inside a version-1 'VstW'
// container, and hands the plug-in only the inner chunk. The helpers build these forms byte by
// byte with big-endian fields, and the cases cut or inflate the sizes. Anything too short, of the
// wrong magic or version, or in a stream that cannot be read whole must be refused without the
// plug-in being called.
constexpr Vst::ParamID kBypass = 10 + 2081;

// Writes value most significant byte first at offset at, growing the string with zero bytes when
// it is too short; 0x9C at 4 gives bytes 00 00 00 9C at offsets 4 to 7.
void putBigEndian(std::string& bytes, std::size_t at, uint32_t value)
{
    if (bytes.size() < at + 4)
        bytes.resize(at + 4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// A bank file: "CcnK", fxMagic, fxVersion, the chunk size at 156 and the chunk from 160.
std::string bank(const std::string& chunk, const char* magic = "FBCh", uint32_t version = 2,
                 uint32_t claimedSize = UINT32_MAX)
{
    std::string bytes(160, '\0');
    bytes.replace(0, 4, "CcnK");
    // The byte count after this field: the 152 header bytes from offset 8 to 160, plus the chunk,
    // so 163 for the 11-byte inner chunk.
    putBigEndian(bytes, 4, static_cast<uint32_t>(152 + chunk.size()));
    bytes.replace(8, 4, magic);
    putBigEndian(bytes, 12, 1); // plug-in id
    putBigEndian(bytes, 16, 1);
    putBigEndian(bytes, 20, version);
    // UINT32_MAX means no claim was given, so the real chunk size is written; any other value lets
    // a case claim a size the data does not have.
    putBigEndian(bytes, 156, claimedSize == UINT32_MAX ? static_cast<uint32_t>(chunk.size()) : claimedSize);
    return bytes + chunk;
}

// A program file, shorter than any bank: "CcnK", "FPCh", its chunk from 60.
std::string program(const std::string& chunk)
{
    std::string bytes(60, '\0');
    bytes.replace(0, 4, "CcnK");
    bytes.replace(8, 4, "FPCh");
    // The version sits at offset 20 as in a bank, and the chunk size at 56, so the chunk starts at
    // 60.
    putBigEndian(bytes, 20, 1);
    putBigEndian(bytes, 56, static_cast<uint32_t>(chunk.size()));
    return bytes + chunk;
}

std::string container(const std::string& content, uint32_t version = 1, uint32_t headerSize = 8)
{
    std::string bytes = "VstW";
    putBigEndian(bytes, 4, headerSize);
    putBigEndian(bytes, 8, version);
    // The header size counts from offset 8, so the content starts at 8 + headerSize: 16 for the
    // default 8, 32 for 24. The cap of 64 stops a huge claim such as 0xFFFFFFF0 from growing the
    // string, and leaves the claim running past the data.
    bytes.resize(8 + std::min<std::size_t>(headerSize, 64), '\0'); // the rest of the header, if any
    return bytes + content;
}

std::string readAll(MemoryStream& stream)
{
    // Copies the stream's whole buffer, whatever its current position.
    return std::string(stream.getData(), static_cast<std::size_t>(stream.getSize()));
}

class Vst3State : public ProcessorFixture {
protected:
    std::string delivered() const
    {
        // The bytes that the fake plug-in last received as its chunk, as recorded in control.
        return std::string(reinterpret_cast<const char*>(control.setChunk), static_cast<std::size_t>(control.setChunkSize));
    }
    // setState of the bytes from a stream the test owns; the printed text in out.
    tresult load(const std::string& bytes, std::string& out)
    {
        // The const_cast is needed only because the constructor takes a non-const pointer; the
        // stream lives just for this call.
        MemoryStream stream(const_cast<char*>(bytes.data()), static_cast<TSize>(bytes.size()));
        // Stdout is captured around setState so that each case can compare the messages printed
        // for data that is refused.
        testing::internal::CaptureStdout();
        const tresult result = processor->setState(&stream);
        out = testing::internal::GetCapturedStdout();
        return result;
    }
};

TEST_F(Vst3State, ABypassedInstanceSavesTheMarkAndLoadingItGivesThePluginExactlyTheChunk)
{
    // Set before start, since the fake's answers are read when the processor initialises.
    control.bypass = true;
    // The chunk holds a zero byte, so it must be passed and compared by size rather than as a C
    // string.
    const std::string chunk = std::string("state\0text", 10);
    control.getChunkData = chunk.data();
    control.getChunkSize = static_cast<intptr_t>(chunk.size());
    ASSERT_EQ(start(), kResultOk);

    MemoryStream plain;
    ASSERT_EQ(processor->getState(&plain), kResultOk);
    // With bypass off, the saved state is exactly the plug-in's chunk, with no mark.
    EXPECT_EQ(readAll(plain), chunk);

    ASSERT_EQ(processor->setParamNormalized(kBypass, 1.0), kResultOk);
    MemoryStream bypassed;
    ASSERT_EQ(processor->getState(&bypassed), kResultOk);
    const std::string saved = readAll(bypassed);
    EXPECT_EQ(saved, chunk + "--bypass");

    // Bypass is turned off first, so only the load below can set it back to 1.0.
    processor->setParamNormalized(kBypass, 0.0);
    std::string out;
    ASSERT_EQ(load(saved, out), kResultOk);
    EXPECT_EQ(delivered(), chunk);
    EXPECT_EQ(processor->getParamNormalized(kBypass), 1.0);
    // A chunk without the mark turns bypass off again and prints nothing.
    ASSERT_EQ(load(chunk, out), kResultOk);
    EXPECT_EQ(processor->getParamNormalized(kBypass), 0.0);
    EXPECT_EQ(out, "");
}

TEST_F(Vst3State, GetStateAnswersFalseWithoutAChunkAStreamOrAPlugin)
{
    MemoryStream stream;
    // A processor that was never initialised has no plug-in, so both directions answer false.
    processor = new GenericVst3Processor();
    EXPECT_EQ(processor->getState(&stream), kResultFalse); // no plug-in yet
    EXPECT_EQ(processor->setState(&stream), kResultFalse);
    processor->release();
    processor = nullptr;
    ASSERT_EQ(start(), kResultOk);
    EXPECT_EQ(processor->getState(&stream), kResultFalse); // the plug-in has no state
    EXPECT_EQ(processor->getState(nullptr), kResultFalse);
    EXPECT_EQ(processor->setState(nullptr), kResultFalse);
    EXPECT_EQ(processor->setState(&stream), kResultFalse); // empty
    // None of the refused getState calls wrote anything into the stream.
    EXPECT_EQ(stream.getSize(), 0);
}

struct LoadCase {
    const char* name;
    std::string bytes;
    tresult result;
    std::string printed;
    const char* chunk; // what the plug-in receives; null: no effSetChunk at all
    // The bypass value expected after the load; each row starts from 0.5, so an expected 0.0 or
    // 1.0 shows that the load set it.
    double bypass;
};

TEST_F(Vst3State, SetStateReadsEachFormAndRefusesWhatItCannotRead)
{
    const std::string inner = "inner chunk";
    // A chunk shorter than the mark is kept whole, and bytes after a bank's claimed chunk are
    // dropped. VST 3 preset data is refused with a message, while a version-2 container is refused
    // silently.
    const std::vector<LoadCase> cases = {
        {"a raw chunk", "raw bytes", kResultOk, "", "raw bytes", 0.0},
        {"a raw chunk with the mark", "raw bytes--bypass", kResultOk, "", "raw bytes", 1.0},
        {"the mark alone", "--bypass", kResultOk, "", "", 1.0},
        {"a chunk shorter than the mark", "--by", kResultOk, "", "--by", 0.0},
        {"a bank", bank(inner), kResultOk, "", "inner chunk", 0.0},
        {"a bank of fxVersion 1 and magic FxBk", bank(inner, "FxBk", 1), kResultOk, "", "inner chunk", 0.0},
        {"a bank with the mark", bank(inner) + "--bypass", kResultOk, "", "inner chunk", 1.0},
        {"a bank with bytes after its chunk", bank(inner) + "tail", kResultOk, "", "inner chunk", 0.0},
        {"a container of version 1", container(bank(inner)), kResultOk, "", "inner chunk", 0.0},
        {"a container with a longer header", container(bank(inner), 1, 24), kResultOk, "", "inner chunk", 0.0},
        {"VST 3 preset data", "VST3 preset", kResultFalse, "Loading vst2 preset in vst3 not supported.\n", nullptr, 0.0},
        {"a container of version 2", container(bank(inner), 2), kResultFalse, "", nullptr, 0.0},
        {"a container carrying a program file", container(program(inner)), kResultFalse, "Wrong fxMagic.\n", nullptr, 0.0},
        {"a bank of fxVersion 3", bank(inner, "FBCh", 3), kResultFalse, "Wrong fxVersion 3.\n", nullptr, 0.0},
        {"a bank of magic FxCk", bank(inner, "FxCk"), kResultFalse, "Wrong fxMagic.\n", nullptr, 0.0},
        // Too short for what it claims: refused before anything past the data is read.
        {"a container without its version", std::string("VstW\0\0\0\x08", 8), kResultFalse, "Invalid preset data.\n", nullptr, 0.0},
        {"a container whose header runs past the data", container(bank(inner), 1, 0xFFFFFFF0u).substr(0, 40),
         kResultFalse, "Invalid preset data.\n", nullptr, 0.0},
        {"a bank cut inside its header", bank(inner).substr(0, 100), kResultFalse, "Invalid preset data.\n", nullptr, 0.0},
        {"a bank cut before its version", bank(inner).substr(0, 16), kResultFalse, "Invalid preset data.\n", nullptr, 0.0},
        {"a bank cut before its magic", bank(inner).substr(0, 10), kResultFalse, "Invalid preset data.\n", nullptr, 0.0},
        {"a bank whose chunk runs past the data", bank(inner, "FBCh", 2, 12), kResultFalse, "Invalid preset data.\n",
         nullptr, 0.0},
        {"a bank whose chunk size would overflow", bank(inner, "FBCh", 2, 0xFFFFFFFFu - 100), kResultFalse,
         "Invalid preset data.\n", nullptr, 0.0},
    };
    // Bypass support is on for the whole table, so the mark can set the parameter.
    control.bypass = true;
    ASSERT_EQ(start(), kResultOk);
    for (const LoadCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Reset for each row, so a count of zero proves that this row did not reach the plug-in.
        control.setChunkCount = 0;
        control.setChunkSize = -1;
        processor->setParamNormalized(kBypass, 0.5);
        std::string out;
        EXPECT_EQ(load(row.bytes, out), row.result);
        EXPECT_EQ(out, row.printed);
        // A null chunk means the load must not reach the plug-in at all; the empty chunk of "the
        // mark alone" means it was called with zero bytes.
        if (row.chunk) {
            EXPECT_EQ(control.setChunkCount, 1);
            EXPECT_EQ(delivered(), row.chunk);
        } else {
            EXPECT_EQ(control.setChunkCount, 0);
        }
        // The mark is read before the form: a refused form has set it too.
        EXPECT_EQ(processor->getParamNormalized(kBypass), row.bypass);
    }
}

TEST_F(Vst3State, AStreamLeftInItsMiddleIsReadFromItsFirstByte)
{
    ASSERT_EQ(start(), kResultOk);
    MemoryStream stream;
    const std::string bytes = "whole state";
    int32 written = 0;
    stream.write(const_cast<char*>(bytes.data()), static_cast<int32>(bytes.size()), &written);
    // The position is left at 5, so setState has to seek back to the start to deliver the whole
    // text.
    stream.seek(5, IBStream::kIBSeekSet, nullptr);
    ASSERT_EQ(processor->setState(&stream), kResultOk);
    EXPECT_EQ(delivered(), bytes);
}

// A stream that claims more than one read can deliver, or fails where the host's may.
class ClaimingStream : public IBStream {
public:
    // The size answered by a seek to the end, which may exceed what one int32 read can ask for.
    int64 size = 0;
    tresult seekEndAnswer = kResultOk;
    tresult seekSetAnswer = kResultOk;
    int32 delivers = -1; // bytes a read delivers; -1: all asked
    int reads = 0;
    tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        ++reads;
        // A negative delivers honours the whole request; otherwise exactly that many bytes are
        // filled, even when fewer were asked for.
        const int32 count = delivers < 0 ? numBytes : delivers;
        std::memset(buffer, 'x', static_cast<std::size_t>(count));
        if (numBytesRead)
            *numBytesRead = count;
        return kResultOk;
    }
    tresult PLUGIN_API write(void*, int32, int32*) override { return kResultFalse; }
    tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override
    {
        if (result)
            *result = mode == kIBSeekEnd ? size : pos;
        return mode == kIBSeekEnd ? seekEndAnswer : seekSetAnswer;
    }
    tresult PLUGIN_API tell(int64* pos) override
    {
        *pos = 0;
        return kResultOk;
    }
    tresult PLUGIN_API queryInterface(const TUID, void** obj) override
    {
        *obj = nullptr;
        return kNoInterface;
    }
    // References are not counted, since each stream lives on the test's stack.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
};

TEST_F(Vst3State, StreamsThatCannotBeReadWholeAreRefused)
{
    ASSERT_EQ(start(), kResultOk);
    struct Case {
        const char* name;
        int64 size;
        tresult seekEnd;
        tresult seekSet;
        int32 delivers;
    };
    // The first two sizes exceed INT32_MAX, the most a single int32 read can request. The other
    // rows fail one of the two seeks, or deliver 15 of the 16 bytes.
    const Case cases[] = {
        {"larger than one read can hold", int64{1} << 40, kResultOk, kResultOk, -1},
        {"just past the largest read", int64{INT32_MAX} + 1, kResultOk, kResultOk, -1},
        {"the size cannot be learned", 16, kResultFalse, kResultOk, -1},
        {"the start cannot be reached", 16, kResultOk, kResultFalse, -1},
        {"a read delivers fewer bytes", 16, kResultOk, kResultOk, 15},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ClaimingStream stream;
        stream.size = row.size;
        stream.seekEndAnswer = row.seekEnd;
        stream.seekSetAnswer = row.seekSet;
        stream.delivers = row.delivers;
        EXPECT_EQ(processor->setState(&stream), kResultFalse);
        // Only SetUp resets the count, so zero here shows that no row in the loop reached the
        // plug-in.
        EXPECT_EQ(control.setChunkCount, 0);
    }
}

} // namespace
} // namespace qel::test
