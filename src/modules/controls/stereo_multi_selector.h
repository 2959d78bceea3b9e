// StereoMultiSelector ("stereo_multi_selector"): one of N stereo pairs to the output, switched at
// once; N comes from the construction line "rate buffer N name".
#pragma once

#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"

#include <iosfwd>

namespace qel {

class StereoMultiSelector : public StandardModule {
public:
    // More pairs than this is taken for a mistaken line rather than sized into the port table.
    static constexpr int kMaxPairs = 64;
    static constexpr int kOutputs = 2;

    // "choice", id 1: the number of the selected pair, truncated; outside 0 .. N - 1 gives silence.
    DirectParameter choice;

    // Pair k on inputs 2k + 1 (left) and 2k + 2 (right). Prints "DSKKkk <inputs> <outputs>".
    void readPortCounts(std::istream& in, int& inputs, int& outputs) override;
    void setUp(std::istream& in) override;
    void process(int n) override;

    int pairCount() const noexcept { return pairs_; }

private:
    int pairs_ = 0;
};

CModule* create_stereo_multi_selector(const char* line) noexcept;

} // namespace qel
