// Shared pieces of the end-to-end tests of the product's scripts: the staged install layout, a
// resumed plug-in instance, renders with timed notes, state texts, and spectra measured by numpy.
#pragma once

#include "vst2_host/vst2_test_host.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {

// The build tree's copy of the installed product (see cmake/ProductLayout.cmake).
inline const std::string kStagedPlugin = KORVEX_STAGED_PLUGIN;
inline const std::string kStagedProgramFiles = KORVEX_PROGRAM_FILES_DIR;
inline constexpr double kRate = 44100.0;
inline constexpr int kParameterCount = 22;

// Where the product's scripts are found by code linked into the test program: the staged
// program-files folder (the staged plug-in finds them beside itself whatever this says).
class StagedProduct {
public:
    StagedProduct()
    {
        unsetenv("QEL_LOAD_FROM_BUILD_DIRECTORY");
        setenv("KORVEX_PROGRAM_FILES", kStagedProgramFiles.c_str(), 1);
    }
    ~StagedProduct() { unsetenv("KORVEX_PROGRAM_FILES"); }
    StagedProduct(const StagedProduct&) = delete;
    StagedProduct& operator=(const StagedProduct&) = delete;
};

inline void resume(tools::Vst2TestHost& host, double rate = kRate)
{
    host.dispatch(vst::effSetSampleRate, 0, 0, nullptr, static_cast<float>(rate));
    host.dispatch(vst::effSetBlockSize, 0, 512);
    host.dispatch(vst::effMainsChanged, 0, 1);
}

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

inline Stereo render(tools::Vst2TestHost& host, double seconds, const std::vector<tools::TimedMidi>& midi = {})
{
    const auto frames = static_cast<int64_t>(seconds * kRate);
    Stereo out{std::vector<float>(static_cast<size_t>(frames)), std::vector<float>(static_cast<size_t>(frames))};
    host.render(out.left.data(), out.right.data(), frames, 512, midi);
    return out;
}

inline tools::TimedMidi noteOn(double second, int note, int velocity = 100)
{
    return {static_cast<int64_t>(second * kRate), 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity)};
}

inline tools::TimedMidi noteOff(double second, int note)
{
    return {static_cast<int64_t>(second * kRate), 0x80, static_cast<uint8_t>(note), 64};
}

// The RMS level of x between two times in seconds of the fixture's rate (kRate); test::rms of
// render_measures.h takes sample indices.
inline double rmsBetweenSeconds(const std::vector<float>& x, double from, double to)
{
    const auto a = static_cast<size_t>(from * kRate);
    const auto b = std::min(x.size(), static_cast<size_t>(to * kRate));
    double sum = 0.0;
    for (size_t i = a; i < b; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
}

inline float peak(const std::vector<float>& x)
{
    float p = 0.0f;
    for (float v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// A state text of the product: the header and one line per key.
inline std::string stateText(const std::map<std::string, double>& values, int version = 1)
{
    std::ostringstream text;
    text << "Korvex 2 state version " << version << "\n";
    for (const auto& [key, value] : values)
        text << key << ' ' << value << "\n";
    return text.str();
}

inline intptr_t setChunk(tools::Vst2TestHost& host, const std::string& text)
{
    return host.dispatch(vst::effSetChunk, 0, static_cast<intptr_t>(text.size()), const_cast<char*>(text.data()));
}

inline std::string getChunk(tools::Vst2TestHost& host)
{
    void* data = nullptr;
    const intptr_t length = host.dispatch(vst::effGetChunk, 0, 0, &data);
    return length > 0 && data ? std::string(static_cast<const char*>(data), static_cast<size_t>(length)) : std::string();
}

// The product's demo rendered into wav by a test host command, as a user runs it, with half a
// second of tail: the exit code, the standard output, the figures it prints ("peak P, rms R";
// -1 when missing) and how many of them were read. environment stands before the command (e.g.
// "env NAME=value "); given errorsFile, the standard error stream goes there and is read back.
struct DemoRender {
    int exitCode = -1;
    std::string output;
    int figures = 0;
    double peak = -1.0;
    double rms = -1.0;
    std::string errors;
};

inline DemoRender renderDemo(const std::string& host, const std::string& plugin, const std::string& wav,
                             const std::string& environment = "", const std::string& errorsFile = "")
{
    const CommandResult run =
        runCommand(environment + "'" + host + "' '" + plugin + "' --render '" + KORVEX_SOURCE_DIR + "/product/demo.mid' '" +
                   wav + "' --tail 0.5" + (errorsFile.empty() ? "" : " 2>'" + errorsFile + "'"));
    DemoRender render;
    render.exitCode = run.exitCode;
    render.output = run.output;
    if (!errorsFile.empty()) {
        std::ifstream file(errorsFile);
        render.errors.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const auto at = run.output.find("peak ");
    if (at != std::string::npos)
        render.figures = std::sscanf(run.output.c_str() + at, "peak %lf, rms %lf", &render.peak, &render.rms);
    return render;
}

struct Spectrum {
    double peakHz = 0.0;     // strongest bin, refined by a parabola through its neighbours
    double centroidHz = 0.0; // amplitude-weighted mean frequency
};

// numpy's view of a stretch of samples: Hann window, real FFT.
inline Spectrum spectrum(const std::vector<float>& x, double from, double to, const std::string& name)
{
    const auto a = static_cast<size_t>(from * kRate);
    const auto b = std::min(x.size(), static_cast<size_t>(to * kRate));
    const char* scratch = std::getenv("TEST_TMPDIR");
    const std::string path = std::string(scratch ? scratch : "/tmp/") + name + ".f32";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(x.data() + a, sizeof(float), b - a, f);
        std::fclose(f);
    }
    const CommandResult result = runCommand(
        std::string(systemPython()) +
        " -c \"import numpy as np, sys\n"
        "x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)\n"
        "m = np.abs(np.fft.rfft(x * np.hanning(len(x))))\n"
        "f = np.fft.rfftfreq(len(x), 1.0 / float(sys.argv[2]))\n"
        "k = int(np.argmax(m[1:-1])) + 1\n"
        "a, b, c = np.log(m[k - 1] + 1e-30), np.log(m[k] + 1e-30), np.log(m[k + 1] + 1e-30)\n"
        "d = 0.5 * (a - c) / (a - 2 * b + c)\n"
        "print(repr((k + d) * (f[1] - f[0])), repr(float(np.sum(f * m) / np.sum(m))))\" '" +
        path + "' " + std::to_string(kRate));
    Spectrum s;
    std::istringstream(result.output) >> s.peakHz >> s.centroidHz;
    return s;
}

} // namespace qel::test
