// "lowpass1": one-pole smoothing low-pass whose coefficient follows the cutoff at once.
#include "modules/filters/lowpass1.h"

#include "modules/filters/record_filters.h"

#include <ostream>

namespace qel {

namespace {

using namespace record_filters;

struct Lowpass1 {
    using Data = Lowpass1Data;
    struct State {
        float y1;
        static State load(const Data& d) noexcept { return {d.y1}; }
        void store(Data& d) const noexcept { d.y1 = y1; }
    };
    struct Fixed {
        float k, kMinusOne;
    };
    static Fixed fixedOf(const Data& d) noexcept { return {d.k, d.kMinusOne}; }
    static float step(State& s, const Fixed& f, float x) noexcept
    {
        s.y1 = f.k * x - f.kMinusOne * s.y1;
        return s.y1;
    }

    // k is limited to 1 wherever it is computed: from 1 on the filter passes its input, and above
    // 2 it would grow without bound.
    static void setCoefficients(Data& d) noexcept
    {
        const float k = kTwoPi * d.cutoffHz / d.sampleRate;
        d.k = k < 1.0f ? k : 1.0f;
        d.kMinusOne = d.k - 1.0f;
    }

    // Every other id answers position 0 as well.
    static int panelValue(CModule* record, int id, ParameterMessage* out)
    {
        const Data& d = *static_cast<const Data*>(moduleData(record));
        fillPosition(record, id, id == kOnePoleCutoffId ? onePoleCutoffPosition(d.cutoffHz) : 0, out);
        return 0;
    }

    static int save(CModule* record, std::ostream& out, const char* indent)
    {
        writeStateLine(out, indent, " cutoff       ", static_cast<Data*>(moduleData(record))->cutoffHz);
        return 0;
    }

    static int load(CModule* record, std::istream& in)
    {
        Data& d = *static_cast<Data*>(moduleData(record));
        loadOnePoleCutoff(
            record, in, d.sampleRate, [&d](float v) { d.cutoffHz = v; }, [&d] { setCoefficients(d); });
        return 0;
    }
};

} // namespace

CModule* create_lowpass1(const char* line) { return createOnePole<Lowpass1>("lowpass1", line); }

} // namespace qel
