// qel::ui::WaveformDisplayFrontend: the editor's scrolling overview of a signal of the synth graph,
// one rounded bar per (maximum, minimum) pair that a "waveform" module writes into a shared array.
#pragma once

#include "dsp/shared_buffer.h"
#include "gui/painter_object.h"

#include <juce_graphics/juce_graphics.h>
#include <lua.hpp>

#include <utility>
#include <vector>

namespace qel::ui {

class WaveformDisplayFrontend final : public PainterObject {
public:
    // Throws std::bad_alloc (or std::bad_array_new_length for a negative count) when the arrays
    // cannot be had.
    WaveformDisplayFrontend(int width, int height, int numBars);

    // The display keeps no record of changes: it may always have new content.
    bool NeedsUpdate() override { return true; }
    void paint(int x, int y, juce::Graphics& g) override;

    SharedBuffer& values() noexcept { return buffer_; }
    float barGap() const noexcept { return barGap_; }
    float barWidth() const noexcept { return barWidth_; }
    int numBars() const noexcept { return numBars_; }
    // The (minimum, maximum) pairs of the last paint, faded.
    const std::vector<std::pair<float, float>>& bars() const noexcept { return bars_; }

private:
    int width_;
    int height_;
    int numBars_;
    float barGap_;
    float barWidth_ = 3.0f;
    SharedBuffer buffer_;
    // Sized once here, refilled by every paint: painting never allocates.
    std::vector<std::pair<float, float>> bars_;
};

} // namespace qel::ui

namespace qel {

// platformGUI.SharedBuffer and the class platformGUI.createWaveform (an extension of
// PainterObject, which must be registered before) with its method GetValues.
void registerWaveformLua(lua_State* L);

} // namespace qel
