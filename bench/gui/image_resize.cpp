// resizeImage on a 1024 x 1024 ARGB image with the default "lanczos4": shrinking to a quarter of
// its area, enlarging by half again, and with gamma 2.2, as renderGCOnBitmap asks for them.
#include "gui/image_resize.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

// Builds the same 1024 x 1024 image on every run from a fixed linear congruential seed. Each of
// the first three bytes is scaled by the pixel's alpha and never exceeds it. For example, at x =
// 512 with alpha 200, the first byte is 512 x 200 >> 10 = 100.
juce::Image pattern()
{
    juce::Image image(juce::Image::ARGB, 1024, 1024, false);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    std::uint32_t seed = 12345;
    for (int y = 0; y < 1024; ++y) {
        for (int x = 0; x < 1024; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The top seven bits of the seed give 0 to 127, so alpha ranges from 128 to 255 and no
            // pixel is fully transparent.
            const std::uint8_t alpha = static_cast<std::uint8_t>(128 + (seed >> 25));
            std::uint8_t* p = pixels.getPixelPointer(x, y);
            p[0] = static_cast<std::uint8_t>((x * alpha) >> 10);
            p[1] = static_cast<std::uint8_t>((y * alpha) >> 10);
            p[2] = static_cast<std::uint8_t>(((seed >> 8) & 0xff) * alpha >> 8);
            p[3] = alpha;
        }
    }
    return image;
}

void resize(benchmark::State& state, int width, int height, float gamma)
{
    // The source is built once, outside the timed loop. Each iteration resizes it afresh, and
    // DoNotOptimize keeps the result from being discarded.
    const juce::Image source = pattern();
    for (auto _ : state) {
        juce::Image result = qel::resizeImage(source, width, height, "lanczos4", gamma);
        benchmark::DoNotOptimize(result.getPixelData());
    }
    // Items are counted as source pixels for all three cases, so shrinking and enlarging compare
    // per input pixel.
    state.SetItemsProcessed(state.iterations() * 1024 * 1024);
}

void BM_ResizeLanczos4Down(benchmark::State& state)
{
    resize(state, 512, 512, 1.0f);
}
BENCHMARK(BM_ResizeLanczos4Down)->Unit(benchmark::kMillisecond);

void BM_ResizeLanczos4Up(benchmark::State& state)
{
    resize(state, 1536, 1536, 1.0f);
}
BENCHMARK(BM_ResizeLanczos4Up)->Unit(benchmark::kMillisecond);

void BM_ResizeLanczos4DownGamma(benchmark::State& state)
{
    resize(state, 512, 512, 2.2f);
}
BENCHMARK(BM_ResizeLanczos4DownGamma)->Unit(benchmark::kMillisecond);

} // namespace
