// resizeImage against outside references: constant images stay constant under every filter,
// ImageMagick's filters of the same names agree within stated tolerances, the gamma tables and the
// premultiplication rules match a Python model of them, and oversized sources are refused.
#include "gui/image_resize.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qel {
namespace {

// Every filter name the tests run through resizeImage. The first test asserts that isResizeFilter
// accepts each one, so a name dropped from the resizer fails there before any pixels are compared.
const char* const kFilters[] = {"box",      "tent",     "bell",      "b-spline", "mitchell",   "lanczos3",
                                "lanczos4", "lanczos6", "lanczos12", "blackman", "kaiser",     "gaussian",
                                "catmullrom", "quadratic_interp", "quadratic_approx", "quadratic_mix"};

// A path in the temporary directory made from the process id and the given name, so test processes
// running side by side do not overwrite each other's scratch files.
std::string scratch(const std::string& name)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory)
        .getChildFile("image_resize_" + std::to_string(getpid()) + "_" + name)
        .getFullPathName()
        .toStdString();
}

// The pixel bytes of image row after row, without padding.
std::vector<std::uint8_t> bytesOf(const juce::Image& image)
{
    // pixelStride is the bytes per pixel of the format (4 for ARGB, 3 for RGB, 1 for
    // SingleChannel). A line in memory may be longer than width times that, which is why rows are
    // copied one by one.
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < image.getHeight(); ++y) {
        const std::uint8_t* row = pixels.getLinePointer(y);
        // Only width * pixelStride bytes of each line are taken, dropping any padding. For
        // example, a 3-wide RGB row gives 9 bytes whatever the line stride is.
        bytes.insert(bytes.end(), row, row + image.getWidth() * pixels.pixelStride);
    }
    return bytes;
}

// The inverse of bytesOf: fills a new image row by row from packed bytes. bytes must hold at least
// width * height * pixelStride entries, since nothing here checks k against its size.
juce::Image imageOf(juce::Image::PixelFormat format, int width, int height, const std::vector<std::uint8_t>& bytes)
{
    // The image is not cleared because the loop below writes every byte of every row.
    juce::Image image(format, width, height, false);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::writeOnly);
    std::size_t k = 0;
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * pixels.pixelStride; ++i)
            pixels.getLinePointer(y)[i] = bytes[k++];
    return image;
}

// A linear congruential generator, so a seed always yields the same bytes and the model and the
// resizer see the same input on every run. Only the top byte of each state is kept because the low
// bits of such a generator repeat with short periods.
std::vector<std::uint8_t> noise(std::size_t count, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(count);
    for (auto& b : bytes) {
        // Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

// Writes script to a scratch file, runs it with the system Python and returns its output. The
// arguments are joined by spaces and not quoted, so each of them must be free of blanks.
std::string runPython(const std::string& script, const std::string& arguments)
{
    const std::string file = scratch("script.py");
    std::ofstream(file) << script;
    const test::CommandResult result = test::runCommand(std::string(test::systemPython()) + " " + file + " " + arguments);
    // EXPECT rather than ASSERT because the helper returns a value. A failing script is recorded,
    // and its partial output then fails the callers' size checks.
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::remove(file.c_str());
    return result.output;
}

TEST(ImageResizeTest, EveryFilterKeepsAnOpaqueConstantImageConstant)
{
    struct Size {
        int fromW, fromH, toW, toH;
    };
    // Shrinking, enlarging, the identity, and a 64 x 1 strip going to 3 x 5, which shrinks one
    // axis while growing the other.
    const Size sizes[] = {{40, 30, 17, 11}, {13, 9, 93, 71}, {7, 7, 7, 7}, {64, 1, 3, 5}};
    const juce::Image::PixelFormat formats[] = {juce::Image::ARGB, juce::Image::RGB, juce::Image::SingleChannel};
    for (const char* filter : kFilters) {
        ASSERT_TRUE(isResizeFilter(filter)) << filter;
        for (const juce::Image::PixelFormat format : formats) {
            for (const Size& size : sizes) {
                SCOPED_TRACE(std::string(filter) + " format " + std::to_string(format) + " to "
                             + std::to_string(size.toW) + " x " + std::to_string(size.toH));
                juce::Image source(format, size.fromW, size.fromH, false);
                // An opaque colour, so that premultiplication leaves the ARGB colour bytes as they
                // are and a constant result can be compared byte for byte.
                source.clear(source.getBounds(), juce::Colour(0xff3c91c8));
                const juce::Image result = resizeImage(source, size.toW, size.toH, filter, 1.0f);
                ASSERT_EQ(result.getFormat(), format);
                ASSERT_EQ(result.getWidth(), size.toW);
                ASSERT_EQ(result.getHeight(), size.toH);
                const std::vector<std::uint8_t> first = bytesOf(source);
                const std::vector<std::uint8_t> bytes = bytesOf(result);
                // The stride comes from a 1 x 1 view of the source. Because every source pixel is
                // equal, first[i % stride] is that pixel's bytes repeated. For example, in RGB,
                // byte 7 of the result is compared with source byte 1.
                const auto stride = static_cast<std::size_t>(juce::Image::BitmapData(source, 0, 0, 1, 1).pixelStride);
                for (std::size_t i = 0; i < bytes.size(); ++i)
                    ASSERT_EQ(bytes[i], first[i % stride]) << "byte " << i;
            }
        }
    }
    // A Lanczos name without its lobe count is not a filter, and a null name is refused rather
    // than read.
    EXPECT_FALSE(isResizeFilter("lanczos"));
    EXPECT_FALSE(isResizeFilter(nullptr));
}

// The Part's rules written again in Python: un-premultiply, decode through (i/255)^gamma, average
// the 2 x 2 blocks that a box filter takes when halving, encode through the 4096-entry table,
// alpha rounded, colours premultiplied with (c * a + 127) >> 8.
const char* const kBoxModel = R"(
import sys
path, w, h, channels, gamma = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
data = open(path, 'rb').read()
decode = [(i / 255.0) ** gamma for i in range(256)]
encode = [max(0, min(255, int(255.0 * (j / 4096.0) ** (1.0 / gamma) + 0.5))) for j in range(4096)]
alpha = channels == 4
colours = 3 if channels >= 3 else 1
def pixel(x, y):
    p = data[(y * w + x) * channels:(y * w + x + 1) * channels]
    if not alpha:
        return [decode[c] for c in p]
    a = p[3]
    cs = [0 if a == 0 else c if a == 255 else min(255, c * 255 // a) for c in p[:3]]
    return [decode[c] for c in cs] + [a / 255.0]
out = []
for y in range(h // 2):
    for x in range(w // 2):
        block = [pixel(2 * x + dx, 2 * y + dy) for dy in (0, 1) for dx in (0, 1)]
        v = [sum(b[c] for b in block) / 4.0 for c in range(channels)]
        cs = [encode[max(0, min(4095, int(min(1.0, max(0.0, v[c])) * 4096 + 0.5)))] for c in range(colours)]
        if alpha:
            a = max(0, min(255, int(v[3] * 255 + 0.5)))
            cs = [0 if a == 0 else c if a == 255 else (c * a + 127) >> 8 for c in cs] + [a]
        out.extend(cs)
print(' '.join(str(b) for b in out))
)";

TEST(ImageResizeTest, GammaTablesAndPremultiplicationMatchAnIndependentModel)
{
    struct Case {
        const char* name;
        juce::Image::PixelFormat format;
        int channels;
        float gamma;
    };
    // ARGB at two gammas, so that gamma 1 (where the tables are near-identities) is also covered.
    // RGB and SingleChannel exercise the path without alpha.
    const Case cases[] = {
        {"ARGB at gamma 2.2", juce::Image::ARGB, 4, 2.2f},
        {"ARGB at gamma 1", juce::Image::ARGB, 4, 1.0f},
        {"RGB at gamma 2.2", juce::Image::RGB, 3, 2.2f},
        {"single channel at gamma 2.2", juce::Image::SingleChannel, 1, 2.2f},
    };
    // Even sides, so halving takes whole 2 x 2 blocks as the model does: 24 x 16 becomes 12 x 8.
    const int w = 24, h = 16;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> bytes = noise(static_cast<std::size_t>(w * h * c.channels), 99);
        if (c.channels == 4) {
            // Premultiplied pixels, with transparent and opaque ones among them.
            for (std::size_t i = 0; i < bytes.size(); i += 4) {
                // i is a byte offset with a step of 4. Offsets that are multiples of 28 (every 7th
                // pixel) become transparent, and otherwise multiples of 20 (every 5th pixel)
                // become opaque. For example, i = 0 and 140 give 0, and i = 20 and 40 give 255.
                // The model reads byte 3 as alpha and the other three as colours, whose order does
                // not matter to a per-channel average.
                const std::uint8_t a = i % 28 == 0 ? 0 : i % 20 == 0 ? 255 : bytes[i + 3];
                bytes[i + 3] = a;
                for (int k = 0; k < 3; ++k)
                    bytes[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(bytes[i + static_cast<std::size_t>(k)] * a / 255);
            }
        }
        const juce::Image source = imageOf(c.format, w, h, bytes);
        const std::string input = scratch("box_model.bin");
        // The raw bytes the model reads, the same ones that built source.
        std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
        std::ostringstream arguments;
        arguments << input << ' ' << w << ' ' << h << ' ' << c.channels << ' ' << c.gamma;
        std::istringstream model(runPython(kBoxModel, arguments.str()));
        // The model prints whitespace-separated integers, read here up to the end of its output.
        const std::vector<int> expected{std::istream_iterator<int>(model), std::istream_iterator<int>()};
        std::remove(input.c_str());

        const std::vector<std::uint8_t> actual = bytesOf(resizeImage(source, w / 2, h / 2, "box", c.gamma));
        ASSERT_EQ(actual.size(), expected.size());
        // Single-precision sums may land a hair's breadth on the other side of a table step.
        int exact = 0;
        for (std::size_t i = 0; i < actual.size(); ++i) {
            EXPECT_LE(std::abs(actual[i] - expected[i]), 1) << "byte " << i;
            exact += actual[i] == expected[i];
        }
        // At least 99 % of the bytes must be exact. For ARGB that is 12 * 8 * 4 = 384 bytes, of
        // which 384 * 99 / 100 = 380 in integer arithmetic.
        EXPECT_GE(exact, static_cast<int>(actual.size()) * 99 / 100);
    }
}

// Reads the PNG at argv[1] with ImageMagick's filter argv[2] (and lobes argv[3] when not 0)
// resized to argv[4] x argv[5], and prints its RGB bytes.
const char* const kMagick = R"(
import subprocess, sys
path, name, lobes, w, h = sys.argv[1:6]
command = ['convert', path, '-filter', name]
if lobes != '0':
    command += ['-define', 'filter:lobes=' + lobes]
command += ['-resize', w + 'x' + h + '!', '-depth', '8', 'rgb:-']
data = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
print(' '.join(str(b) for b in data))
)";

TEST(ImageResizeTest, FiltersAgreeWithImageMagicksFiltersOfTheirNames)
{
    // A smooth opaque picture: two slow waves and a soft disc, so that kernel details show as
    // small differences and the edges (where ImageMagick renormalises instead of clamping) are
    // left out of the comparison.
    const int w = 96, h = 80;
    juce::Image source(juce::Image::RGB, w, h, false);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The disc has radius 18 around (50, 38). It adds 60 to blue and 30 to green, a sharp
            // edge inside the smooth waves.
            const double disc = std::hypot(x - 50.0, y - 38.0) < 18.0 ? 60.0 : 0.0;
            const auto r = static_cast<std::uint8_t>(120 + 100 * std::sin(x / 9.0));
            const auto g = static_cast<std::uint8_t>(110 + 90 * std::cos(y / 7.0) + disc * 0.5);
            // Each channel stays within 0..255 before the cast. Blue is 110 + disc + 70 sin(...),
            // so it spans 40..240. Red spans 20..220, and green reaches at most 230.
            const auto b = static_cast<std::uint8_t>(40 + disc + 70 * std::sin((x + y) / 13.0) + 70);
            source.setPixelAt(x, y, juce::Colour(r, g, b));
        }
    }
    const std::string png = scratch("magick_source.png");
    {
        // The block closes the stream, so the PNG is complete on disk before convert reads it.
        juce::FileOutputStream stream{juce::File(png)};
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(source, stream));
    }
    struct Case {
        const char* ours;
        const char* magick;
        int lobes;
        int tolerance; // largest difference of one byte away from the edges
    };
    // The same kernels differ by rounding alone; the windowed sincs' window parameters are
    // ImageMagick's own (our Blackman and Kaiser windows span 3 lobes, Kaiser with alpha 4).
    const Case cases[] = {
        {"box", "Box", 0, 2},           {"tent", "Triangle", 0, 2},     {"b-spline", "Spline", 0, 2},
        {"mitchell", "Mitchell", 0, 2}, {"catmullrom", "Catrom", 0, 2}, {"lanczos3", "Lanczos", 3, 2},
        {"lanczos4", "Lanczos", 4, 2},  {"lanczos6", "Lanczos", 6, 2},  {"lanczos12", "Lanczos", 12, 2},
        {"gaussian", "Gaussian", 0, 2}, {"blackman", "Blackman", 0, 4}, {"kaiser", "Kaiser", 0, 4},
    };
    struct Size {
        int toW, toH;
    };
    // One size shrinks the 96 x 80 picture and the other enlarges it.
    const Size sizes[] = {{37, 29}, {211, 170}};
    for (const Case& c : cases) {
        for (const Size& size : sizes) {
            SCOPED_TRACE(std::string(c.ours) + " to " + std::to_string(size.toW) + " x " + std::to_string(size.toH));
            std::ostringstream arguments;
            arguments << png << ' ' << c.magick << ' ' << c.lobes << ' ' << size.toW << ' ' << size.toH;
            std::istringstream output(runPython(kMagick, arguments.str()));
            const std::vector<int> expected{std::istream_iterator<int>(output), std::istream_iterator<int>()};
            // rgb:- at depth 8 gives 3 bytes per pixel. Any other count means convert did not
            // produce the size asked for.
            ASSERT_EQ(expected.size(), static_cast<std::size_t>(size.toW * size.toH * 3));
            const juce::Image result = resizeImage(source, size.toW, size.toH, c.ours, 1.0f);
            // The same margin on all four sides, taken from the width. For 37 wide it is max(4, 4)
            // = 4, and for 211 wide it is 26.
            const int margin = std::max(size.toW / 8, 4);
            int worst = 0;
            for (int y = margin; y < size.toH - margin; ++y) {
                for (int x = margin; x < size.toW - margin; ++x) {
                    const juce::Colour pixel = result.getPixelAt(x, y);
                    const std::size_t at = static_cast<std::size_t>(y * size.toW + x) * 3;
                    worst = std::max({worst, std::abs(pixel.getRed() - expected[at]),
                                      std::abs(pixel.getGreen() - expected[at + 1]),
                                      std::abs(pixel.getBlue() - expected[at + 2])});
                }
            }
            EXPECT_LE(worst, c.tolerance);
        }
    }
    std::remove(png.c_str());
}

TEST(ImageResizeTest, ASourceSideAbove16384GivesAClearedImageAndALine)
{
    struct Case {
        int width, height;
        bool refused;
    };
    // A side of 16384 is accepted. 16385 on either axis is refused.
    const Case cases[] = {{16385, 1, true}, {1, 16385, true}, {16384, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        juce::Image source(juce::Image::RGB, c.width, c.height, false);
        source.clear(source.getBounds(), juce::Colours::white);
        testing::internal::CaptureStdout();
        const juce::Image result = resizeImage(source, 3, 2, "lanczos4", 1.0f);
        // The refusal is exactly this line on stdout, and an accepted source prints nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.refused ? "Image is too large!\n" : "");
        EXPECT_EQ(result.getFormat(), juce::Image::RGB);
        EXPECT_EQ(result.getWidth(), 3);
        EXPECT_EQ(result.getHeight(), 2);
        // A refused source still yields an image of the requested format and size, filled with
        // opaque black (RGB has no alpha, so the read alpha is ff). An accepted white source stays
        // white.
        EXPECT_EQ(result.getPixelAt(1, 1).getARGB(), c.refused ? 0xff000000u : 0xffffffffu);
    }
}

} // namespace
} // namespace qel
