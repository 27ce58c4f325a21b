/* ------------------------------------------------------------------------------------------
 * Resampling: "interp2d".
 *
 * Output pixel (x, y) samples the input at (x * Scale.x, y * Scale.y), so output 0 meets input 0
 * and the last output meets the last input in each direction.  The bilinear weights are computed
 * here in float from up to four nearest-sampler reads clamped to the edge: the samplers' own
 * linear filtering uses reduced-precision weights on many GPUs and would make results
 * device-dependent.
 * in_oMN = (out_width, out_height, 0, in_extra); in_extra is carried for the callers and not used.
 * ------------------------------------------------------------------------------------------ */

__constant sampler_t kx_nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

/* Row iy of the input at position ix + fx.  A neighbour of weight 0 is not read: outputs that
 * fall on an input row (all of them when the sensor count is kept) take two reads instead of four,
 * on an input column too one, and image reads are the kernel's cost on devices that do them in
 * software.  A non-finite neighbour of weight 0 therefore does not reach the output. */
inline float kx_resample_row(__read_only image2d_t image, int ix, int iy, float fx) {
    const float a = read_imagef(image, kx_nearest, (int2)(ix, iy)).x;
    if (fx == 0.0f) return a;
    return a + fx * (read_imagef(image, kx_nearest, (int2)(ix + 1, iy)).x - a);
}

__kernel void interp2d(__write_only image2d_t obj_Out, __read_only image2d_t obj_pSigMat, float2 Scale, int4 in_oMN) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= in_oMN.x || y >= in_oMN.y) return;
    const float px = (float)x * Scale.x;
    const float py = (float)y * Scale.y;
    const float x0 = floor(px);
    const float y0 = floor(py);
    const float fx = px - x0;
    const float fy = py - y0;
    const int ix = (int)x0;
    const int iy = (int)y0;
    float v = kx_resample_row(obj_pSigMat, ix, iy, fx);
    if (fy != 0.0f) v += fy * (kx_resample_row(obj_pSigMat, ix, iy + 1, fx) - v);
    write_imagef(obj_Out, (int2)(x, y), (float4)(v, 0.0f, 0.0f, 1.0f));
}


/* ------------------------------------------------------------------------------------------
 * Resampling from the deconvolved columns themselves: "interp2dColumns".
 *
 * The same output as "interp2d" run on the window image that the raw-to-image pipeline copies
 * out of the columns (window.x = the window's first sample in a column, window.y = its length,
 * window.z = the channel count, window.w = the columns' pitch in floats), written row after row
 * to a buffer as the copy of "interp2d"'s image into the back-projection's matrix would be: the
 * reads are clamped to the window's edges as the nearest sampler clamps them to the image's, and
 * the weights and sums are those of kx_resample_row, so the values are the same to the bit.  On a
 * CPU device an image is plain memory and every copy a command of its own: this one kernel takes
 * the place of the window copy, the copy into the image, "interp2d" and the copy out of it.
 * ------------------------------------------------------------------------------------------ */
inline float kx_column_value(__global const float* columns, int4 window, int ix, int iy) {
    const int x = clamp(ix, 0, window.y - 1);
    const int y = clamp(iy, 0, window.z - 1);
    return columns[(size_t)y * window.w + window.x + x];
}

inline float kx_resample_column_row(__global const float* columns, int4 window, int ix, int iy, float fx) {
    const float a = kx_column_value(columns, window, ix, iy);
    if (fx == 0.0f) return a;
    return a + fx * (kx_column_value(columns, window, ix + 1, iy) - a);
}

__kernel void interp2dColumns(__global float* obj_Out, __global const float* obj_columns, float2 Scale, int4 in_oMN,
                              int4 window) {
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    if (x >= in_oMN.x || y >= in_oMN.y) return;
    const float px = (float)x * Scale.x;
    const float py = (float)y * Scale.y;
    const float x0 = floor(px);
    const float y0 = floor(py);
    const float fx = px - x0;
    const float fy = py - y0;
    const int ix = (int)x0;
    const int iy = (int)y0;
    float v = kx_resample_column_row(obj_columns, window, ix, iy, fx);
    if (fy != 0.0f) v += fy * (kx_resample_column_row(obj_columns, window, ix, iy + 1, fx) - v);
    obj_Out[(size_t)y * in_oMN.x + x] = v;
}
