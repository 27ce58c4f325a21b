/* ------------------------------------------------------------------------------------------
 * Resampling: "interp2d".
 *
 * Output pixel (x, y) samples the input at (x * Scale.x, y * Scale.y), so output 0 meets input 0
 * and the last output meets the last input in each direction.  The bilinear weights are computed
 * here in float from four nearest-sampler reads clamped to the edge: the samplers' own linear
 * filtering uses reduced-precision weights on many GPUs and would make results device-dependent.
 * in_oMN = (out_width, out_height, 0, in_extra); in_extra is carried for the callers and not used.
 * ------------------------------------------------------------------------------------------ */

__constant sampler_t kx_nearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;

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
    const float a = read_imagef(obj_pSigMat, kx_nearest, (int2)(ix, iy)).x;
    const float b = read_imagef(obj_pSigMat, kx_nearest, (int2)(ix + 1, iy)).x;
    const float c = read_imagef(obj_pSigMat, kx_nearest, (int2)(ix, iy + 1)).x;
    const float d = read_imagef(obj_pSigMat, kx_nearest, (int2)(ix + 1, iy + 1)).x;
    const float top = a + fx * (b - a);
    const float bottom = c + fx * (d - c);
    write_imagef(obj_Out, (int2)(x, y), (float4)(top + fy * (bottom - top), 0.0f, 0.0f, 1.0f));
}

