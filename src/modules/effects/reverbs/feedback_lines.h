// What the reverberator and the soundboard share: four feedback lines with an embedded all-pass
// and a low-cut on each output, and the size, panel, message and state handling around them.
// How each line's output is damped and what feeds the lines back differ between the two.
#pragma once

#include "modular/module.h"
#include "modular/record_controls.h"
#include "params/parameter.h"

#include <cstdint>
#include <ostream>
#include <string>

namespace qel {

// The four lines' running state, taken from a record for a block and given back after it.
struct FeedbackLineRun {
    int32_t k;     // the read index, shared by the lines
    int32_t wi[4]; // write indices
    int32_t bi[4]; // all-pass indices
    float h[4];    // low-cut states
    float e[4];    // the lines' previous outputs
    float y[4];    // damped outputs

    template <class Data>
    explicit FeedbackLineRun(const Data& d) noexcept : k(d.readIndex)
    {
        for (int i = 0; i < 4; ++i) {
            wi[i] = d.writeIndex[i];
            bi[i] = d.allPassIndex[i];
            h[i] = d.lowCutState[i];
            e[i] = d.previousOutput[i];
            y[i] = d.damped[i];
        }
    }

    template <class Data>
    void storeTo(Data& d) const noexcept
    {
        d.readIndex = k;
        for (int i = 0; i < 4; ++i) {
            d.writeIndex[i] = wi[i];
            d.allPassIndex[i] = bi[i];
            d.lowCutState[i] = h[i];
            d.previousOutput[i] = e[i];
            d.damped[i] = y[i];
        }
    }

    // Line i takes u[i] at its write index and its all-pass gives back ap[i] - diffusion u[i];
    // then each line's output runs through the low-cut (coefficient a) into h and the record's
    // damping, y[i] = damp(i, h[i], y[i]).
    template <class Damp>
    void circulate(float* const lines[4], const float u[4], const float ap[4], float diffusion, float a,
                   Damp&& damp) noexcept
    {
        for (int i = 0; i < 4; ++i)
            lines[i][wi[i]] = u[i];
        for (int i = 0; i < 4; ++i)
            lines[i][bi[i]] = ap[i] - diffusion * u[i];
        for (int i = 0; i < 4; ++i) {
            const float o = lines[i][k];
            h[i] = a * (h[i] + o - e[i]);
            e[i] = o;
            y[i] = damp(i, h[i], y[i]);
        }
    }

    void advance(int32_t mask) noexcept
    {
        for (int i = 0; i < 4; ++i) {
            wi[i] = (wi[i] + 1) & mask;
            bi[i] = (bi[i] + 1) & mask;
        }
        k = (k + 1) & mask;
    }
};

// The index of the first quarter range [k/4, (k+1)/4] (bounds included, k below `ranges`) that
// holds the new size value and not the old one, else -1.
inline int crossedSizeRange(float oldValue, float newValue, int ranges) noexcept
{
    for (int k = 0; k < ranges; ++k) {
        const float low = 0.25f * static_cast<float>(k);
        const float high = low + 0.25f;
        const bool holdsNew = newValue >= low && newValue <= high;
        const bool holdsOld = oldValue >= low && oldValue <= high;
        if (holdsNew && !holdsOld)
            return k;
    }
    return -1;
}

// Size setting v (0 to ranges - 1) moves the size to its position; the answer is the range the
// size entered, or -1 where it stayed in the one it held and nothing is rebuilt.
inline int moveSizeSetting(Parameter& size, float v, int ranges) noexcept
{
    const float before = size.getValue();
    size.setPosition(truncateToInt(static_cast<double>(32.0f * v + 16.0f)));
    return crossedSizeRange(before, size.getValue(), ranges);
}

// The setting the panel shows for a size value: its quarter, the last of `ranges` open above.
inline int sizeSetting(float size, int ranges) noexcept
{
    for (int k = 0; k + 1 < ranges; ++k)
        if (size < 0.25f * static_cast<float>(k + 1))
            return k;
    return ranges - 1;
}

// A setting from a message: a plain value for kind 7, a controller position otherwise.
inline void setFromMessage(Parameter& p, const ParameterMessage* m, float v) noexcept
{
    if (m->kind == kMessageValue)
        p.setValue(v);
    else
        p.setPosition(truncateToInt(static_cast<double>(v)));
}

// The cutoff's positions run the other way: the knob turns up the damping.
inline void setCutoffFromMessage(Parameter& cutoff, const ParameterMessage* m, float v) noexcept
{
    if (m->kind == kMessageValue)
        cutoff.setValue(v);
    else
        cutoff.setPosition(127 - truncateToInt(static_cast<double>(v)));
}

// The ids of the settings both records carry; each record numbers the rest after them.
namespace feedback_lines_id {
inline constexpr int kSize = 1;
inline constexpr int kDecay = 2;
inline constexpr int kLowFreqCutoff = 3;
inline constexpr int kCutoff = 4;
inline constexpr int kDiffusion = 5;
inline constexpr int kMix = 6;
inline constexpr int kOn = 7;
} // namespace feedback_lines_id

// The panel value of the settings both records show alike; false for the others.
template <class Data>
bool sharedPanelValue(const Data& d, int id, int sizeRanges, int32_t& value) noexcept
{
    using namespace feedback_lines_id;
    switch (id) {
    case kSize: value = sizeSetting(d.size.getValue(), sizeRanges); return true;
    case kDecay: value = d.decay.getPosition(); return true;
    case kLowFreqCutoff: value = d.lowFreqCutoff.getPosition(); return true;
    case kCutoff: value = 127 - d.cutoff.getPosition(); return true;
    case kDiffusion: value = d.diffusion.getPosition(); return true;
    case kMix: value = d.mix.getPosition(); return true;
    case kOn: value = d.bypassed ? 0 : 1; return true;
    default: return false;
    }
}

// The state lines both records write first.
template <class Data>
void saveSharedState(const Data& d, std::ostream& out, const char* indent)
{
    writeStateLine(out, indent, " decay            ", d.decay.getValue());
    writeStateLine(out, indent, " cutoff           ", d.cutoff.getValue());
    writeStateLine(out, indent, " diffusion        ", d.diffusion.getValue());
    writeStateLine(out, indent, " size             ", d.size.getValue());
    writeStateLine(out, indent, " size_ratio       ", d.sizeRatio);
    writeStateLine(out, indent, " low_freq_cutoff  ", d.lowFreqCutoff.getValue());
    writeStateLine(out, indent, " mix              ", d.mix.getValue());
}

// A saved setting both records load alike, as a plain value; false for the others.
template <class Data>
bool loadSharedSetting(Data& d, const std::string& name, float number) noexcept
{
    if (name == "decay")
        d.decay.setValue(number);
    else if (name == "cutoff")
        d.cutoff.setValue(number);
    else if (name == "low_freq_cutoff")
        d.lowFreqCutoff.setValue(number);
    else if (name == "diffusion")
        d.diffusion.setValue(number);
    else if (name == "size")
        d.size.setValue(number);
    else
        return false;
    return true;
}

} // namespace qel
