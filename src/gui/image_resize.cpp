// The resampler behind resizeImage: filter kernels, per-pixel contributor lists and the two
// passes over floating-point rows, with table-driven gamma conversion.
#include "gui/image_resize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace qel {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Sources whose larger side exceeds this are refused by resizeImage, which prints a message and
// returns a cleared image of the requested size instead.
constexpr int kLargestSource = 16384;

// Normalised sinc, sin(pi x)/(pi x); when |pi x| < 0.01 the series 1 - y²/6 + y⁴/120 replaces the
// division, so x = 0 gives exactly 1 instead of 0/0.
double sinc(double x)
{
    x *= kPi;
    return std::fabs(x) < 0.01 ? 1.0 + x * x * (-1.0 / 6.0 + x * x / 120.0) : std::sin(x) / x;
}

// Blackman window over [-1, 1], its exact coefficients.
double blackmanWindow(double x)
{
    // At x = 0 the three coefficients add to exactly 1.0; at x = ±1 they give 0.00687876, so the
    // window is not quite zero at its edge.
    return 0.42659071 + 0.49656062 * std::cos(kPi * x) + 0.07684867 * std::cos(2.0 * kPi * x);
}

// Flushes values below 1e-7 to exactly zero, so makeContributors skips them rather than storing
// near-zero weights.
double clean(double t)
{
    return std::fabs(t) < 1e-7 ? 0.0 : t;
}

double boxFilter(double t)
{
    // Half-open, so a point exactly between two samples counts once: t = -0.5 gives 1, t = 0.5
    // gives 0.
    return t >= -0.5 && t < 0.5 ? 1.0 : 0.0;
}

double tentFilter(double t)
{
    t = std::fabs(t);
    // Weight falls linearly, e.g. t = 0.25 gives 0.75.
    return t < 1.0 ? 1.0 - t : 0.0;
}

double bellFilter(double t)
{
    t = std::fabs(t);
    // Both pieces give 0.5 at t = 0.5 (0.75 - 0.25 and 0.5 * (-1)²), so the kernel is continuous.
    if (t < 0.5)
        return 0.75 - t * t;
    if (t < 1.5) {
        t -= 1.5;
        return 0.5 * t * t;
    }
    return 0.0;
}

double bSplineFilter(double t)
{
    t = std::fabs(t);
    // The pieces meet at t = 1 with 1/6; the peak at t = 0 is 2/3, so this kernel blurs rather
    // than interpolates.
    if (t < 1.0)
        return 0.5 * t * t * t - t * t + 2.0 / 3.0;
    if (t < 2.0) {
        t = 2.0 - t;
        return t * t * t / 6.0;
    }
    return 0.0;
}

// The Mitchell-Netravali family of cubics with parameters b and c.
double cubicBC(double t, double b, double c)
{
    t = std::fabs(t);
    const double tt = t * t;
    // At t = 0 this is (6 - 2b)/6: 1 for Catmull-Rom (b = 0), about 0.889 for Mitchell (b = 1/3);
    // at t = 1 with b = 0 it is 0, which makes Catmull-Rom pass through the samples.
    if (t < 1.0)
        return ((12.0 - 9.0 * b - 6.0 * c) * tt * t + (-18.0 + 12.0 * b + 6.0 * c) * tt + (6.0 - 2.0 * b)) / 6.0;
    if (t < 2.0)
        return ((-b - 6.0 * c) * tt * t + (6.0 * b + 30.0 * c) * tt + (-12.0 * b - 48.0 * c) * t + (8.0 * b + 24.0 * c))
               / 6.0;
    return 0.0;
}

double mitchellFilter(double t)
{
    return cubicBC(t, 1.0 / 3.0, 1.0 / 3.0);
}

double catmullRomFilter(double t)
{
    return cubicBC(t, 0.0, 0.5);
}

template <int Lobes>
double lanczosFilter(double t)
{
    t = std::fabs(t);
    // The window sinc(t / Lobes) reaches its first zero at t = Lobes, the same value given as
    // support in kFilters.
    return t < Lobes ? clean(sinc(t) * sinc(t / Lobes)) : 0.0;
}

double blackmanFilter(double t)
{
    t = std::fabs(t);
    // t / 3 maps the support [0, 3) onto the window's [0, 1).
    return t < 3.0 ? clean(sinc(t) * blackmanWindow(t / 3.0)) : 0.0;
}

// The modified Bessel function of the first kind, order 0, by its series.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    const double half = x * x / 4.0;
    // Each term is the previous times (x²/4)/k², giving (x²/4)^k/(k!)²; the loop ends after 49
    // terms or when a term falls below 1e-16 of the sum. For x = 0 the first term becomes 0 and
    // the result is 1.
    for (int k = 1; k < 50 && term > sum * 1e-16; ++k) {
        term *= half / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

double kaiserFilter(double t)
{
    constexpr double support = 3.0;
    constexpr double alpha = 4.0;
    t = std::fabs(t);
    if (t >= support)
        return 0.0;
    const double ratio = t / support;
    // The window is 1 at t = 0 and falls to 1/I0(4) at the support edge.
    return clean(sinc(t) * besselI0(alpha * std::sqrt(1.0 - ratio * ratio)) / besselI0(alpha));
}

// Sigma 0.5, cut where it has fallen below 0.0003 of its peak.
double gaussianFilter(double t)
{
    t = std::fabs(t);
    // The sqrt(2/pi) scale gives about 0.798 at t = 0; it has no effect on results because
    // makeContributors divides the weights by their sum.
    return t < 2.0 ? std::exp(-2.0 * t * t) * std::sqrt(2.0 / kPi) : 0.0;
}

// Quadratic kernels of support 1.5: r = 1 interpolates, 0.5 approximates, 0.8 mixes the two.
template <int RTenths>
double quadraticFilter(double t)
{
    constexpr double r = RTenths / 10.0;
    t = std::fabs(t);
    // Both pieces give 0.5 at t = 0.5, and the outer piece reaches 0 at t = 1.5; at t = 0 the
    // value is 0.5(r + 1), so only r = 1 gives 1 there.
    if (t < 0.5)
        return -2.0 * r * t * t + 0.5 * (r + 1.0);
    if (t < 1.5)
        return r * t * t + (-2.0 * r - 0.5) * t + 0.75 * (r + 1.0);
    return 0.0;
}

struct Filter {
    const char* name;
    double (*kernel)(double);
    // Half-width in source samples beyond which the kernel is zero at scale 1; makeContributors
    // widens it when shrinking.
    double support;
};

// findFilter compares names with strcmp, so matching is exact and case-sensitive.
const std::array<Filter, 16> kFilters = {{
    {"box", boxFilter, 0.5},
    {"tent", tentFilter, 1.0},
    {"bell", bellFilter, 1.5},
    {"b-spline", bSplineFilter, 2.0},
    {"mitchell", mitchellFilter, 2.0},
    {"lanczos3", lanczosFilter<3>, 3.0},
    {"blackman", blackmanFilter, 3.0},
    {"lanczos4", lanczosFilter<4>, 4.0},
    {"lanczos6", lanczosFilter<6>, 6.0},
    {"lanczos12", lanczosFilter<12>, 12.0},
    {"kaiser", kaiserFilter, 3.0},
    {"gaussian", gaussianFilter, 2.0},
    {"catmullrom", catmullRomFilter, 2.0},
    {"quadratic_interp", quadraticFilter<10>, 1.5},
    {"quadratic_approx", quadraticFilter<5>, 1.5},
    {"quadratic_mix", quadraticFilter<8>, 1.5},
}};

const Filter* findFilter(const char* name)
{
    // A null or unknown name gives null, which isResizeFilter reports as false and resizeImage as
    // "Unknown filter!".
    if (!name)
        return nullptr;
    for (const Filter& filter : kFilters)
        if (std::strcmp(filter.name, name) == 0)
            return &filter;
    return nullptr;
}

// Which source samples make each output sample, with normalised weights.
struct Contributors {
    std::vector<int> first;  // per output sample: index of its first entry
    std::vector<int> count;  // per output sample: number of entries
    std::vector<int> source; // per entry: source sample, clamped to the edge
    // Per entry: weight divided by the sum of its output sample's raw weights, so each output's
    // weights add to 1 up to float rounding.
    std::vector<float> weight;
};

// Example, 4 source samples to 2 with the tent: scale 0.5, stretch 0.5, halfWidth 2; output 0 has
// centre 0.5 and spans j = -1..2 with raw weights 0.25, 0.75, 0.75, 0.25 (sum 2), stored as 0.125,
// 0.375, 0.375, 0.125, with j = -1 clamped to source 0.
Contributors makeContributors(int sourceSize, int targetSize, const Filter& filter)
{
    Contributors c;
    const double scale = static_cast<double>(targetSize) / sourceSize;
    // Shrinking widens the kernel so that it low-passes at the target's rate.
    const double stretch = scale < 1.0 ? scale : 1.0;
    const double halfWidth = filter.support / stretch;
    c.first.resize(static_cast<std::size_t>(targetSize));
    c.count.resize(static_cast<std::size_t>(targetSize));
    // Only a reservation sized to the window width; the vectors still grow if a window holds more
    // entries.
    const auto entries = static_cast<std::size_t>(targetSize) * static_cast<std::size_t>(2.0 * halfWidth + 2.0);
    c.source.reserve(entries);
    c.weight.reserve(entries);
    std::vector<double> weights;
    for (int i = 0; i < targetSize; ++i) {
        // Maps output pixel centres onto source pixel centres, so both images cover the same
        // extent.
        const double centre = (i + 0.5) / scale - 0.5;
        const int left = static_cast<int>(std::ceil(centre - halfWidth));
        const int right = static_cast<int>(std::floor(centre + halfWidth));
        weights.clear();
        double sum = 0.0;
        for (int j = left; j <= right; ++j) {
            const double w = filter.kernel((centre - j) * stretch);
            weights.push_back(w);
            sum += w;
        }
        c.first[static_cast<std::size_t>(i)] = static_cast<int>(c.source.size());
        if (sum == 0.0) {
            // No weight at all (a box between two samples): the nearest sample alone.
            c.source.push_back(std::clamp(static_cast<int>(std::floor(centre + 0.5)), 0, sourceSize - 1));
            c.weight.push_back(1.0f);
            c.count[static_cast<std::size_t>(i)] = 1;
            continue;
        }
        int used = 0;
        for (int j = left; j <= right; ++j) {
            const double w = weights[static_cast<std::size_t>(j - left)] / sum;
            // Zero weights, including those clean flushed, are not stored and cost nothing in the
            // passes.
            if (w == 0.0)
                continue;
            // Clamping repeats edge samples, so one source index can appear several times for an
            // output; the passes then add its weights together.
            c.source.push_back(std::clamp(j, 0, sourceSize - 1));
            c.weight.push_back(static_cast<float>(w));
            ++used;
        }
        c.count[static_cast<std::size_t>(i)] = used;
    }
    return c;
}

struct Layout {
    int channels = 0;    // values per pixel
    int hasAlpha = 0;    // the last value is alpha
    int pixelStride = 0; // bytes per pixel
};

// ARGB gives four values with alpha last, RGB gives three, and every other format is handled as
// one value per pixel without alpha.
Layout layoutOf(juce::Image::PixelFormat format)
{
    switch (format) {
    case juce::Image::ARGB:
        return {4, 1, 4};
    case juce::Image::RGB:
        return {3, 0, 3};
    default:
        return {1, 0, 1};
    }
}

juce::Image clearedImage(juce::Image::PixelFormat format, int width, int height)
{
    // UnknownFormat is replaced by ARGB; the final true asks JUCE to clear the pixels.
    return juce::Image(format == juce::Image::UnknownFormat ? juce::Image::ARGB : format, width, height, true);
}

juce::Image resample(const juce::Image& source, int newWidth, int newHeight, const Filter& filter, float gamma)
{
    const int w = source.getWidth();
    const int h = source.getHeight();
    const Layout layout = layoutOf(source.getFormat());
    const int channels = layout.channels;
    const int colours = channels - layout.hasAlpha;

    // Byte to linear value (i/255)^gamma; with gamma 2.2, byte 128 becomes about 0.22, and gamma 1
    // keeps values linear.
    std::array<float, 256> decode{};
    for (int i = 0; i < 256; ++i)
        decode[static_cast<std::size_t>(i)] = static_cast<float>(std::pow(i / 255.0, static_cast<double>(gamma)));
    // 4096 steps give the inverse curve finer input than 256 would; a NaN result becomes 0 and
    // out-of-range results are clamped to 0..255.
    std::array<std::uint8_t, 4096> encode{};
    for (int j = 0; j < 4096; ++j) {
        const double v = std::trunc(255.0 * std::pow(j / 4096.0, 1.0 / static_cast<double>(gamma)) + 0.5);
        encode[static_cast<std::size_t>(j)] = static_cast<std::uint8_t>(v == v ? std::clamp(v, 0.0, 255.0) : 0.0);
    }

    // Each axis's contributor lists are built once and reused for every row or column.
    const Contributors across = makeContributors(w, newWidth, filter);
    const Contributors down = makeContributors(h, newHeight, filter);

    // Horizontal pass: each source row becomes floats (pixel after pixel, alpha last), then the new
    // width. Every value of the intermediate is written once, so it is left uninitialised.
    const std::size_t wideValues = static_cast<std::size_t>(newWidth) * static_cast<std::size_t>(channels);
    // Holds newWidth * channels * h floats; a failed allocation throws bad_alloc, which
    // resizeImage catches.
    std::unique_ptr<float[]> wide(new float[wideValues * static_cast<std::size_t>(h)]);
    std::vector<float> row(static_cast<std::size_t>(w) * static_cast<std::size_t>(channels));
    {
        const juce::Image::BitmapData pixels(source, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y) {
            float* in = row.data();
            for (int x = 0; x < w; ++x, in += channels) {
                const std::uint8_t* p = pixels.getPixelPointer(x, y);
                if (layout.hasAlpha) {
                    const int alpha = p[3];
                    for (int c = 0; c < colours; ++c) {
                        // Un-premultiplies the stored colour before decoding: alpha 128 with
                        // colour 64 gives 64 * 255 / 128 = 127; min catches overshoot above 255,
                        // and alpha 0 gives colour 0.
                        const int value = alpha == 0 ? 0 : alpha == 255 ? p[c] : std::min(255, p[c] * 255 / alpha);
                        in[c] = decode[static_cast<std::size_t>(value)];
                    }
                    // Alpha stays linear; only colour values go through the gamma table.
                    in[colours] = static_cast<float>(alpha) / 255.0f;
                } else {
                    for (int c = 0; c < colours; ++c)
                        in[c] = decode[p[c]];
                }
            }
            float* out = wide.get() + static_cast<std::size_t>(y) * wideValues;
            for (int x = 0; x < newWidth; ++x, out += channels) {
                // Four slots cover the largest layout, ARGB.
                float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                const int first = across.first[static_cast<std::size_t>(x)];
                const int end = first + across.count[static_cast<std::size_t>(x)];
                for (int k = first; k < end; ++k) {
                    const float weight = across.weight[static_cast<std::size_t>(k)];
                    const float* from = row.data() + static_cast<std::size_t>(across.source[static_cast<std::size_t>(k)]) * channels;
                    for (int c = 0; c < channels; ++c)
                        sum[c] += weight * from[c];
                }
                for (int c = 0; c < channels; ++c)
                    out[c] = sum[c];
            }
        }
    }

    // Vertical pass row by row, then clamping, encoding and premultiplying into the result.
    juce::Image result(source.getFormat(), newWidth, newHeight, false);
    const juce::Image::BitmapData pixels(result, juce::Image::BitmapData::writeOnly);
    const std::size_t rowValues = static_cast<std::size_t>(newWidth) * channels;
    std::vector<float> line(rowValues);
    for (int y = 0; y < newHeight; ++y) {
        // The line accumulates weighted rows, so it must start from zero for each output row.
        std::fill(line.begin(), line.end(), 0.0f);
        const int first = down.first[static_cast<std::size_t>(y)];
        const int end = first + down.count[static_cast<std::size_t>(y)];
        for (int k = first; k < end; ++k) {
            const float weight = down.weight[static_cast<std::size_t>(k)];
            const float* in = wide.get() + static_cast<std::size_t>(down.source[static_cast<std::size_t>(k)]) * rowValues;
            for (std::size_t i = 0; i < rowValues; ++i)
                line[i] += weight * in[i];
        }
        const float* value = line.data();
        for (int x = 0; x < newWidth; ++x, value += channels) {
            std::uint8_t* p = pixels.getPixelPointer(x, y);
            for (int c = 0; c < colours; ++c) {
                // The comparison rejects NaN; clamping removes the overshoot of kernels with
                // negative lobes such as Lanczos and Catmull-Rom. 0.5 maps to encode index 2048,
                // and 1.0 is clamped to index 4095.
                const float v = value[c] == value[c] ? std::clamp(value[c], 0.0f, 1.0f) : 0.0f;
                p[c] = encode[static_cast<std::size_t>(std::clamp(static_cast<int>(v * 4096.0f + 0.5f), 0, 4095))];
            }
            if (!layout.hasAlpha)
                continue;
            const float a = value[colours] == value[colours] ? std::clamp(value[colours], 0.0f, 1.0f) : 0.0f;
            const int alpha = std::clamp(static_cast<int>(a * 255.0f + 0.5f), 0, 255);
            p[colours] = static_cast<std::uint8_t>(alpha);
            // Premultiplies again: (p * alpha + 127) >> 8 approximates p * alpha / 255, e.g. 200
            // at alpha 128 gives (25600 + 127) >> 8 = 100.
            for (int c = 0; c < colours; ++c)
                p[c] = alpha == 0     ? 0
                       : alpha == 255 ? p[c]
                                      : static_cast<std::uint8_t>((p[c] * alpha + 127) >> 8);
        }
    }
    return result;
}

} // namespace

bool isResizeFilter(const char* name)
{
    return findFilter(name) != nullptr;
}

juce::Image resizeImage(const juce::Image& source, int newWidth, int newHeight, const char* filterName, float gamma)
{
    // A width or height below 1 gives a null image with nothing printed; the failures below
    // instead print a line, flush stdout and return a cleared image of the requested size.
    if (newWidth < 1 || newHeight < 1)
        return {};
    const juce::Image::PixelFormat format = source.getFormat();
    if (std::max(source.getWidth(), source.getHeight()) > kLargestSource) {
        std::puts("Image is too large!");
        std::fflush(stdout);
        return clearedImage(format, newWidth, newHeight);
    }
    const Filter* filter = findFilter(filterName);
    if (!filter || !source.isValid()) {
        // When the filter is unknown and the source is also invalid, only "Unknown filter!" is
        // printed.
        std::puts(filter ? "Empty image!" : "Unknown filter!");
        std::fflush(stdout);
        return clearedImage(format, newWidth, newHeight);
    }
    try {
        return resample(source, newWidth, newHeight, *filter, gamma);
    } catch (const std::bad_alloc&) {
        std::puts("Out of memory!");
        std::fflush(stdout);
        return clearedImage(format, newWidth, newHeight);
    }
}

} // namespace qel
