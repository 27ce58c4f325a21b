/* korvexct.cl — the OpenCL kernels of korvexctcl.
 *
 * Built at InitCL with "-cl-single-precision-constant -cl-denorms-are-zero" and, on some
 * platforms, a vendor macro (__V_AMD__, __V_INTEL__, __V_NVIDIA__).  It must also compile
 * without any option.  Every kernel guards its rounded-up range first: work items past the
 * data touch nothing.
 *
 * Images hold one float per pixel (intensity or red channel); kernels read .x.
 */

/* ------------------------------------------------------------------------------------------
 * Back-projection: "doRecon" (sensors x, y) and "doRecon3d" (sensors x, y, z).
 *
 * One work item per pixel; get_global_id(0) is the image row, so neighbouring work items
 * write neighbouring floats of the column-major n x n image (index row + n * col).
 * Pixel (row, col) lies at x = (col - half) * dx, y = (half - row) * dx, z = 0, with
 * half = n / 2 + 1.5: the grid of the CPU back-projection plug-in, offset from a centred grid.
 * A point at distance d from a sensor takes the sample k = round(d * m_to_px - initial_distance) - 1
 * (rounded half away from zero, clamped to the column; a non-finite position takes sample 0),
 * the nearest sample without interpolation, as the plug-in does.
 *
 * The sensor rows arrive padded to a multiple of 4 entries.  A work group reads them in chunks
 * into local memory (one coalesced load per work item) and all its items then walk the chunk.
 * A barrier after every few sensors keeps the items of a group in step: on GPUs it costs little,
 * and CPU drivers that run a group as a loop over its items turn each step into a loop they
 * can vectorise across items.  Items past the image take part in loads and barriers only.
 * ------------------------------------------------------------------------------------------ */

#define KX_BP_CHUNK 256
#define KX_BP_STEP 4

inline int kx_sample_index(float s, int M) {
    const int r = isfinite(s) ? convert_int_sat(round(s)) : 0;
    return clamp(r - 1, 0, M - 1);
}

inline void kx_back_project(__global float* obj_recon, __global const float* obj_pSigMat,
                            __global const float* obj_Sensor, int in_n, float in_dx, float in_m_to_px,
                            float in_initial_distance, int2 in_M_N, const int rows,
                            __local float* lx, __local float* ly, __local float* lz) {
    const int row = get_global_id(0);
    const int col = get_global_id(1);
    const bool inside = row < in_n && col < in_n;
    const int lid = get_local_id(0) + get_local_size(0) * get_local_id(1);
    const int groupItems = get_local_size(0) * get_local_size(1);
    const int M = in_M_N.x;
    const int N = in_M_N.y;
    const int Npad = N + ((4 - (N & 3)) & 3);

    const float half_ = (float)(in_n / 2) + 1.5f;
    const float x = ((float)col - half_) * in_dx;
    const float y = (half_ - (float)row) * in_dx;

    float acc = 0.0f;
    for (int base = 0; base < N; base += KX_BP_CHUNK) {
        const int count = min(KX_BP_CHUNK, N - base);
        barrier(CLK_LOCAL_MEM_FENCE);
        for (int i = lid; i < KX_BP_CHUNK; i += groupItems) {
            const int j = base + i;
            const bool have = j < Npad;
            lx[i] = have ? obj_Sensor[j] : 0.0f;
            ly[i] = have ? obj_Sensor[Npad + j] : 0.0f;
            if (rows == 3) lz[i] = have ? obj_Sensor[2 * Npad + j] : 0.0f;
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        for (int first = 0; first < count; first += KX_BP_STEP) {
            const int last = min(first + KX_BP_STEP, count);
            if (inside) {
                for (int i = first; i < last; ++i) {
                    const float ddx = lx[i] - x;
                    const float ddy = ly[i] - y;
                    float d2 = ddx * ddx + ddy * ddy;
                    if (rows == 3) d2 += lz[i] * lz[i];
                    const float s = sqrt(d2) * in_m_to_px - in_initial_distance;
                    acc += obj_pSigMat[(base + i) * M + kx_sample_index(s, M)];
                }
            }
            barrier(CLK_LOCAL_MEM_FENCE);
        }
    }
    if (inside) obj_recon[row + in_n * col] = acc;
}

__kernel void doRecon(__global float* obj_recon, __global const float* obj_pSigMat, __global const float* obj_Sensor,
                      int in_n, float in_dx, float in_m_to_px, float in_initial_distance, int2 in_M_N) {
    __local float lx[KX_BP_CHUNK], ly[KX_BP_CHUNK];
    kx_back_project(obj_recon, obj_pSigMat, obj_Sensor, in_n, in_dx, in_m_to_px, in_initial_distance, in_M_N, 2, lx,
                    ly, ly);
}

__kernel void doRecon3d(__global float* obj_recon, __global const float* obj_pSigMat,
                        __global const float* obj_Sensor, int in_n, float in_dx, float in_m_to_px,
                        float in_initial_distance, int2 in_M_N) {
    __local float lx[KX_BP_CHUNK], ly[KX_BP_CHUNK], lz[KX_BP_CHUNK];
    kx_back_project(obj_recon, obj_pSigMat, obj_Sensor, in_n, in_dx, in_m_to_px, in_initial_distance, in_M_N, 3, lx,
                    ly, lz);
}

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
