// "volume": one input scaled by a square-law amplitude through a 250-sample ramp.
#include "modules/mixers/volume.h"

#include "modular/diagnostic.h"
#include "modular/synth_queues.h"
#include "modular/control_module_common.h"
#include "modules/mixers/level_stage.h"
#include "platform/c_locale.h"

#include <new>

namespace qel {

namespace {

// Parameter ids read by volumeHandleMessage: 1 moves the amplitude and 2 sets unity gain;
// kDisplayAmplitudeDb is passed as the last argument of the amplitude's init.
constexpr int kVolumeAmplitude = 1;
constexpr int kVolumeUnity = 2;
constexpr int kDisplayAmplitudeDb = 10;

// The ramp advances once per output sample, so the gain moves toward its target at the same pace
// whatever the block size.
void volumeBlock(CModule* record, int n)
{
    PortTableEntry* ports = record->portTable;
    if (!ports)
        return;
    LinearRamp& gain = volumeData(record)->gain;
    const float* in = ports[0].samples;
    float* out = ports[1].samples;
    for (int i = 0; i < n; ++i)
        out[i] = gain.advance() * in[i] + kLevelDenormalOffset;
}

// Runs the block path for one sample, so the ramp steps the same way in both paths.
void volumeSample(CModule* record) { volumeBlock(record, 1); }

int volumeHandleMessage(CModule* record, ParameterMessage* message)
{
    VolumeData& d = *volumeData(record);
    switch (message->parameterId) {
    case kVolumeAmplitude:
        // The position sets the parameter first; its square-law value then becomes the ramp's new
        // target, so the change glides.
        d.amplitude.setPositionFloat(controlMessageNumber(message, false));
        d.gain.setTarget(d.amplitude.getValue());
        break;
    case kVolumeUnity:
        // Unity for now; the panel's amplitude stays as it is (and so does the saved state).
        d.gain.setTarget(1.0f);
        // Reports the unchanged amplitude to the host writer, but only when the record is saved
        // and a writer is attached.
        if (record->saved && record->hostWriter)
            record->hostWriter->writeQueriedValue(record, kVolumeAmplitude);
        break;
    default:
        break;
    }
    return 0;
}

// The ramp length is restored on every amplitude change; a load jumps to the value as registration
// does, and any other cause glides to it.
void volumeParameterChanged(CModule* record, int parameterId, int cause)
{
    if (parameterId != kVolumeAmplitude)
        return;
    VolumeData& d = *volumeData(record);
    d.gain.length = kLevelRampLength;
    if (cause == kChangeRegistered || cause == kChangeLoaded)
        d.gain.jumpTo(d.amplitude.getValue());
    else
        d.gain.setTarget(d.amplitude.getValue());
}

void volumeReset(CModule* record) { volumeData(record)->gain.snap(); }

void volumeDestroy(CModule* record) { volumeData(record)->~VolumeData(); }

} // namespace

CModule* createVolumeRecord(const char* typeName, const char* line) noexcept
{
    const char* text = line ? line : "";
    float rate = 0.0f;
    int first = 0;
    float amplitude = 0.0f;
    int second = 0;
    char name[64] = {};
    // The five-field form is tried first. With "44100 0 1.0 a" that scan stops at the %d on "a"
    // and returns 3, so the four-field form reads the line and returns 4.
    bool complete = cSscanf(text, "%f %d %f %d %63s", &rate, &first, &amplitude, &second, name) == 5;
    if (!complete)
        complete = cSscanf(text, "%f %d %f %63s", &rate, &first, &amplitude, name) == 4;
    if (!acceptLevelLine(typeName, line, complete, rate))
        return nullptr;
    CModule* record = makeControlModuleRecord(typeName, sizeof(VolumeData), 1, 1, name);
    if (!record)
        return nullptr;
    VolumeData* d = nullptr;
    // Construction and init may throw. The catch runs the destructor only once construction has
    // finished, then frees the record and reports, so this noexcept function returns null instead
    // of terminating.
    try {
        d = new (moduleData(record)) VolumeData();
        d->amplitude.init(kVolumeAmplitude, 0.0f, 2.0f, amplitude, "amplitude", kDisplayAmplitudeDb);
    } catch (...) {
        if (d)
            d->~VolumeData();
        freeModuleRecord(record);
        setEngineDiagnostic("can't allocate memory for module %s\n", typeName);
        return nullptr;
    }
    record->destroy = volumeDestroy;
    record->tick = volumeSample;
    record->processBlock = volumeBlock;
    record->handleMessage = volumeHandleMessage;
    record->parameterChanged = volumeParameterChanged;
    record->reset = volumeReset;
    // Registration lands the gain on the line's amplitude without a ramp.
    addModuleParameter(record, &d->amplitude, 0);
    return record;
}

CModule* create_volume(const char* line) noexcept { return createVolumeRecord("volume", line); }

} // namespace qel
