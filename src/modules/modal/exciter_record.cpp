// The strike exciters' shared line and saved settings.
#include "modules/modal/exciter_record.h"

#include "modular/record_controls.h"
#include "platform/c_locale.h"

namespace qel::exciter_record {

namespace {

// Keys and names are parallel: the k-th saved key and the k-th loaded name belong to the same
// depth, and kMostDepths is 3.
constexpr const char* kDepthKeys[] = {" mod1         ", " mod2         ", " mod3         "};
constexpr const char* kDepthNames[] = {"mod1", "mod2", "mod3"};
constexpr std::size_t kMostDepths = sizeof kDepthKeys / sizeof kDepthKeys[0];

} // namespace

CModule* makeFromStrikeLine(const char* typeId, const char* line, std::size_t dataSize, int inputs, int outputs,
                            StrikeLine& values) noexcept
{
    StrikeLine& v = values;
    // A null line, or one with fewer than five fields, is refused before the sample rate is
    // checked; fields read before a failure stay in values.
    if (!line || cSscanf(line, "%f %d %f %f %63s", &v.sampleRate, &v.bufferSize, &v.stiffness, &v.strength, v.name) != 5)
        return refuse(typeId, line, "a construction value is missing");
    if (!usableSampleRate(v.sampleRate))
        return refuse(typeId, line, "the sample rate must be positive");
    return make(typeId, line, dataSize, inputs, outputs, v.name);
}

void saveStrikeSettings(std::ostream& out, const char* indent, float stiffness, float strength,
                        std::initializer_list<float> depths)
{
    writeStateLine(out, indent, " cutoff       ", stiffness);
    writeStateLine(out, indent, " strength     ", strength);
    std::size_t k = 0;
    // Depths beyond the third are not written.
    for (float depth : depths)
        if (k < kMostDepths)
            writeStateLine(out, indent, kDepthKeys[k++], depth);
}

bool loadStrikeSetting(const std::string& name, const std::string& text, float& stiffness, float& strength,
                       std::initializer_list<float*> depths) noexcept
{
    // Text that does not parse gives 0.
    const float v = static_cast<float>(cStrtod(text.c_str(), nullptr));
    // The saved cutoff is the stiffness.
    if (name == "cutoff") {
        stiffness = v;
        return true;
    }
    if (name == "strength") {
        strength = v;
        return true;
    }
    std::size_t k = 0;
    // Depths match by position: with only two pointers, a saved "mod3" finds no match and the
    // function returns false.
    for (float* depth : depths) {
        if (k < kMostDepths && name == kDepthNames[k]) {
            *depth = v;
            return true;
        }
        ++k;
    }
    return false;
}

} // namespace qel::exciter_record
