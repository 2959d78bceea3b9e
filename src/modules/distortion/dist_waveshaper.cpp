// DistWaveshaperModule: the shaper table, the per-sample gain chain and the curve-drawing text.
#include "modules/distortion/dist_waveshaper.h"

#include "modular/adapters.h"
#include "dsp/fast_pow2.h"
#include "platform/c_locale.h"

#include <cstring>

namespace qel {

namespace {

// Four audio instances of one curve, one per oversampling column, then the drawing instance.
template <template <class> class Shaper, class... Constants>
void fillRow(std::unique_ptr<Waveshaper> (&row)[DistWaveshaperModule::kOversamplings + 1], Constants... constants)
{
    // Columns 0 to 3 follow the oversampling choices; column 4 is only for drawing, so the curve
    // is computed without passing through any audio instance's state.
    row[0] = std::make_unique<Shaper<Oversampler1x>>(constants...);
    row[1] = std::make_unique<Shaper<Oversampler4x>>(constants...);
    row[2] = std::make_unique<Shaper<BetterOversampler4x>>(constants...);
    row[3] = std::make_unique<Shaper<VelmontOversampler4x>>(constants...);
    row[4] = std::make_unique<Shaper<Oversampler1x>>(constants...);
}

// Appends to a text without ever growing its storage: the curve text is rebuilt on the audio
// thread, inside the capacity reserved at set-up.
class FixedTextWriter {
public:
    // Clearing keeps the capacity that was reserved at set-up.
    explicit FixedTextWriter(std::string& text) noexcept : text_(text) { text_.clear(); }

    FixedTextWriter& operator<<(const char* literal) noexcept
    {
        append(literal, std::strlen(literal));
        return *this;
    }

    FixedTextWriter& operator<<(float value) noexcept
    {
        // Six significant digits without trailing zeros, as the panel scripts read numbers.
        char number[32];
        const int length = cSnprintf(number, sizeof number, "%g", static_cast<double>(value));
        if (length > 0)
            append(number, static_cast<std::size_t>(length) < sizeof number ? static_cast<std::size_t>(length)
                                                                            : sizeof number - 1);
        return *this;
    }

private:
    void append(const char* bytes, std::size_t count) noexcept
    {
        // A piece that does not fit is dropped whole, while later shorter pieces may still be
        // added, so the text can come out incomplete.
        if (text_.size() + count <= text_.capacity())
            text_.append(bytes, count);
    }

    std::string& text_;
};

} // namespace

void DistWaveshaperModule::initialiseSection(RampedBiquad& section) const noexcept
{
    // The coefficients and the gain all ramp over 30 samples.
    for (LinearRamp* ramp : {&section.b0, &section.b1, &section.b2, &section.a0, &section.a1, &section.a2,
                             &section.gain})
        ramp->length = 30;
    section.rampLength = 30;
    section.sampleRate = static_cast<float>(sampleRate());
    section.gain.jumpTo(1.0f);
}

void DistWaveshaperModule::setUp(std::istream&)
{
    // The row index is the shape choice value; the numbers go to each shaper's constructor.
    fillRow<Asym1Waveshaper>(shapers_[1], -0.5f, 0.35f, -1.0f, 0.97f);  // American
    fillRow<Asym1Waveshaper>(shapers_[2], -0.4f, 0.8f, -0.85f, 1.0f);   // British
    fillRow<Asym2Waveshaper>(shapers_[3], -0.8f, 0.8f, -1.03f, 0.96f, 1, 5); // Solid State
    fillRow<Asym1Waveshaper>(shapers_[4], -0.15f, 0.15f, -1.0f, 1.0f);  // Metal
    fillRow<Asym2Waveshaper>(shapers_[5], -0.9f, 0.55f, -1.0f, 1.0f, 1, 5); // QEL Custom
    fillRow<Asym1Waveshaper>(shapers_[6], -0.01f, 0.4f, -0.2f, 1.0f);   // Destroyer
    fillRow<Asym3Waveshaper>(shapers_[7], 7, 1);                        // Velmont Tube
    // Row 0 passes samples through unchanged in all five columns.
    for (auto& identity : shapers_[0])                                  // Nothing
        identity = std::make_unique<IdentityWaveshaper>();

    const float rate = static_cast<float>(sampleRate());
    initialiseSection(dcBlocker);
    // At 44100 Hz this coefficient argument is about 0.00285.
    dcBlocker.setOnePoleHighpass(125.66371f / rate); // 2 pi 20 Hz
    dcBlocker.reset();

    // The gains ramp over 10 ms, 441 samples at 44100 Hz.
    const int gainRamp = sampleRate() / 100;
    onOff.init(kOnOffId, 1, "on_off", "Off", "On", static_cast<const char*>(nullptr));
    shape.init(kShapeId, 0, "shape", "Nothing", "American", "British", "Solid State", "Metal", "QEL Custom",
               "Destroyer", "Velmont Tube", static_cast<const char*>(nullptr));
    oversampling.init(kOversamplingId, 0, "oversampling", "1x", "4x", "4x new", "4x Velmont",
                      static_cast<const char*>(nullptr));
    preGain.init(kPreGainId, 0.5f, 4096.0f, 1.0f, gainRamp, "pre_gain", 11);
    postGain.init(kPostGainId, 0.01f, 10.0f, 1.0f, gainRamp, "post_gain", 11);
    bias.init(kBiasId, -0.1f, 0.1f, 0.0f, "bias", 22);
    curveText_.init(kCurveTextId, kCurveTextCapacity, "", nullptr);

    registerParameter(&onOff);
    registerParameter(&shape);
    registerParameter(&oversampling);
    registerParameter(&preGain);
    registerParameter(&postGain);
    registerParameter(&bias);
    // The curve text is neither loaded, saved nor set by messages; only rebuildCurveText writes
    // it.
    registerParameter(&curveText_, kEntryNeverLoaded | kEntryNeverSaved | kEntryIgnoresMessages);
}

void DistWaveshaperModule::release()
{
    for (auto& row : shapers_)
        for (auto& instance : row)
            instance.reset();
}

int DistWaveshaperModule::shapeRow() const noexcept
{
    const int row = shape.data.value;
    // Clamping makes an out-of-range choice use the nearest row.
    return row < 0 ? 0 : (row >= kShapes ? kShapes - 1 : row);
}

int DistWaveshaperModule::oversamplingColumn() const noexcept
{
    const int column = oversampling.data.value;
    return column < 0 ? 0 : (column >= kOversamplings ? kOversamplings - 1 : column);
}

Waveshaper* DistWaveshaperModule::shaper(int row, int column) const noexcept
{
    // Unlike oversamplingColumn, this also accepts the drawing column.
    if (row < 0 || row >= kShapes || column < 0 || column > kDrawingColumn)
        return nullptr;
    return shapers_[row][column].get();
}

void DistWaveshaperModule::process(int n)
{
    const float* in = inputBuffer(1);
    float* out = outputBuffer(1);
    // Example: a block of 2.5 chunks runs as two full chunks and one half chunk.
    if (!in || !out)
        return;
    // The engine's chunks fit the work buffer; a longer block is taken in pieces that do.
    for (int done = 0; done < n; done += kMaxChunk)
        distort(in + done, out + done, n - done < kMaxChunk ? n - done : kMaxChunk);
}

void DistWaveshaperModule::distort(const float* in, float* out, int n) noexcept
{
    if (onOff.getPosition() == 0) {
        // memmove is used because the input and output buffers may be the same memory.
        std::memmove(out, in, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    const float offset = bias.getValue();
    LinearRamp& pre = preGain.ramp();
    LinearRamp& preModulation = preGain.modulation.ramp;
    for (int i = 0; i < n; ++i) {
        // Gain times 2 to the power of the modulation (1 doubles it, −1 halves it), then the bias
        // is added after the gain so it moves the point on the curve.
        work_[i] = pre.current * in[i] * fastPow2(preModulation.current) + offset;
        pre.advance();
        preModulation.advance();
    }
    // The shaper reads the work buffer and writes the output.
    shapers_[shapeRow()][oversamplingColumn()]->process(work_, out, n);
    LinearRamp& post = postGain.ramp();
    LinearRamp& postModulation = postGain.modulation.ramp;
    for (int i = 0; i < n; ++i) {
        // The DC blocker removes the offset left by the bias or an asymmetric curve before the
        // post gain.
        const float y = firstOrderStep(dcBlocker, out[i]);
        out[i] = post.current * y * fastPow2(postModulation.current);
        post.advance();
        postModulation.advance();
    }
}

void DistWaveshaperModule::parameterChanged(int parameterId, int)
{
    // Only the shape and the bias change the drawing; oversampling does not, because drawing has
    // its own column.
    if (parameterId == kShapeId || parameterId == kBiasId)
        rebuildCurveText();
}

void DistWaveshaperModule::rebuildCurveText() noexcept
{
    Waveshaper* drawing = shaper(shapeRow(), kDrawingColumn);
    if (!drawing)
        return;
    float x[kCurvePoints], y[kCurvePoints];
    // Points run from −4 in steps of 0.08.
    for (int i = 0; i < kCurvePoints; ++i)
        x[i] = -4.0f + 0.08f * static_cast<float>(i);
    drawing->process(x, y, kCurvePoints);
    const float b = bias.getValue();
    float shapedBias = 0.0f;
    // The bias goes through the same curve, giving the height of the horizontal line.
    drawing->process(&b, &shapedBias, 1);

    // Plot area, the shaped bias level, the bias itself, then the curve as one line.
    FixedTextWriter text(curveText_.value);
    text << "a -4 2 4 -2 ";
    text << "m -4 " << shapedBias << " l 4 " << shapedBias << " ";
    text << "m " << b << " 2 l " << b << " -2 ";
    text << "m " << x[0] << " " << y[0] << " ";
    for (int i = 1; i < kCurvePoints; ++i)
        text << "l " << x[i] << " " << y[i] << " ";
    text << " e";
}

void DistWaveshaperModule::reset()
{
    // Modulation ramps keep gliding: a reset must not jump what a modulator is steering.
    preGain.ramp().snap();
    postGain.ramp().snap();
    dcBlocker.reset();
    // Every instance is reset, including the drawing column.
    for (auto& row : shapers_)
        for (auto& instance : row)
            if (instance)
                instance->reset();
}

CModule* create_dist_waveshaper(const char* line)
{
    return createAdaptedModule<DistWaveshaperModule>("dist_waveshaper", line);
}

} // namespace qel
