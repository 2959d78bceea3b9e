// LevelModule: one-pole mean square and squared peak, refreshed 20 times a second.
#include "modules/meters/level_rms.h"

#include "modular/adapters.h"
#include "modules/meters/meter_ballistics.h"
#include "modular/record_controls.h"
#include "platform/c_locale.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace qel {

namespace {

constexpr float kPeakDecay = 0.9050377f; // about -0.43 dB of power per refresh
// At 20 refreshes per second, the peak holds 5 s and the clip lamp 10 s.
constexpr int kPeakHoldRefreshes = 100;
constexpr int kClipHoldRefreshes = 200;

int decibelsOf(float power) noexcept
{
    // Rounds 10·log10 to the nearest dB: a power of 0.5 gives -3.01, which rounds to -3; a power
    // of 0 hits the 1e-10 floor, -100.
    return truncateToInt(std::floor(10.0 * std::log10(static_cast<double>(power) + 1e-10) + 0.5));
}

// Sets a reading's position and reports it, only when it changed.
void show(LevelModule& module, EnumParameter& reading, int position)
{
    if (reading.getPosition() == position)
        return;
    reading.setPosition(position);
    module.sendParameterToHost(&reading);
}

} // namespace

void LevelModule::setUp(std::istream& in)
{
    // If no offset can be read, setUp returns before any parameter is set up or registered.
    int offset = 0;
    in >> offset;
    if (in.fail())
        return;
    std::vector<std::string> scale;
    scale.reserve(128);
    // With an offset of 0, label 1 is "-126 dB" and label 127 is "0 dB".
    scale.emplace_back("-inf dB");
    // In 64 bits: an offset near the integer limits must not overflow the label's number.
    for (int64_t i = 1; i < 128; ++i)
        scale.push_back(cFormat("%lld dB", static_cast<long long>(i - 127 - static_cast<int64_t>(offset))));
    integrationTime.init(1, 0.01f, 5.0f, 3.0f, "IntegrationTime", 14);
    clip.init(2, 0, "Clip", "Good", "Clipped", nullptr);
    rms.initWithLabels(3, 0, "Rms", scale);
    peakReading.initWithLabels(4, 0, "Peak", scale);
    registerParameter(&integrationTime);
    registerParameter(&clip, kMeterReadingFlags);
    registerParameter(&rms, kMeterReadingFlags);
    registerParameter(&peakReading, kMeterReadingFlags);
    // Computes the coefficients once the integration time exists, just as any later change of
    // parameter 1 does.
    parameterChanged(1, kChangeRegistered);
}

void LevelModule::parameterChanged(int parameterId, int)
{
    if (parameterId != 1)
        return;
    // At 48000 Hz with the default 3 s, k is about 4.36e-5.
    k_ = 6.2831855f / (static_cast<float>(sampleRate()) * integrationTime.getValue());
    kMinusOne_ = k_ - 1.0f;
    // Any change of integration time restarts the mean square from 0.
    meanSquare_ = 0.0f;
}

void LevelModule::process(int n)
{
    const float* in = inputBuffer(1);
    for (int i = 0; i < n; ++i) {
        const float x = in ? in[i] : 0.0f;
        const float p = x * x;
        const float s = p * k_ - meanSquare_ * kMinusOne_;
        // The readings use s, without the small offset added to the stored state.
        meanSquare_ = s + 1e-23f;
        // A new higher peak restarts its 100-refresh hold.
        if (p > peak_) {
            peak_ = p;
            peakHold_ = kPeakHoldRefreshes;
        }
        if (p > 1.0f)
            clipFlag_ = true;
        // countdown_ starts at 0, so the first sample already refreshes; after that a refresh
        // comes every sampleRate() / 20 + 1 samples.
        if (countdown_-- > 0)
            continue;
        countdown_ = sampleRate() / 20;
        const int peakDb = decibelsOf(peak_);
        const int rmsDb = decibelsOf(s);
        // A peak power of 0.5 (-3 dB) shows at position 124; anything above 0 dB stays at 127, and
        // anything below -126 dB shows "-inf dB".
        show(*this, peakReading, peakDb < -126 ? 0 : std::min(peakDb, 0) + 127);
        // The RMS scale sits 3 dB above the peak's: a steady full-scale sine has a mean square of
        // 0.5, -3 dB, which reads 127.
        show(*this, rms, std::clamp(rmsDb + 130, 0, 127));
        // A clip anywhere since the last refresh restarts the 200-refresh hold.
        if (clipFlag_) {
            clipFlag_ = false;
            clipHold_ = kClipHoldRefreshes;
        }
        show(*this, clip, clipHold_ != 0 ? 1 : 0);
        if (clipHold_ > 0)
            --clipHold_;
        // The peak decays only after its hold has run out.
        if (peakHold_ > 0)
            --peakHold_;
        else
            peak_ *= kPeakDecay;
    }
}

CModule* create_level_rms(const char* line) noexcept { return createAdaptedModule<LevelModule>("level_rms", line); }

} // namespace qel
