// RX5Equalizer3 ("rx5_eq3"): a 1000 Hz first-order high shelf and a 100 Hz low shelf whose gains are powers of two.
#pragma once

#include "dsp/linear_ramp.h"
#include "modular/module.h"
#include "modular/standard_module.h"
#include "params/direct_parameter.h"

namespace qel {

class RX5Equalizer3 : public StandardModule {
public:
    static constexpr const char* kTypeName = "rx5_eq3";
    static constexpr int kInputs = 1;
    static constexpr int kOutputs = 1;

    // A first-order shelf in direct form II, its gain gliding on the update tick.
    struct Shelf {
        float corner = 0.0f; // Hz, fixed for the module's life
        LinearRamp ramp;     // the gain, in powers of two
        float last = 0.0f;   // the gain of the latest design
        float a1 = 0.0f, b0 = 1.0f, b1 = 0.0f;
        float w1 = 0.0f;

        float process(float x) noexcept
        {
            const float w = x - a1 * w1;
            const float y = b0 * w + b1 * w1;
            w1 = w;
            return y;
        }
    };

    DirectParameter low;  // id 1
    DirectParameter high; // id 3
    Shelf highShelf;
    Shelf lowShelf;
    bool changed = false;
    bool immediate = false;
    bool force = false;
    int countdown = 0;

    RX5Equalizer3() noexcept
    {
        highShelf.corner = 1000.0f;
        lowShelf.corner = 100.0f;
    }

    void setUp(std::istream& in) override;
    void process(int n) override;
    void parameterChanged(int parameterId, int cause) override;
    void reset() override;

private:
    void tick() noexcept;
};

CModule* create_rx5_eq3(const char* line) noexcept;

} // namespace qel
