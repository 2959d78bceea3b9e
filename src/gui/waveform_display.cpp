// The waveform display: its bar geometry, the faded copy of the shared array it paints, and its
// Lua class.
#include "gui/waveform_display.h"

#include "gui/shared_buffer_lua.h"
#include "product_common/lua_binding.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>

namespace qel::ui {

namespace {

// The module writes the array on the audio thread while a paint reads it: both sides access the
// elements as relaxed atomics, and a paint may show a frame taken in the middle of a scroll.
float loadShared(float& element) noexcept { return std::atomic_ref<float>(element).load(std::memory_order_relaxed); }

// A value of the signal held to the display's range; a signal that went bad draws as silence.
float displayed(float value) noexcept
{
    if (std::isnan(value))
        return 0.0f;
    return std::clamp(value, -1.0f, 1.0f);
}

constexpr float kFade[4] = {0.2f, 0.4f, 0.6f, 0.8f};
constexpr juce::uint32 kBarColour = 0xffdbddde;
constexpr float kCornerSize = 3.0f;

} // namespace

WaveformDisplayFrontend::WaveformDisplayFrontend(int width, int height, int numBars)
    : width_(width), height_(height), numBars_(numBars),
      barGap_((static_cast<float>(width) - static_cast<float>(numBars) * 3.0f) / static_cast<float>(int64_t{numBars} + 1))
{
    if (numBars < 0)
        throw std::bad_array_new_length();
    buffer_ = makeSharedBuffer(2 * static_cast<uint64_t>(numBars));
    bars_.assign(static_cast<std::size_t>(numBars), {0.0f, 0.0f});
}

void WaveformDisplayFrontend::paint(int x, int y, juce::Graphics& g)
{
    g.setColour(juce::Colour(kBarColour));
    const int n = numBars_;
    float* values = buffer_.values.get();
    for (int i = 0; i < n; ++i)
        bars_[static_cast<std::size_t>(i)] = {loadShared(values[2 * i + 1]), loadShared(values[2 * i])};

    // The outer four bars at each end fade out. Fewer than eight bars take both fades where they
    // overlap; fewer than four fade only the bars there are.
    const auto fade = [this](int i, float factor) {
        auto& bar = bars_[static_cast<std::size_t>(i)];
        bar.first *= factor;
        bar.second *= factor;
    };
    for (int k = 0; k < 4 && k < n; ++k)
        fade(k, kFade[k]);
    for (int k = 0; k < 4 && k < n; ++k)
        fade(n - 1 - k, kFade[k]);

    const auto centre = static_cast<float>(y + height_ * 0.5);
    const auto h = static_cast<float>(height_);
    float left = static_cast<float>(x) + barGap_;
    for (const auto& [minimum, maximum] : bars_) {
        const float a = displayed(minimum);
        const float b = displayed(maximum);
        // Screen y grows downwards: +1 reaches the bottom edge, -1 the top.
        const auto ya = static_cast<float>(static_cast<double>(centre) + static_cast<double>(h * a) / 2.0);
        const auto yb = static_cast<float>(static_cast<double>(centre) + static_cast<double>(h * b) / 2.0);
        g.fillRoundedRectangle(left, std::min(ya, yb), barWidth_, std::abs(yb - ya), kCornerSize);
        left = left + barGap_ + barWidth_;
    }
}

} // namespace qel::ui

namespace qel {

void registerWaveformLua(lua_State* L)
{
    using ui::WaveformDisplayFrontend;
    registerSharedBufferLua(L);
    lua::LuaBinding(L)
        .beginModule("platformGUI")
        .beginExtendClass<WaveformDisplayFrontend, ui::PainterObject>("createWaveform")
        .addFactory([](int width, int height, int numBars) {
            return std::make_shared<WaveformDisplayFrontend>(width, height, numBars);
        })
        // The buffer object shares the display's ownership: a script that keeps it beyond the
        // display, and hands it to a module later, still hands over a living array.
        .addMethod("GetValues",
                   [](std::shared_ptr<WaveformDisplayFrontend> self) {
                       return std::shared_ptr<SharedBuffer>(self, &self->values());
                   })
        .endClass()
        .endModule();
    lua::registerDowncast<WaveformDisplayFrontend, ui::PainterObject>(L);
}

} // namespace qel
