// Driving modal resonators: a mallet's pulse rendered once, fed block by block into a body's force
// input with a damper or bow signal beside it; and single-frequency amplitudes of a rendering.
#pragma once

#include "support/record_rig.h"
#include "modules/instruments/mallet.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace qel::test {

constexpr double kModalPi = 3.14159265358979323846;

// The force of "mallet" (stiffness 500, strength 1) triggered at sample 0, n samples long.
inline std::vector<float> malletPulse(int n, const char* line = "44100 512 500 1 m")
{
    RecordRig mallet(create_mallet, line);
    mallet.hold(1, 1.0f);
    return mallet.render(n);
}

// Renders n samples of a three-input body: input 1 from first(i), input 2 the force (0 past its
// end), input 3 from third(i).
inline std::vector<float> driveBody(RecordRig& body, const std::vector<float>& force, int n,
                                    const std::function<float(int)>& first,
                                    const std::function<float(int)>& third = [](int) { return 0.0f; })
{
    std::vector<float> y;
    for (int done = 0; done < n;) {
        const int m = std::min(ModuleRig::kBlock, n - done);
        for (int i = 0; i < m; ++i) {
            const int k = done + i;
            body.input(1)[i] = first(k);
            body.input(2)[i] = k < static_cast<int>(force.size()) ? force[k] : 0.0f;
            body.input(3)[i] = third(k);
        }
        body.run(m);
        y.insert(y.end(), body.output(), body.output() + m);
        done += m;
    }
    return y;
}

// The amplitude of the component at `hz` in x[from .. from + length), Hann-windowed.
inline double amplitudeAt(const std::vector<float>& x, std::size_t from, std::size_t length, double hz, double rate)
{
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * kModalPi * static_cast<double>(i) / static_cast<double>(length));
        sum += w * static_cast<double>(x[from + i]) *
               std::polar(1.0, -2.0 * kModalPi * hz * static_cast<double>(i) / rate);
        windowSum += w;
    }
    return 2.0 * std::abs(sum) / windowSum;
}

} // namespace qel::test
