// GenericVSTPluginLegacy: construction and destruction of an instance, the parameters at the host
// boundary, the audio entry, and the VST 2 entry point.
#include "plugin_frame/generic_vst_plugin_legacy.h"

#include "platform/c_locale.h"
#include "platform/vst2/aeff_editor.h"
#include "platform/vst2/host_codes.h"
#include "product_common/lua_build_check.h"
#include "plugin_frame/lua_host_library.h"
#include "product_common/lua_state.h"
#include "gui/plugin_gui_services.h"
#include "product_common/qel_dsp_interface.h"
#include "product_common/qel_synth_controller.h"
#include "product_common/qel_vst_parameter_controller.h"
#include "product_custom/old_school_lua_synth_definitions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>

namespace qel {

namespace {

// The smallest positive normal float: no plain value equals it at start, so the first request
// converts.
constexpr float kUnconvertedPlainValue = 1.17549435e-38f;

// Run only in the display state: it leaves appParams, params and util as globals there, which
// kDisplayChunk relies on, and sets the params module's formatting before any display text is
// asked for.
const char* const kDisplayStateChunk = "local appInfo = require 'app_info'\n"
                                       "appParams = require(appInfo.lowerCaseUnqualifiedName .. '_params')\n"
                                       "params = require 'params'\n"
                                       "util = require 'util'\n"
                                       "params.useRobotoFormatting()\n";
// Runs last in each of the three converter states: it empties package.preload, so a module not yet
// required can no longer be loaded from it, and then runs a full garbage collection.
const char* const kForgetPreloads = "package.preload = {}; collectgarbage'collect';";
// The four values from runLuaChunkLocked arrive as arg[1] to arg[4]; the parameter number is
// 1-based, so parameter 0 is asked for as 1.
const char* const kParameterInfoChunk = "return callbacks.getParameterInfo(arg[1], arg[2], arg[3], arg[4])";
const char* const kIndexedLabelsChunk = "return callbacks.getIndexedParameterLabels(arg[1], arg[2])";
const char* const kViewSizeChunk =
    "local appInfo = require 'app_info'; return appInfo.defaultViewWidth, appInfo.defaultViewHeight";
// Answers 1 when the callbacks table or its getScaleFactor is missing, so a script without a scale
// still gets a usable factor.
const char* const kScaleFactorChunk =
    "if callbacks and callbacks.getScaleFactor then return callbacks.getScaleFactor() else return 1 end";
// Used by getParameterDisplay only for parameters without indexed labels; arg[1] is the 1-based
// parameter number, arg[2] the plain value and arg[3] the length 8.
const char* const kDisplayChunk = "return params.formatAscii(appParams[arg[1]], arg[2], arg[3])";

// Positions of a parameter's information (0-based).
enum InfoPosition : std::size_t {
    // Only the positions named here are read in this file; the others in a result are kept but
    // ignored.
    kFullName = 0,
    kShortName = 1,
    kGroupName = 2,
    kSwitchFlag = 4,
    kAutomatable = 10,
};

// Empty text for a null result, a position past the end or a value that is not a string, so a
// failed or short script answer gives empty names.
std::string textAt(const LuaResult* result, std::size_t position)
{
    if (!result || position >= result->values.size())
        return {};
    const LuaValue& value = result->values[position];
    return value.type == LuaValue::kString ? value.text : std::string();
}

// False unless the value at position is a real boolean true; a number or string there never counts
// as set.
bool flagAt(const LuaResult* result, std::size_t position)
{
    if (!result || position >= result->values.size())
        return false;
    const LuaValue& value = result->values[position];
    return value.type == LuaValue::kBoolean && value.boolean;
}

// Copies at most maxLength bytes of text and a terminating zero.
void copyText(char* destination, const std::string& text, std::size_t maxLength)
{
    vst::vstStrncpy(destination, text.c_str(), maxLength);
}

// A view size from the scripts: its integer part, the default for a missing, zero or unusable one.
int viewSizeOf(const LuaResult& result, std::size_t position)
{
    // Worked values: 640.9 gives 640; 0.5 truncates to 0 and gives the default 200; NaN fails the
    // >= test and gives 200; 40000 exceeds 32767 and gives 200.
    if (position >= result.values.size() || result.values[position].type != LuaValue::kNumber)
        return GenericVSTPluginLegacy::kDefaultViewSize;
    const double value = std::trunc(result.values[position].number);
    if (!(std::fabs(value) >= 1.0) || std::fabs(value) > 32767.0)
        return GenericVSTPluginLegacy::kDefaultViewSize;
    return static_cast<int>(value);
}

// One line on the standard error stream, whatever the script's message holds.
void printConversionFailure(const char* function, uint64_t index, const char* message)
{
    // A null message, which lua_tostring yields for an error object that is not a string, is
    // replaced by fixed text; control bytes become spaces, so the report stays on one line.
    std::string text = message ? message : "(error object is not a string)";
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    std::fprintf(stderr, "callbacks.%s for parameter %llu failed, the value stays as it was: %s\n", function,
                 static_cast<unsigned long long>(index + 1), text.c_str());
}

int16_t rectExtent(int value)
{
    // Clamps to 0..32767 so the int16_t fields of an ERect never wrap, e.g. 40000 becomes 32767
    // and -3 becomes 0.
    return static_cast<int16_t>(std::clamp(value, 0, static_cast<int>(std::numeric_limits<int16_t>::max())));
}

} // namespace

// Worked example: the text a, newline, b, quote becomes a\010b\' so it can sit between single
// quotes in a Lua chunk.
std::string luaQuotedText(const std::string& text)
{
    std::string quoted;
    quoted.reserve(text.size() + 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'' || c == '"') {
            quoted += '\\';
            quoted += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            // Three digits, so that a digit following the escape cannot join it.
            quoted += cFormat("\\%03u", static_cast<unsigned>(byte));
        } else {
            quoted += c;
        }
    }
    return quoted;
}

// For a host product named My Host the result is plugInHostName='My Host' and plugInFormat='VST2'
// on two lines; with a null product only the plugInFormat line is produced.
std::string buildHostPrelude(const char* hostProduct)
{
    std::string prelude;
    if (hostProduct)
        prelude += "plugInHostName='" + luaQuotedText(hostProduct) + "'\n";
    prelude += "plugInFormat='VST2'\n";
    return prelude;
}

bool isLongNameVendor(const std::string& vendor)
{
    // Built once, on first use; a function-local static is initialised thread-safely.
    static const std::set<std::string> vendors{"VORNE"};
    // The vendor must match exactly, case included; the default vendor text Unknown is not in the
    // set, so an unnamed vendor gets short names.
    return vendors.count(vendor) != 0;
}

GenericVSTPluginLegacy::GenericVSTPluginLegacy(vst::audioMasterCallback audioMaster)
    : AudioEffectX(audioMaster, 1, 0), SimpleParameterStorage(0), midiEvents_(1024)
{
    // Every owned pointer starts null, so shutDown in the handler releases only what was built
    // before the failure and the exception is rethrown to the caller.
    try {
        recogniseHost();

        productSynth_ = createProductSynth();
        if (!productSynth_)
            throw std::runtime_error("the product synth could not be built");
        // A negative count from the synth is treated as 0 parameters.
        parameterCount_ = std::max(0, productSynth_->getParameterCount());
        setNumParams(parameterCount_);

        fromNormalLock_ = createLock();
        toNormalLock_ = createLock();
        displayLock_ = createLock();
        const auto count = static_cast<uint64_t>(parameterCount_);
        resize(count);
        for (uint64_t i = 0; i < count; ++i)
            setHostVisible(i, true);
        // Both arrays get at least one entry even when there are no parameters; count() bounds
        // every access, so the spare entry is never read.
        normalisedCache_ = std::make_unique<std::atomic<float>[]>(count > 0 ? count : 1);
        cachedPlainValues_ = std::make_unique<std::atomic<float>[]>(count > 0 ? count : 1);
        for (uint64_t i = 0; i < (count > 0 ? count : 1); ++i) {
            normalisedCache_[i].store(0.0f, std::memory_order_relaxed);
            // The sentinel plain value makes the first toNormalized of each parameter run the
            // script instead of returning the cached 0.
            cachedPlainValues_[i].store(kUnconvertedPlainValue, std::memory_order_relaxed);
        }

        setNumInputs(0);
        setNumOutputs(2);
        canProcessReplacing(true);
        isSynth(true);
        setUniqueID(product::kVstUniqueId);
        programsAreChunks(true);

        // The same prelude text goes to the converter states and the synth controller, so all of
        // them see the same plugInHostName and plugInFormat.
        prelude_ = std::string(product::kLuaPrelude) + "\n"
                 + buildHostPrelude(hostProductKnown_ ? hostProduct_.c_str() : nullptr);
        createConverterStates();

        synthEndpoint_ = new QelSimpleGUICommunicationForSynth(&channel_);
        channel_.synthEndpoint = synthEndpoint_;
        synthParameterController_ = new QelVSTParameterController(this, this, false);

        synthController_ = new QelSynthController(product::kSupportScriptPath, prelude_.c_str());
        // Runs before initialize, so the controller's Lua state already holds this instance under
        // kHostInstanceKey, with the host library registered, when the engine is handed over.
        publishToControllerState();
        synthController_->initialize(productSynth_, synthParameterController_, synthEndpoint_);

        // Both reads go through the initialized controller's Lua context, so they must follow
        // initialize.
        readParameterInformation();
        readViewSize();
        createEditor();
        vst::vstStrncpy(programName_, "Default", kProgramNameLength);
    } catch (...) {
        shutDown();
        throw;
    }
}

GenericVSTPluginLegacy::~GenericVSTPluginLegacy()
{
    shutDown();
}

void GenericVSTPluginLegacy::recogniseHost()
{
    // The program's own hosts answer the private question; any other host answers 0.
    if (hostVendorSpecific(vst::kOwnHostQuery, 0, nullptr, 0.0f) == vst::kOwnHostReply) {
        ownHost_ = true;
        char format[vst::kPluginFormatBufferSize] = {};
        if (hostVendorSpecific(vst::kPluginFormatQuery, 0, format, 0.0f) != 0) {
            // The host's text is cut at the buffer's last byte, so a host that fills it without a
            // terminator cannot run the copy past it.
            format[sizeof(format) - 1] = '\0';
            setPluginFormat(format);
        }
    }
    char text[vst::kVstMaxProductStrLen + 1] = {};
    if (getHostProductString(text)) {
        hostProduct_ = text;
        hostProductKnown_ = true;
        // Sets the shared runningInStandalone flag when the host names itself as the program's
        // standalone host.
        if (hostProduct_ == kStandaloneHostProduct)
            runningInStandalone.store(1);
    }
    char vendor[vst::kVstMaxVendorStrLen + 1] = {};
    if (getHostVendorString(vendor))
        hostVendor_ = vendor;
    // longParameterNames_ is decided here once, from the vendor text, and then read by every
    // getParameterName.
    longParameterNames_ = isLongNameVendor(hostVendor_);
}

void GenericVSTPluginLegacy::createConverterStates()
{
    fromNormalState_ = newLuaState(this);
    toNormalState_ = newLuaState(this);
    displayState_ = newLuaState(this);
    // Script errors leave a state without its callbacks; the conversions then fall back.
    for (lua_State* L : {fromNormalState_, toNormalState_}) {
        loadScriptIntoLuaState(L, product::kSupportScriptPath, prelude_.c_str());
        runLuaString(L, "require 'parameter_converter'", 0);
        callLuaFunction(L, "initializeParameterConverter", "callbacks", 0);
    }
    loadScriptIntoLuaState(displayState_, product::kSupportScriptPath, prelude_.c_str());
    runLuaString(displayState_, kDisplayStateChunk, 0);
    for (lua_State* L : {fromNormalState_, toNormalState_, displayState_})
        runLuaString(L, kForgetPreloads, 0);
}

void GenericVSTPluginLegacy::publishToControllerState()
{
    lua_State* L = synthController_->getLuaState();
    Lock* lock = synthController_->luaLock();
    enterLock(lock);
    LockGuard hold(lock);
    // The stack top is saved and restored so that whatever doSpecialRequest and
    // registerHostLibrary leave on the stack does not stay in the controller's state.
    const int top = lua_gettop(L);
    productSynth_->doSpecialRequest(10, L, nullptr);
    lua_pushlightuserdata(L, static_cast<void*>(this));
    lua_setfield(L, LUA_REGISTRYINDEX, kHostInstanceKey);
    registerHostLibrary(L);
    lua_settop(L, top);
}

void GenericVSTPluginLegacy::readParameterInformation()
{
    const LuaContext context = synthController_->luaContext();
    parameterInfo_.resize(static_cast<std::size_t>(parameterCount_));
    indexedLabels_.resize(static_cast<std::size_t>(parameterCount_));
    // Each parameter is asked with its 1-based number and length 8; a call that errors leaves that
    // entry as a default LuaResult, which textAt and flagAt read as empty and false.
    for (int32_t i = 0; i < parameterCount_; ++i) {
        const LuaValue number = LuaValue::ofNumber(i + 1);
        const LuaValue length = LuaValue::ofNumber(8);
        // A failed call leaves an empty result: empty names, not automatable.
        LuaResult info = runLuaChunkLocked(context, kParameterInfoChunk, number, length,
                                           LuaValue::ofString("eightCharDisplay"), LuaValue::ofString("group"));
        if (!info.error)
            parameterInfo_[static_cast<std::size_t>(i)] = std::move(info);
        LuaResult labels = runLuaChunkLocked(context, kIndexedLabelsChunk, number, length);
        if (!labels.error)
            indexedLabels_[static_cast<std::size_t>(i)] = std::move(labels);
    }
}

void GenericVSTPluginLegacy::readViewSize()
{
    const LuaContext context = synthController_->luaContext();
    const LuaResult size = runLuaChunkLocked(context, kViewSizeChunk);
    viewWidth_ = viewSizeOf(size, 0);
    viewHeight_ = viewSizeOf(size, 1);
    const LuaResult scale = runLuaChunkLocked(context, kScaleFactorChunk);
    viewScale_ = 1.0f;
    // Only a positive number is taken; zero, a negative value, a non-number or a failed call keep
    // the scale at 1.
    if (!scale.values.empty() && scale.values[0].type == LuaValue::kNumber && scale.values[0].number > 0.0)
        viewScale_ = static_cast<float>(scale.values[0].number);
    // ERect is top, left, bottom, right: bottom gets the scaled height and right the scaled width,
    // each clamped by rectExtent.
    viewRect_ = {0, 0, rectExtent(dpiScaledSize(viewHeight_, viewScale_)),
                 rectExtent(dpiScaledSize(viewWidth_, viewScale_))};
}

void GenericVSTPluginLegacy::shutDown() noexcept
{
    // Each teardown step that may throw runs inside this wrapper, so a throwing script is reported
    // and the remaining steps still run in the noexcept function.
    auto guarded = [](const char* step, auto&& action) noexcept {
        try {
            action();
        } catch (const std::exception& e) {
            vst::reportEntryException(step, -1, e.what());
        } catch (...) {
            vst::reportEntryException(step, -1, nullptr);
        }
    };
    // The timer's tick uses the synth controller: it stops first.
    stopNksTimer(nksTimer_);
    // The editor goes before the synth controller; setEditor(nullptr) keeps the base class from
    // holding the deleted pointer.
    if (editor_) {
        delete editor_;
        setEditor(nullptr);
    }
    // A worker stuck in a script outlives this object: what it can reach through the controller
    // (the engine, the parameter controller, the GUI endpoint) is left to it rather than freed.
    bool workerStopped = true;
    if (synthController_) {
        guarded("instanceWillClose", [this] { synthController_->instanceWillClose(); });
        // workerEnded is read before the controller is deleted; when false, the synth, parameter
        // controller and endpoint below are only forgotten, never freed.
        workerStopped = synthController_->workerEnded();
        delete synthController_;
        synthController_ = nullptr;
    }
    if (productSynth_ && workerStopped)
        guarded("ReleaseSynth", [this] { ReleaseSynth(productSynth_); });
    productSynth_ = nullptr;
    if (workerStopped) {
        delete synthParameterController_;
        delete synthEndpoint_;
    }
    synthParameterController_ = nullptr;
    // The channel's pointer is cleared along with synthEndpoint_, so the channel never points at
    // an endpoint this object no longer tracks.
    channel_.synthEndpoint = nullptr;
    synthEndpoint_ = nullptr;
    const LuaContext states[] = {fromNormalContext(), toNormalContext(), displayContext()};
    // Each state is closed while holding its own lock, so a conversion or display request already
    // inside it finishes first.
    for (const LuaContext& context : states) {
        enterLock(context.lock);
        closeLuaState(context.state);
        leaveLock(context.lock);
    }
    fromNormalState_ = toNormalState_ = displayState_ = nullptr;
    // The locks are destroyed only after every state guarded by them is closed.
    destroyLock(fromNormalLock_);
    destroyLock(toNormalLock_);
    destroyLock(displayLock_);
    fromNormalLock_ = toNormalLock_ = displayLock_ = nullptr;
    chunkBuffer_.reset();
    parameterInfo_.clear();
    indexedLabels_.clear();
    normalisedCache_.reset();
    cachedPlainValues_.reset();
}

// ----- Parameters at the host boundary -----

void GenericVSTPluginLegacy::fromNormalized(uint64_t index, float value)
{
    // An index past count() is ignored and the caches stay untouched.
    if (index >= count())
        return;
    enterLock(fromNormalLock_);
    LockGuard hold(fromNormalLock_);
    lua_State* L = fromNormalState_;
    if (L) {
        const int top = lua_gettop(L);
        if (pushLuaFunction(L, "fromNormal", "callbacks")) {
            lua_pushnumber(L, static_cast<lua_Number>(index + 1));
            lua_pushnumber(L, value);
            // A failing script keeps the plain value it had: a silent 0 would jump the sound.
            if (lua_pcall(L, 2, 1, 0) != 0) {
                printConversionFailure("fromNormal", index, lua_tostring(L, -1));
            } else if (!lua_isnumber(L, -1)) {
                printConversionFailure("fromNormal", index, "it answered no number");
            } else {
                setValue(index, static_cast<float>(lua_tonumber(L, -1)));
            }
        }
        lua_settop(L, top);
    }
    // The normalised value first: a reader that meets the old plain key converts again. A value
    // outside 0..1 (NaN, infinities) is not what the plain value now means: the next reader
    // converts the plain value back instead.
    const bool inRange = value >= 0.0f && value <= 1.0f;
    // Worked case: a host value of 1.5 still goes to the script, but the cached plain value
    // becomes NaN; NaN compares unequal to every float, so the next toNormalized runs toNormal
    // again.
    normalisedCache_[index].store(inRange ? value : 0.0f, std::memory_order_relaxed);
    cachedPlainValues_[index].store(inRange ? this->value(index) : std::numeric_limits<float>::quiet_NaN(),
                                    std::memory_order_relaxed);
}

float GenericVSTPluginLegacy::toNormalized(uint64_t index)
{
    if (index >= count())
        return 0.0f;
    const float plain = value(index);
    // Fast path without a lock: when the stored plain value equals the one the last conversion
    // saw, the cached normalised value is returned.
    if (cachedPlainValues_[index].load(std::memory_order_relaxed) == plain)
        return normalisedCache_[index].load(std::memory_order_relaxed);
    enterLock(toNormalLock_);
    LockGuard hold(toNormalLock_);
    float result = 0.0f;
    lua_State* L = toNormalState_;
    if (L) {
        const int top = lua_gettop(L);
        if (pushLuaFunction(L, "toNormal", "callbacks")) {
            lua_pushnumber(L, static_cast<lua_Number>(index + 1));
            lua_pushnumber(L, plain);
            if (lua_pcall(L, 2, 1, 0) == 0 && lua_type(L, -1) == LUA_TNUMBER)
                result = static_cast<float>(lua_tonumber(L, -1));
        }
        lua_settop(L, top);
    }
    // The answer is always within 0..1: 1.3 becomes 1, NaN becomes 0, and a failing or non-number
    // answer stays at 0.
    result = std::isnan(result) ? 0.0f : std::clamp(result, 0.0f, 1.0f);
    normalisedCache_[index].store(result, std::memory_order_relaxed);
    cachedPlainValues_[index].store(plain, std::memory_order_relaxed);
    return result;
}

void GenericVSTPluginLegacy::setParameter(int32_t index, float value)
{
    // An index outside 0..parameterCount_-1 is dropped here, before the conversion to uint64_t
    // could turn a negative one into a huge index.
    if (validIndex(index))
        fromNormalized(static_cast<uint64_t>(index), value);
}

float GenericVSTPluginLegacy::getParameter(int32_t index)
{
    return validIndex(index) ? toNormalized(static_cast<uint64_t>(index)) : 0.0f;
}

const LuaResult* GenericVSTPluginLegacy::parameterInfo(int32_t index) const noexcept
{
    // Null for an index outside the stored results, which also holds after shutDown has cleared
    // them.
    return index >= 0 && static_cast<std::size_t>(index) < parameterInfo_.size()
             ? &parameterInfo_[static_cast<std::size_t>(index)]
             : nullptr;
}

const LuaResult* GenericVSTPluginLegacy::indexedLabels(int32_t index) const noexcept
{
    return index >= 0 && static_cast<std::size_t>(index) < indexedLabels_.size()
             ? &indexedLabels_[static_cast<std::size_t>(index)]
             : nullptr;
}

void GenericVSTPluginLegacy::getParameterName(int32_t index, char* text)
{
    *text = '\0';
    const LuaResult* info = validIndex(index) ? parameterInfo(index) : nullptr;
    if (!info)
        return;
    // Long form is the group and full name joined by a colon, e.g. Filter: Cutoff, up to
    // kVstMaxNameLen; otherwise the short name up to kVstMaxParamStrLen.
    if (longParameterNames_)
        copyText(text, textAt(info, kGroupName) + ": " + textAt(info, kFullName), vst::kVstMaxNameLen);
    else
        copyText(text, textAt(info, kShortName), vst::kVstMaxParamStrLen);
}

void GenericVSTPluginLegacy::getParameterDisplay(int32_t index, char* text)
{
    *text = '\0';
    if (!validIndex(index))
        return;
    const double plain = value(static_cast<uint64_t>(index));
    const LuaResult* labels = indexedLabels(index);
    if (labels && !labels->values.empty()) {
        // The plain value k names label k (counting from 1).
        std::string label;
        // Worked case: a plain value of 2.7 truncates to 2, so k is 1 and the second label is
        // shown; 0.4 gives k = -1, outside the labels, and an empty text.
        const double k = std::trunc(plain) - 1.0;
        if (k >= 0.0 && k < static_cast<double>(labels->values.size()))
            label = textAt(labels, static_cast<std::size_t>(k));
        // Hosts show ASCII: bytes of 128 and above are dropped, not replaced.
        char field[8] = {};
        std::size_t length = 0;
        // Only the label's first seven bytes are looked at and non-ASCII bytes among them are
        // dropped, so a UTF-8 label can come out shorter than seven characters; the zero-filled
        // field always ends the text.
        for (std::size_t i = 0; i < label.size() && i < 7; ++i)
            if (static_cast<unsigned char>(label[i]) < 128)
                field[length++] = label[i];
        std::memcpy(text, field, sizeof(field));
        return;
    }
    // Parameters without indexed labels are formatted by the display state under its lock; an
    // error leaves the host's text empty.
    const LuaResult result = runLuaChunkLocked(displayContext(), kDisplayChunk, LuaValue::ofNumber(index + 1),
                                               LuaValue::ofNumber(plain), LuaValue::ofNumber(8));
    if (!result.error)
        copyText(text, textAt(&result, 0), vst::kVstMaxParamStrLen);
}

void GenericVSTPluginLegacy::getParameterLabel(int32_t, char*)
{
    // The unit is part of the display text; the host's buffer stays as it was.
}

bool GenericVSTPluginLegacy::canParameterBeAutomated(int32_t index)
{
    const LuaResult* info = validIndex(index) ? parameterInfo(index) : nullptr;
    if (!info)
        return true;
    // Results shorter than eleven values, including the empty one left by a failed call, count as
    // not automatable; only an invalid index answers true.
    if (info->values.size() <= kAutomatable)
        return false;
    return flagAt(info, kAutomatable);
}

bool GenericVSTPluginLegacy::getParameterProperties(int32_t index, vst::VstParameterProperties* properties)
{
    const LuaResult* info = validIndex(index) ? parameterInfo(index) : nullptr;
    if (!info || !properties)
        return false;
    // The label field holds 64 bytes: 63 characters and the terminator.
    copyText(properties->label, textAt(info, kFullName), vst::kVstMaxLabelLen - 1);
    properties->flags = 0;
    const LuaResult* labels = indexedLabels(index);
    // The switch flag is set only when the script marks the parameter and it has exactly two
    // indexed labels.
    if (info->values.size() > kSwitchFlag && flagAt(info, kSwitchFlag) && labels && labels->values.size() == 2)
        properties->flags = vst::kVstParameterIsSwitch;
    return true;
}

void GenericVSTPluginLegacy::setProgramName(char* name)
{
    // A null name from the host clears the program name.
    copyText(programName_, name ? name : "", kProgramNameLength);
}

void GenericVSTPluginLegacy::getProgramName(char* name)
{
    copyText(name, programName_, kProgramNameLength);
}

// ----- State and activity -----

int32_t GenericVSTPluginLegacy::getChunk(void** data, bool /*isPreset*/)
{
    *data = nullptr;
    if (!synthController_)
        return 0;
    // Asked twice: first with no buffer for the length, then to fill a buffer of that length; a
    // zero length or a zero second answer gives the host no data.
    const uint64_t length = synthController_->getState(nullptr, 0);
    if (length == 0)
        return 0;
    if (length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
        std::fprintf(stderr, "The instrument's state (%llu bytes) is too large for a VST 2 chunk; nothing was saved.\n",
                     static_cast<unsigned long long>(length));
        return 0;
    }
    // The new buffer first: the host may still hold the previous one while it asks again.
    auto buffer = std::make_unique<char[]>(static_cast<std::size_t>(length));
    chunkBuffer_ = std::move(buffer);
    const uint64_t result = synthController_->getState(chunkBuffer_.get(), length);
    if (result == 0)
        return 0;
    *data = chunkBuffer_.get();
    return static_cast<int32_t>(result);
}

int32_t GenericVSTPluginLegacy::setChunk(void* data, int32_t byteSize, bool /*isPreset*/)
{
    // A zero or negative size or a null pointer is refused before the controller sees it.
    if (byteSize <= 0 || !data || !synthController_)
        return 0;
    // A state the scripts refuse leaves the one in force, and the host hears that nothing was taken.
    return synthController_->setState(static_cast<const char*>(data), static_cast<uint64_t>(byteSize)) ? byteSize : 0;
}

void GenericVSTPluginLegacy::suspend()
{
    if (synthController_)
        synthController_->suspend();
}

void GenericVSTPluginLegacy::resume()
{
    // The base class resumes first, so getSampleRate gives the rate the controller must then be
    // told.
    AudioEffectX::resume();
    if (synthController_)
        synthController_->samplingRateChanged(getSampleRate());
}

// ----- Audio -----

int32_t GenericVSTPluginLegacy::processEvents(vst::VstEvents* events)
{
    if (!events)
        return 1;
    for (int32_t i = 0; i < events->numEvents; ++i) {
        const vst::VstEvent* event = events->events[i];
        if (!event || event->type != vst::kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const vst::VstMidiEvent*>(event);
        // A negative offset from a careless host plays at the start of the block.
        const uint32_t time = midi->deltaFrames > 0 ? static_cast<uint32_t>(midi->deltaFrames) : 0u;
        midiEvents_.add(time, static_cast<uint8_t>(midi->midiData[0]), static_cast<uint8_t>(midi->midiData[1]),
                        static_cast<uint8_t>(midi->midiData[2]), 0, 0);
    }
    return 1;
}

void GenericVSTPluginLegacy::processReplacing(float** /*inputs*/, float** outputs, int32_t sampleFrames)
{
    if (sampleFrames <= 0 || !synthController_)
        return;
    const int32_t level = getCurrentProcessLevel();
    // Every process level other than user and offline is treated as real time.
    const bool realtime = level != vst::kVstProcessLevelUser && level != vst::kVstProcessLevelOffline;
    float* channels[2] = {outputs ? outputs[0] : nullptr, outputs ? outputs[1] : nullptr};

    const vst::VstTimeInfo* time =
        getTimeInfo(vst::kVstTransportPlaying | vst::kVstPpqPosValid | vst::kVstTempoValid);
    HostTransport transport;
    double timeRate = 0.0;
    if (time) {
        transport.playing = (time->flags & vst::kVstTransportPlaying) != 0;
        transport.position = time->ppqPos;
        transport.tempo = static_cast<float>(time->tempo);
        timeRate = static_cast<float>(time->sampleRate);
    }

    int32_t remaining = sampleFrames;
    while (remaining > 0) {
        // A block is cut into pieces of at most 512 frames: 1300 frames run as 512, 512 and 276.
        const int32_t piece = std::min(remaining, static_cast<int32_t>(kMaxPieceFrames));
        // An output the host left out is written to scratch_, so the controller always gets two
        // valid channels.
        float* pieceOutputs[2] = {channels[0] ? channels[0] : scratch_[0], channels[1] ? channels[1] : scratch_[1]};
        synthController_->process(&midiEvents_, nullptr, nullptr, pieceOutputs, piece, realtime, 0, 2,
                                  time ? &transport : nullptr);
        // The event list is moved on by the piece's length, so the next piece meets events at
        // times relative to its own start.
        midiEvents_.advance(static_cast<uint32_t>(piece));
        for (float*& channel : channels)
            if (channel)
                channel += piece;
        // Worked example for the position step: at tempo 120 and rate 48000 a piece of 512 frames
        // moves the position by 512 * 120 / (60 * 48000), about 0.0213 quarter notes.
        remaining -= piece;
        // A host that gives no usable rate keeps the block's position for every piece.
        if (time && remaining > 0 && timeRate > 0.0)
            transport.position += piece * (1.0 / 60.0) * transport.tempo * (1.0 / timeRate);
    }
}

} // namespace qel

extern "C" qel::vst::AEffect* VSTPluginMain(qel::vst::audioMasterCallback audioMaster)
{
    std::string problem;
    // The check runs before any instance is built; a failing check prints its problem and the host
    // receives null.
    if (!qel::luaIsCxxBuild(&problem)) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        return nullptr;
    }
    return qel::vst::instantiatePlugin<qel::GenericVSTPluginLegacy>(audioMaster);
}
