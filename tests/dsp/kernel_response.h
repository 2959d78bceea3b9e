// Shared by the filter kernel tests: impulse responses, their spectra and the scipy reference.
#pragma once

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qel::test {

// Runs `length` samples of a unit impulse through a kernel (fields `input`, `output`, process())
// in calls of at most `chunk` samples.
template <class Kernel>
std::vector<float> impulseResponse(Kernel& kernel, size_t length, int chunk = 513)
{
    std::vector<float> in(length, 0.0f), out;
    in[0] = 1.0f;
    out.reserve(length);
    for (size_t start = 0; start < length; start += static_cast<size_t>(chunk)) {
        const int n = static_cast<int>(std::min(length - start, static_cast<size_t>(chunk)));
        kernel.input = in.data() + start;
        kernel.process(n);
        out.insert(out.end(), kernel.output, kernel.output + n);
    }
    return out;
}

// The settled frequency response at `hz`, from an impulse response long enough to have decayed.
inline std::complex<double> responseAt(const std::vector<float>& ir, double hz, double sampleRate)
{
    const double w = 2.0 * M_PI * hz / sampleRate;
    const std::complex<double> turn = std::polar(1.0, -w);
    std::complex<double> sum = 0.0, phasor = 1.0;
    for (size_t n = 0; n < ir.size(); ++n) {
        if (n % 1024 == 0)
            phasor = std::polar(1.0, -w * static_cast<double>(n)); // keeps the rotation from drifting
        sum += static_cast<double>(ir[n]) * phasor;
        phasor *= turn;
    }
    return sum;
}

struct KernelReference {
    std::map<std::string, std::vector<double>> labelled; // extra lines, by their label
    std::vector<double> hz;
    std::vector<std::complex<double>> response;
};

// One request to filter_kernel_reference.py: the mode and its arguments, then the frequencies.
struct KernelRequest {
    std::string arguments;
    std::vector<double> hz;
};

// Runs all requests in one interpreter (scipy takes a while to load).
inline std::vector<KernelReference> runKernelReferences(const std::vector<KernelRequest>& requests)
{
    std::ostringstream command;
    command.imbue(std::locale::classic());
    command.precision(17);
    command << systemPython() << " " + KORVEX_TEST_DIR + "/filter_kernel_reference.py";
    for (const KernelRequest& request : requests) {
        command << " -- " << request.arguments;
        for (double f : request.hz)
            command << ' ' << f;
    }
    const CommandResult result = runCommand(command.str());
    EXPECT_EQ(result.exitCode, 0) << command.str();
    std::vector<KernelReference> references(1);
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        fields.imbue(std::locale::classic());
        if (line == "end") {
            references.emplace_back();
            continue;
        }
        KernelReference& reference = references.back();
        if (std::isalpha(static_cast<unsigned char>(line[0]))) {
            std::string label;
            fields >> label;
            double v;
            while (fields >> v)
                reference.labelled[label].push_back(v);
            continue;
        }
        double f, re, im;
        if (fields >> f >> re >> im) {
            reference.hz.push_back(f);
            reference.response.emplace_back(re, im);
        }
    }
    references.pop_back();
    EXPECT_EQ(references.size(), requests.size()) << result.output;
    references.resize(requests.size());
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(references[i].hz.size(), requests[i].hz.size()) << requests[i].arguments;
    return references;
}

} // namespace qel::test
