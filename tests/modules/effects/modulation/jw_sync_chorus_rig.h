// ChorusRig: a "jw_sync_chorus" record in the record rig, with its data at hand and a one-sample
// stepper that follows its LFO.
#pragma once

#include "support/record_rig.h"
#include "modules/effects/modulation/jw_sync_chorus.h"

#include <string>
#include <vector>

namespace qel::test {

inline std::string chorusLine(double rate) { return std::to_string(static_cast<int>(rate)) + " 1024 chorus"; }

struct ChorusRig : RecordRig {
    explicit ChorusRig(double rate = 44100.0) : RecordRig(create_jw_sync_chorus, chorusLine(rate).c_str()) {}

    JwSyncChorusData& data() { return *jwSyncChorusData(module); }
    int panelValue(int id) { return panel(id).first; }

    // n samples one at a time; the phase after each.
    std::vector<float> phases(int n)
    {
        std::vector<float> result;
        result.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            run(1);
            result.push_back(data().phase);
        }
        return result;
    }

    // Both outputs of n samples, with `impulses` (sample, value) on the audio inputs 2 and 3 and
    // silence elsewhere.
    struct Pair {
        std::vector<float> left, right;
    };
    Pair play(int n, const std::vector<std::pair<int, float>>& impulses, bool rightToo = true)
    {
        Pair result;
        for (int done = 0; done < n;) {
            const int m = std::min(kBlock, n - done);
            fill(2, 0.0f);
            fill(3, 0.0f);
            for (const auto& [at, value] : impulses) {
                if (at >= done && at < done + m) {
                    in(2)[at - done] = value;
                    if (rightToo)
                        in(3)[at - done] = value;
                }
            }
            run(m);
            result.left.insert(result.left.end(), out(1), out(1) + m);
            result.right.insert(result.right.end(), out(2), out(2) + m);
            done += m;
        }
        return result;
    }
};

} // namespace qel::test
