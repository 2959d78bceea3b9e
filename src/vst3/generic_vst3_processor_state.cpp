// The processor's state: the plug-in's own chunk with an optional bypass mark, and on loading
// also VST 2 bank files, bare or in a 'VstW' container.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <vector>

#include "pluginterfaces/base/ibstream.h"
#include "vst3/generic_vst3_processor.h"

namespace qel {

using namespace Steinberg;

namespace {

constexpr char kBypassMark[] = "--bypass";
constexpr std::size_t kBypassMarkSize = sizeof(kBypassMark) - 1;
// A bank file's header: the chunk size S at bytes 156..159, the chunk from byte 160.
constexpr std::size_t kBankHeaderSize = 160;

bool startsWith(const unsigned char* data, std::size_t size, const char (&tag)[5])
{
    return size >= 4 && std::memcmp(data, tag, 4) == 0;
}

uint32_t bigEndian32(const unsigned char* bytes)
{
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
}

tresult invalidPresetData()
{
    std::printf("Invalid preset data.\n");
    std::fflush(stdout);
    return kResultFalse;
}

} // namespace

tresult PLUGIN_API GenericVst3Processor::getState(IBStream* state)
{
    if (!state || !plugin_)
        return kResultFalse;
    try {
        void* chunk = nullptr;
        const intptr_t length = dispatch(vst::effGetChunk, 0, 0, &chunk);
        if (length <= 0 || !chunk || length > std::numeric_limits<int32>::max())
            return kResultFalse;
        int32 written = 0;
        state->write(chunk, static_cast<int32>(length), &written);
        if (bypassId_ >= 0 && getParamNormalized(static_cast<Vst::ParamID>(bypassId_)) > 0.5)
            state->write(const_cast<char*>(kBypassMark), static_cast<int32>(kBypassMarkSize), &written);
        return kResultOk;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "GenericVst3Processor::getState failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "GenericVst3Processor::getState failed\n");
    }
    return kResultFalse;
}

tresult PLUGIN_API GenericVst3Processor::setState(IBStream* state)
{
    try {
        return readState(state);
    } catch (const std::bad_alloc&) {
        return kResultFalse; // a stream too large to hold
    } catch (const std::exception& error) {
        std::fprintf(stderr, "GenericVst3Processor::setState failed: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "GenericVst3Processor::setState failed\n");
    }
    return kResultFalse;
}

tresult GenericVst3Processor::readState(IBStream* state)
{
    if (!plugin_ || !state)
        return kResultFalse;
    // The whole stream from its first byte, wherever the host left it.
    int64 end = 0;
    if (state->seek(0, IBStream::kIBSeekEnd, &end) == kResultFalse || end <= 0)
        return kResultFalse;
    if (end > std::numeric_limits<int32>::max())
        return kResultFalse; // one read call cannot deliver it, nor the plug-in take it
    if (state->seek(0, IBStream::kIBSeekSet, nullptr) == kResultFalse)
        return kResultFalse;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(end));
    int32 read = 0;
    if (state->read(bytes.data(), static_cast<int32>(end), &read) == kResultFalse || read < end)
        return kResultFalse;

    std::size_t size = bytes.size();
    const unsigned char* data = bytes.data();
    const bool bypass = size >= kBypassMarkSize &&
                        std::memcmp(data + size - kBypassMarkSize, kBypassMark, kBypassMarkSize) == 0;
    if (bypass)
        size -= kBypassMarkSize;
    // Only the parameter: the plug-in hears of bypass through processing.
    if (bypassId_ >= 0)
        setParamNormalized(static_cast<Vst::ParamID>(bypassId_), bypass ? 1.0 : 0.0);

    if (startsWith(data, size, "VstW")) {
        if (size < 12)
            return invalidPresetData();
        const uint64_t headerEnd = 8 + uint64_t{bigEndian32(data + 4)};
        if (bigEndian32(data + 8) != 1)
            return kResultFalse;
        if (headerEnd > size)
            return invalidPresetData();
        return loadFxChunk(data + headerEnd, size - static_cast<std::size_t>(headerEnd));
    }
    if (startsWith(data, size, "CcnK"))
        return loadFxChunk(data, size);
    if (startsWith(data, size, "VST3")) {
        std::printf("Loading vst2 preset in vst3 not supported.\n");
        std::fflush(stdout);
        return kResultFalse;
    }
    dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(size), const_cast<unsigned char*>(data));
    return kResultOk;
}

tresult GenericVst3Processor::loadFxChunk(const unsigned char* data, std::size_t size)
{
    // Each field is read only once the data is known to hold it: a program file, shorter than a
    // bank's header, still gets its own message.
    if (size < 12)
        return invalidPresetData();
    if (std::memcmp(data + 8, "FBCh", 4) != 0 && std::memcmp(data + 8, "FxBk", 4) != 0) {
        std::printf("Wrong fxMagic.\n");
        std::fflush(stdout);
        return kResultFalse;
    }
    if (size < 24)
        return invalidPresetData();
    const int32_t version = static_cast<int32_t>(bigEndian32(data + 20));
    if (version != 1 && version != 2) {
        std::printf("Wrong fxVersion %d.\n", version);
        std::fflush(stdout);
        return kResultFalse;
    }
    if (size < kBankHeaderSize)
        return invalidPresetData();
    const uint32_t chunkSize = bigEndian32(data + 156);
    if (chunkSize > size - kBankHeaderSize)
        return invalidPresetData();
    dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(chunkSize), const_cast<unsigned char*>(data + kBankHeaderSize));
    return kResultOk;
}

} // namespace qel
