// "highpass1": one-pole high-pass whose coefficients follow the cutoff and sample rate at once.
#include "modules/filters/highpass1.h"

#include "modules/filters/record_filters.h"

#include <ostream>

namespace qel {

namespace {

using namespace record_filters;

// A set of traits that createOnePole consumes. State copies x1 and y1 out of Data with load and
// writes them back with store. Fixed carries the coefficients used by step.
struct Highpass1 {
    using Data = Highpass1Data;
    struct State {
        float x1, y1;
        static State load(const Data& d) noexcept { return {d.x1, d.y1}; }
        void store(Data& d) const noexcept
        {
            d.x1 = x1;
            d.y1 = y1;
        }
    };
    struct Fixed {
        float g, uMinusOne;
    };
    static Fixed fixedOf(const Data& d) noexcept { return {d.g, d.uMinusOne}; }
    static float step(State& s, const Fixed& f, float x) noexcept
    {
        // Example: when u = 1, g is 0.5 and uMinusOne is 0, so y = 0.5 (x − x1).
        s.y1 = f.g * (x - s.x1 - f.uMinusOne * s.y1);
        s.x1 = x;
        return s.y1;
    }

    // The pole (1 - u) / (1 + u) stays inside the unit circle for every positive cutoff.
    static void setCoefficients(Data& d) noexcept
    {
        // Example: 1000 Hz at 48000 gives u ≈ 0.0654 and g ≈ 0.9386.
        const float u = kPi * d.cutoffHz / d.sampleRate;
        d.g = 1.0f / (u + 1.0f);
        d.uMinusOne = u - 1.0f;
    }

    static int panelValue(CModule* record, int id, ParameterMessage* out)
    {
        // Any id other than the cutoff is answered with position 0 and a return of 1.
        if (id != kOnePoleCutoffId) {
            fillPosition(record, id, 0, out);
            return 1;
        }
        fillPosition(record, id, onePoleCutoffPosition(static_cast<Data*>(moduleData(record))->cutoffHz), out);
        return 0;
    }

    static int save(CModule* record, std::ostream& out, const char* indent)
    {
        writeStateLine(out, indent, "cutoff     ", static_cast<Data*>(moduleData(record))->cutoffHz);
        return 0;
    }

    static int load(CModule* record, std::istream& in)
    {
        Data& d = *static_cast<Data*>(moduleData(record));
        // Each accepted cutoff recomputes the coefficients straight away, using the sample rate
        // stored in the record.
        loadOnePoleCutoff(record, in, d.sampleRate, [&d](float v) {
            d.cutoffHz = v;
            setCoefficients(d);
        }, [] {});
        return 0;
    }
};

} // namespace

CModule* create_highpass1(const char* line) { return createOnePole<Highpass1>("highpass1", line); }

} // namespace qel
