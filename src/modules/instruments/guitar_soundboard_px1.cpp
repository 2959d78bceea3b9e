// The px1 soundboard's constants: shorter lines, a full mixing matrix and unequal taps.
#include "modules/instruments/guitar_soundboard_px1.h"

#include "modules/instruments/guitar_soundboard.h"

namespace qel {

namespace {

// With px1 set to true and a full four-by-four matrix, this variant uses shorter lines: the first,
// 0.002020408 s, is about 89 samples at 44100 Hz at size factor 1, well under kLongestLine. Its
// tone range tops out at 0.2.
constexpr soundboard::Variant kGuitarSoundboardPx1 = {
    "guitar_soundboard_px1",
    true,
    {0.002020408f, 0.002201814f, 0.002564626f, 0.002882086f},
    {{-0.270948112f, 0.850902081f, -0.423348188f, -0.152738601f},
     {-0.274497986f, 0.248048499f, 0.826981902f, -0.423348188f},
     {-0.442924798f, 0.135111704f, 0.248048499f, 0.850902081f},
     {-0.809355021f, -0.442924798f, -0.274497986f, -0.270948112f}},
    {0.898926795f, 1.647160292f, 0.217311904f, 0.656939328f},
    {0.219842255f, 0.413601071f, 0.055112775f, 0.166030481f},
    0.2f,
    1.0f,
};

} // namespace

CModule* create_guitar_soundboard_px1(const char* line) noexcept
{
    // The record is built by the shared soundboard code, so it carries the type
    // "guitar_soundboard", not this variant's typeId.
    return soundboard::create(kGuitarSoundboardPx1, line);
}

} // namespace qel
