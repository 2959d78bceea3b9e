// Input signals that tests share: reproducible noise and an impulse.
#pragma once

#include <cstddef>
#include <random>
#include <vector>

namespace qel::test {

// n samples of noise, uniform in [-1, 1), drawn in order from a Mersenne twister seeded with
// `seed`: the same seed gives the same samples on every run.
inline std::vector<float> uniformNoise(int n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(static_cast<std::size_t>(n));
    for (float& v : x)
        v = u(random);
    return x;
}

// n samples: `height` at the first, 0 after it.
inline std::vector<float> impulse(int n, float height = 1.0f)
{
    std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
    x[0] = height;
    return x;
}

} // namespace qel::test
