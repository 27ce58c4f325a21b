// The wavelet-model reconstruction of a stack of slices: batches of up to eight slices are
// interleaved into the lanes of one batch, decomposed into their full packet trees of `depth`
// levels with the eight-lane level, mapped to images by the model, and the images of the batch's
// slices are copied out.  The arguments, the model and its fit to the tree are checked by the
// entry point.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex {

class CLDWT2D8;

// Lane s of the eight-lane batch (pixel p of lane s at 8p + s) receives slice s of `slices`
// (`values` floats each, one after another), for the `used` (at most eight) slices given; the
// other lanes keep what they held.  Deinterleave is the converse, into `used` images.
void Interleave(float* batch, const float* slices, int32_t used, size_t values);
void Deinterleave(float* images, const float* batch, int32_t used, size_t values);

// count images of n x n (image k at k n n) into out from count Height x Width slices at in.
// `treeValues` is the number of values of one slice's tree.  0, or 1 after a report; the images
// of the batches before a failing one stay written.
int ReconstructWithModel(CLDWT2D8& level, float* out, const float* in, int32_t count, int32_t height,
                         int32_t width, int32_t depth, int32_t n, int64_t treeValues);

}  // namespace korvex
