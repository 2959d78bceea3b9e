// A synth controller running the test controller script over an engine that notes what reaches
// it and whether anything reached it while a piece was inside its process.
#pragma once

#include "platform/threads.h"
#include "product_common/lua_synth_interface.h"
#include "product_common/qel_dsp_interface.h"
#include "product_common/qel_parameter_controller.h"
#include "product_common/qel_synth_controller.h"

#include "support/test_support.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

// Built once from KORVEX_TEST_DIR during static initialisation; ScriptedHarness hands its c_str()
// to the controller, so the string must stay alive as long as any harness does.
inline const std::string kControllerScript = KORVEX_TEST_DIR + "/fixtures/controller/support.lua";

// Records every call it receives in public fields for the tests to read. setParameter,
// setSampleRate and doSpecialRequest first call touch(), so any of them arriving while process()
// runs adds to overlaps. Their vectors are appended under mutex because those calls may come from
// another thread than process().
class ScriptedEngine final : public QelDSPInterface {
public:
    bool initialize(float rate) override
    {
        initializedAt = rate;
        return true;
    }
    void release() override { released = true; }
    // Four parameters with two exported, matching the four-slot parameters array; getParameter and
    // setParameter do no bounds check, so an index must lie in 0..3.
    int getParameterCount() override { return 4; }
    int getExportedParameterCount() override { return 2; }
    float getParameter(int index) override { return parameters[index]; }
    void setParameter(int index, float value) override
    {
        // touch() runs before the write so that a call landing inside a piece is counted even if
        // the write itself is quick.
        touch();
        parameters[index] = value;
        // Only the sent log is locked; the parameters array is written outside the lock.
        std::lock_guard<std::mutex> hold(mutex);
        sent.push_back({index, value});
    }
    int getOutputFloatCount() override { return 2; }
    float getOutputFloat(int index) override { return outputValues[index]; }
    void setSampleRate(float rate) override
    {
        touch();
        std::lock_guard<std::mutex> hold(mutex);
        rateChanges.push_back(rate);
    }
    // inProcess is true for the whole call. midiIn must not be null, and audio must hold two
    // channels of at least frames samples, each filled with 0.25. Up to 64 events are kept, and
    // only those whose time falls inside the block.
    bool process(MidiEventList* midiIn, MidiEventList*, float**, float** audio, int frames, int, int,
                 const HostTransport*) override
    {
        inProcess.store(true);
        lastEvents.clear();
        // With frames = 256, an event at time 255 is kept and one at time 256 is dropped.
        for (std::size_t i = 0; i < midiIn->count && lastEvents.size() < 64; ++i)
            if (midiIn->events[i].time < static_cast<uint32_t>(frames))
                lastEvents.push_back(midiIn->events[i]);
        for (int j = 0; j < frames; ++j)
            audio[0][j] = audio[1][j] = 0.25f;
        // A positive pieceMicroseconds holds the piece open longer, which widens the window in
        // which touch() can see a call overlapping it.
        if (pieceMicroseconds > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(pieceMicroseconds));
        // The count is raised before inProcess is cleared, so a reader that sees inProcess false
        // already sees this piece counted.
        pieces.fetch_add(1);
        inProcess.store(false);
        return true;
    }
    int32_t doSpecialRequest(int32_t code, void* data, uint64_t* length) override
    {
        touch();
        // The lock covers the logs and lastData/lastLength; parameters and outputValues are not
        // guarded by it.
        std::lock_guard<std::mutex> hold(mutex);
        requests.push_back(code);
        lastData = data;
        lastLength = length;
        switch (code) {
        // data must point to a LuaTableReference. The table is pushed from the registry and field
        // x is read, then both values are popped so the caller's stack is unchanged. A non-numeric
        // x comes back as 0 from lua_tointeger.
        case 12: { // a table: answers its field x
            const auto* table = static_cast<const LuaTableReference*>(data);
            lua_rawgeti(table->luaState, LUA_REGISTRYINDEX, table->reference);
            lua_getfield(table->luaState, -1, "x");
            const auto x = static_cast<int32_t>(lua_tointeger(table->luaState, -1));
            lua_pop(table->luaState, 2);
            return x;
        }
        case 13:
        case 77:
            // Codes 13 and 77 log the text, writing "(null)" for a null pointer. They return the
            // value at length cut to int32, or -1 when no length is given.
            texts.push_back(data ? static_cast<const char*>(data) : "(null)");
            return length ? static_cast<int32_t>(*length) : -1;
        // Returns -5 without a buffer or length and -6 when the answer exceeds the capacity in
        // *length. For "ab" the answer "out:ab" is 6 bytes, so *length must be at least 6, and it
        // is then set to 6. No terminator is written.
        case 15: { // echoes its text with a prefix into the same buffer
            if (!data || !length)
                return -5;
            const std::string answer = "out:" + std::string(static_cast<const char*>(data));
            if (answer.size() > *length)
                return -6;
            std::memcpy(data, answer.data(), answer.size());
            *length = answer.size();
            return 3;
        }
        case 18: { // a table whose field x must be a number: a Lua error of the calling script
            const auto* table = static_cast<const LuaTableReference*>(data);
            lua_State* L = table->luaState;
            lua_rawgeti(L, LUA_REGISTRYINDEX, table->reference);
            lua_getfield(L, -1, "x");
            // When x is missing or not a number, a Lua error is raised in the calling script's
            // state, with the actual type named, e.g. "got nil".
            if (!lua_isnumber(L, -1))
                luaL_error(L, "bad field 'x' (number expected, got %s)", luaL_typename(L, -1));
            lua_pop(L, 2);
            return 1;
        }
        case 16:
            // Code 16 throws a standard exception and code 17 throws a bare int, so tests can
            // check how the controller handles each kind.
            throw std::runtime_error("boom");
        case 17:
            throw 17;
        default:
            return 0;
        }
    }

    // Counts calls that came while a piece was running.
    void touch()
    {
        // inProcess is atomic, so touch() can read it from any thread without the mutex.
        if (inProcess.load())
            overlaps.fetch_add(1);
    }

    std::mutex mutex;
    float parameters[4] = {0.0f, 0.25f, 0.5f, 0.75f};
    float outputValues[2] = {0.0f, 0.0f};
    float initializedAt = 0.0f;
    bool released = false;
    // Zero means process() does not sleep.
    int pieceMicroseconds = 0;
    std::atomic<bool> inProcess{false};
    std::atomic<int> overlaps{0};
    std::atomic<int> pieces{0};
    std::vector<MidiEvent> lastEvents;
    std::vector<std::pair<int, float>> sent;
    std::vector<float> rateChanges;
    std::vector<int32_t> requests;
    std::vector<std::string> texts;
    // These raw pointers come from the last request and are only meaningful while the caller's
    // buffer still exists.
    void* lastData = nullptr;
    uint64_t* lastLength = nullptr;
};

// Logs the order of begin and end calls. setParameter also notes whether silenceCounter was
// positive at that moment, so tests can see whether a value was stored while output was being
// silenced.
class NotedController final : public QelParameterControllerInterface {
public:
    void beginParameterChange(int index) override { begun.push_back(index); }
    void endParameterChange(int index) override { ended.push_back(index); }
    void setParameter(int index, float value) override
    {
        stored[index] = value;
        silentAtLastSet = silenceCounter.load() > 0;
    }
    float getParameter(int index) override { return stored[index]; }
    // Four atomic slots, zero at start, so reads and writes from different threads do not race;
    // indices are not checked.
    std::atomic<float> stored[4] = {};
    bool silentAtLastSet = false;
    std::vector<int> begun, ended;
};

// Members are constructed in declaration order, so engine and parameters exist before initialize()
// receives their addresses, and controller is destroyed before them. The second constructor
// argument is a prelude chunk that sets PRELUDE_RAN.
struct ScriptedHarness {
    explicit ScriptedHarness(QelSimpleGUICommunicationForSynth* endpoint = nullptr)
        : controller(kControllerScript.c_str(), "PRELUDE_RAN = true")
    {
        controller.initialize(&engine, &parameters, endpoint);
    }
    // The chunk's results joined by '|' (each through tostring).
    std::string lua(const std::string& chunk)
    {
        // pack counts results with select('#'), so nil results still appear. For example, "return
        // 1, nil" yields "1|nil", and a chunk with no return yields an empty string.
        const std::string wrapped = "local function pack(...) return select('#', ...), {...} end "
                                    "local n, r = pack((function() " + chunk + " end)()) "
                                    "local t = {} for i = 1, n do t[i] = tostring(r[i]) end return table.concat(t, '|')";
        const LuaResult result = controller.runLuaChunkLocked(wrapped.c_str());
        // Both a Lua error and an empty result list become the string "(error)", so a test cannot
        // tell them apart.
        if (result.error || result.values.empty())
            return "(error)";
        return result.values[0].text;
    }
    // Reads the calls list that the controller script keeps.
    std::string calls() { return lua("return table.concat(calls, ',')"); }
    // left and right hold 512 samples each, so frames must not exceed 512. A null midiIn is
    // replaced by the empty noMidi.
    void run(int frames, MidiEventList* midiIn = nullptr, bool realtime = true)
    {
        float* outs[2] = {left, right};
        controller.process(midiIn ? midiIn : &noMidi, nullptr, nullptr, outs, frames, realtime, 0, 2, nullptr);
    }

    ScriptedEngine engine;
    NotedController parameters;
    QelSynthController controller;
    MidiEventList noMidi;
    float left[512] = {};
    float right[512] = {};
};

} // namespace qel::test
