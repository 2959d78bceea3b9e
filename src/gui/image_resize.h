// resizeImage: a separable two-pass resampler with sixteen named filters and gamma-aware channel
// conversion, for bitmaps that scripts render at one size and show at another.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace qel {

// Whether name is one of the filters resizeImage knows ("box", "tent", "bell", "b-spline",
// "mitchell", "lanczos3", "lanczos4", "lanczos6", "lanczos12", "blackman", "kaiser", "gaussian",
// "catmullrom", "quadratic_interp", "quadratic_approx", "quadratic_mix").
bool isResizeFilter(const char* name);

// A new image of source's format at the new size. Colours are decoded with gamma before filtering
// and encoded again after; ARGB colours are filtered un-premultiplied. A source side above 16384
// pixels, an unknown filter or a failed allocation gives a cleared image after a line on the
// standard output stream; a new side below 1 gives a null image.
juce::Image resizeImage(const juce::Image& source, int newWidth, int newHeight, const char* filterName, float gamma);

} // namespace qel
