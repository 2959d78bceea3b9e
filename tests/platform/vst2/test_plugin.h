// A small plug-in and editor that log what reaches them, and a fake host that logs what the
// plug-in asks of it: the tests drive the plug-in only through its AEffect, as a host does.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/floating_point_mode.h"
#include "platform/vst2/aeff_editor.h"
#include "platform/vst2/audio_effect_x.h"
#include "platform/vst2/host_codes.h"

namespace qel::vst::test {

// One request the plug-in made of the host.
struct HostCall {
    // Mirrors the host callback's arguments except the effect pointer. ptr is kept only as the raw
    // address, so text holds the only copy of the string it pointed at.
    int32_t opcode = 0;
    int32_t index = 0;
    intptr_t value = 0;
    void* ptr = nullptr;
    float opt = 0.0f;
    std::string text; // the text at ptr for audioMasterCanDo
};

// Host callbacks are plain function pointers with no user data, so the static callback reaches its
// host through one process-wide pointer. The constructor sets that pointer and the destructor
// clears it. A second FakeHost therefore replaces the first, and destroying either one leaves no
// host at all.
class FakeHost {
public:
    FakeHost() { current() = this; }
    ~FakeHost() { current() = nullptr; }

    // Appended in the order the callback is entered, one entry per request, answered or not.
    std::vector<HostCall> calls;
    std::map<int32_t, intptr_t> answers;  // by opcode; 0 when absent
    std::map<int32_t, std::string> texts; // written to ptr for the vendor and product requests

    // Matches the audioMasterCallback signature, so its address can be handed to the plug-in's
    // constructor. The effect argument is ignored, so requests from any plug-in land in whichever
    // host is current.
    static intptr_t callback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
    {
        FakeHost* host = current();
        // With no live host, for example a plug-in that outlives its FakeHost, the request is not
        // recorded and answers 0.
        if (host == nullptr)
            return 0;
        HostCall call{opcode, index, value, ptr, opt, {}};
        // Copied during the call because the caller's string need not outlive it.
        if (opcode == audioMasterCanDo && ptr != nullptr)
            call.text = static_cast<const char*>(ptr);
        host->calls.push_back(call);
        auto text = host->texts.find(opcode);
        // Writes size()+1 bytes, so a 7-character text fills 8 bytes at ptr whatever buffer the
        // plug-in offered.
        if (text != host->texts.end() && ptr != nullptr)
            std::memcpy(ptr, text->second.c_str(), text->second.size() + 1); // as a careless host would
        auto answer = host->answers.find(opcode);
        // An opcode with no entry in answers gets 0.
        return answer != host->answers.end() ? answer->second : 0;
    }

    // The function-local static gives one pointer shared by every FakeHost. It is returned by
    // reference so the constructor and destructor can assign through it.
    static FakeHost*& current()
    {
        static FakeHost* host = nullptr;
        return host;
    }
};

// Changed only by TestEditor's constructor and destructor. A test can compare it before and after
// to see whether the plug-in deleted its editor.
inline int& editorsAlive()
{
    static int count = 0;
    return count;
}

// Changed only by TestPlugin. A construction that throws never increments it, so the count stays
// balanced.
inline int& pluginsAlive()
{
    static int count = 0;
    return count;
}

// Thrown by a logged operation whose name the test names.
inline void maybeThrow(const std::string& throwIn, const std::string& name)
{
    // The bare name throws std::runtime_error. The name with ":int" appended throws the int 42, an
    // exception outside std::exception. Example: throwIn "editor.open:int" makes TestEditor::open
    // throw 42.
    if (throwIn == name)
        throw std::runtime_error("boom in " + name);
    if (throwIn == name + ":int")
        throw 42;
}

// Counts open, close and idle calls and keeps the last key and knob mode. noRect and throwIn steer
// getRect and open.
class TestEditor : public AEffEditor {
public:
    explicit TestEditor(AudioEffect* effect) : AEffEditor(effect) { ++editorsAlive(); }
    ~TestEditor() override { --editorsAlive(); }

    bool getRect(ERect** rect) override
    {
        // The rect pointer is nulled yet the call still reports success, so a caller has to check
        // the pointer as well as the result.
        if (noRect) {
            *rect = nullptr;
            return true;
        }
        *rect = &rect_;
        return true;
    }
    bool open(void* ptr) override
    {
        // Throws before the base open runs and before opens is counted, so a failed open leaves
        // both untouched.
        maybeThrow(throwIn, "editor.open");
        AEffEditor::open(ptr);
        ++opens;
        return true;
    }
    void close() override
    {
        AEffEditor::close();
        ++closes;
    }
    void idle() override { ++idles; }
    bool onKeyDown(VstKeyCode& key) override
    {
        lastKey = key;
        // A key counts as handled only when it carries a character or a virtual key code. A key
        // with both zero is reported as not handled, and key-up never is.
        return key.character != 0 || key.virt != 0;
    }
    bool onKeyUp(VstKeyCode& key) override
    {
        lastKey = key;
        return false;
    }
    bool setKnobMode(int32_t mode) override
    {
        knobMode = mode;
        return true;
    }

    ERect rect_{0, 0, 300, 400};
    bool noRect = false;
    std::string throwIn;
    int opens = 0;
    int closes = 0;
    int idles = 0;
    // Stays -1 until setKnobMode runs, which tells "never called" apart from mode 0.
    int32_t knobMode = -1;
    VstKeyCode lastKey{};
};

// Synth with no inputs, two outputs, four parameters and two programs. It logs each call as text
// whose first word is the method name, then throws if throwIn names that word.
class TestPlugin : public AudioEffectX {
public:
    static constexpr int32_t kParams = 4;
    static constexpr int32_t kPrograms = 2;

    // The base is built before the throw check. A throw therefore still runs AudioEffectX's
    // destructor, but never ~TestPlugin.
    explicit TestPlugin(audioMasterCallback audioMaster) : AudioEffectX(audioMaster, kPrograms, kParams)
    {
        // Checked before pluginsAlive is incremented, because a throwing constructor runs no
        // ~TestPlugin to decrement it again.
        if (throwOnConstruction())
            throw std::runtime_error("cannot build");
        ++pluginsAlive();
        setNumInputs(0);
        setNumOutputs(2);
        canProcessReplacing();
        isSynth();
        programsAreChunks();
        setUniqueID(fourCharCode('K', 'x', 'T', 's'));
    }
    ~TestPlugin() override { --pluginsAlive(); }

    // Process-wide, so it stays set for every later construction until a test clears it.
    static bool& throwOnConstruction()
    {
        static bool value = false;
        return value;
    }

    std::vector<std::string> log;
    std::string throwIn;
    float values[kParams] = {};
    std::string chunk = "state text";
    bool chunkWithoutData = false;
    std::string receivedChunk;
    std::vector<VstMidiEvent> receivedMidi;
    int receivedOtherEvents = 0;
    uint32_t processMode = 0; // the floating-point mode processReplacing ran with

    // Logs first and throws afterwards, so the log shows a call even when that call throws.
    void note(const std::string& entry)
    {
        log.push_back(entry);
        // find returns npos for a one-word entry, and substr(0, npos) is then the whole entry.
        // Example: "setParameter 3" is matched against "setParameter".
        maybeThrow(throwIn, entry.substr(0, entry.find(' ')));
    }

    void open() override { note("open"); }
    void close() override { note("close"); }
    void suspend() override { note("suspend"); }
    void resume() override
    {
        note("resume");
        // Forwards to the base after logging, so the base's resume still runs.
        AudioEffectX::resume();
    }
    void setSampleRate(float rate) override
    {
        // Logged truncated to int, so 44100.7 logs as 44100.
        note("setSampleRate " + std::to_string(static_cast<int>(rate)));
        AudioEffectX::setSampleRate(rate);
    }
    void setBlockSize(int32_t size) override
    {
        note("setBlockSize " + std::to_string(size));
        AudioEffectX::setBlockSize(size);
    }

    void processReplacing(float** inputs, float** outputs, int32_t frames) override
    {
        // Sampled at entry, before any output is written, so a test sees the mode the caller set
        // up.
        processMode = qel::floatingPointMode();
        // Writes two channels for every frame, so outputs needs two buffers of at least frames
        // floats. inputs is only tested for null, never read.
        for (int32_t i = 0; i < frames; ++i) {
            outputs[0][i] = 0.5f;
            outputs[1][i] = -0.5f;
        }
        // Logged after the output is filled, so a throw here still leaves the buffers written.
        note("processReplacing " + std::to_string(frames) + (inputs == nullptr ? " no-inputs" : " inputs"));
    }
    int32_t processEvents(VstEvents* events) override
    {
        // A null list is logged and answered 1 without touching any event.
        note(events == nullptr ? "processEvents null" : "processEvents " + std::to_string(events->numEvents));
        if (events == nullptr)
            return 1;
        for (int32_t i = 0; i < events->numEvents; ++i) {
            const VstEvent* e = events->events[i];
            // Only events whose type says MIDI are copied, by value. The cast relies on that type
            // to mean VstMidiEvent layout; every other kind is only counted.
            if (e->type == kVstMidiType)
                receivedMidi.push_back(*reinterpret_cast<const VstMidiEvent*>(e));
            else
                ++receivedOtherEvents;
        }
        return 1;
    }

    void setParameter(int32_t index, float value) override
    {
        note("setParameter " + std::to_string(index));
        values[index] = value;
    }
    float getParameter(int32_t index) override
    {
        note("getParameter " + std::to_string(index));
        return values[index];
    }
    void getParameterLabel(int32_t index, char* label) override
    {
        note("getParameterLabel " + std::to_string(index));
        vstStrncpy(label, "Hz", kVstMaxParamStrLen);
    }
    void getParameterDisplay(int32_t index, char* text) override
    {
        note("getParameterDisplay " + std::to_string(index));
        vstStrncpy(text, ("Disp" + std::to_string(index)).c_str(), kVstMaxParamStrLen);
    }
    void getParameterName(int32_t index, char* text) override
    {
        note("getParameterName " + std::to_string(index));
        vstStrncpy(text, ("Name" + std::to_string(index)).c_str(), kVstMaxParamStrLen);
    }
    bool canParameterBeAutomated(int32_t index) override
    {
        note("canParameterBeAutomated " + std::to_string(index));
        // Parameter 2 is the only one reported as not automatable.
        return index != 2;
    }
    bool string2parameter(int32_t index, char* text) override
    {
        note("string2parameter " + std::to_string(index) + " " + (text != nullptr ? text : "null"));
        return true;
    }
    bool getParameterProperties(int32_t index, VstParameterProperties* p) override
    {
        note("getParameterProperties " + std::to_string(index));
        vstStrncpy(p->label, "Filter: Cutoff", kVstMaxLabelLen - 1);
        // Only parameter 0 gets the switch flag. Fields other than label and flags keep whatever
        // the caller put there.
        p->flags = index == 0 ? kVstParameterIsSwitch : 0;
        return true;
    }

    void setProgram(int32_t program) override
    {
        note("setProgram " + std::to_string(program));
        AudioEffectX::setProgram(program);
    }
    int32_t getProgram() override
    {
        note("getProgram");
        return AudioEffectX::getProgram();
    }
    void setProgramName(char* name) override { note(std::string("setProgramName ") + name); }
    void getProgramName(char* name) override
    {
        note("getProgramName");
        vstStrncpy(name, "Default", kVstMaxProgNameLen);
    }
    bool getProgramNameIndexed(int32_t category, int32_t index, char* text) override
    {
        note("getProgramNameIndexed " + std::to_string(category) + " " + std::to_string(index));
        vstStrncpy(text, "Init", kVstMaxProgNameLen);
        return true;
    }

    int32_t getChunk(void** data, bool isPreset) override
    {
        // The log records whether *data came in null, which shows whether the caller cleared the
        // pointer before asking.
        note(std::string("getChunk ") + (isPreset ? "preset" : "bank") + (*data == nullptr ? " null-in" : " set-in"));
        // Returns a positive size while leaving *data as it came in.
        if (chunkWithoutData)
            return 5;
        *data = chunk.data();
        return static_cast<int32_t>(chunk.size());
    }
    int32_t setChunk(void* data, int32_t size, bool isPreset) override
    {
        note(std::string("setChunk ") + std::to_string(size) + (isPreset ? " preset" : " bank"));
        // Copies exactly size bytes, so embedded zero bytes survive.
        receivedChunk.assign(static_cast<const char*>(data), static_cast<size_t>(size));
        return size;
    }

    bool getInputProperties(int32_t index, VstPinProperties*) override
    {
        note("getInputProperties " + std::to_string(index));
        return false;
    }
    bool getOutputProperties(int32_t index, VstPinProperties* p) override
    {
        note("getOutputProperties " + std::to_string(index));
        // Outputs are numbered from 1, so index 0 gives "Out 1".
        std::snprintf(p->label, sizeof(p->label), "Out %1d", static_cast<int>(index + 1));
        p->flags = kVstPinIsActive | kVstPinIsStereo;
        return true;
    }
    bool setBypass(bool onOff) override
    {
        note(std::string("setBypass ") + (onOff ? "on" : "off"));
        // Refuses bypass, in line with canDo answering -1 for the bypass request.
        return false;
    }
    bool getEffectName(char* name) override
    {
        note("getEffectName");
        vstStrncpy(name, "Test Synth", kVstMaxEffectNameLen);
        return true;
    }
    bool getVendorString(char* text) override
    {
        note("getVendorString");
        vstStrncpy(text, "Qelmark", kVstMaxVendorStrLen);
        return true;
    }
    bool getProductString(char* text) override
    {
        note("getProductString");
        vstStrncpy(text, "Test Product", kVstMaxProductStrLen);
        return true;
    }
    int32_t getVendorVersion() override
    {
        note("getVendorVersion");
        return 0x0203;
    }
    intptr_t vendorSpecific(int32_t lArg, intptr_t lArg2, void* ptrArg, float floatArg) override
    {
        note("vendorSpecific " + std::to_string(lArg) + " " + std::to_string(lArg2) + " " +
             (ptrArg != nullptr ? "ptr" : "null") + " " + std::to_string(static_cast<int>(floatArg)));
        return 42;
    }
    intptr_t canDo(const char* text) override
    {
        note(std::string("canDo ") + text);
        const std::string t = text;
        // Answers follow the VST 2 convention of 1 for yes, -1 for no and 0 for don't know. The
        // view-as-config request gets its own constant.
        if (t == plugCanDo::kReceiveVstTimeInfo)
            return 1;
        if (t == plugCanDo::kHasCockosViewAsConfig)
            return kCockosViewAsConfigAnswer;
        if (t == plugCanDo::kBypass)
            return -1;
        return 0;
    }
    int32_t getNumMidiInputChannels() override
    {
        note("getNumMidiInputChannels");
        return 1;
    }
};

} // namespace qel::vst::test
