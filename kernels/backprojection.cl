/* ------------------------------------------------------------------------------------------
 * Back-projection: "doRecon" (sensors x, y) and "doRecon3d" (sensors x, y, z).
 *
 * One work item per pixel; get_global_id(0) is the image row, so neighbouring work items
 * write neighbouring floats of the column-major n x n image (index row + n * col).
 * Pixel (row, col) lies at x = (col - half) * dx, y = (half - row) * dx, z = 0, with
 * half = n / 2 + 1.5: the grid of the CPU back-projection plug-in, offset from a centred grid.
 * A point at distance d from a sensor takes the zero-based sample
 *     k = round(d * m_to_px - initial_distance) - 1, clamped to 0 ... M - 1,
 * rounded half away from zero, the nearest sample without interpolation, as the plug-in does.
 * It is computed as trunc(clamp(s - 0.5, 0, M - 1)), which is the same except for positions
 * within float rounding of a half sample.  The plug-in takes sample 0 for a position that is
 * not finite; a non-finite pixel position, sensor coordinate or scale is therefore turned into
 * NaN, which the clamp sends to 0 (a finite position beyond the column takes the last sample).
 *
 * The sensor rows arrive padded to a multiple of 4.  A work group loads them in chunks into
 * local memory, one coalesced read per item; then every item walks the chunk sixteen sensors at
 * a time in vector arithmetic, so that CPU drivers, which run a group's items one after the
 * other, vectorise over sensors, and GPUs keep sixteen independent gathers in flight per item.
 * The partial sums are added at the end of each chunk: the order of the additions differs
 * from a plain sensor-by-sensor sum only by float rounding.  Items past the image read valid,
 * clamped samples like the others (they must take part in the barriers) but write nothing.
 * ------------------------------------------------------------------------------------------ */

#define KX_BP_CHUNK 256

inline float kx_finite_or_nan(float v) { return isfinite(v) ? v : NAN; }

inline void kx_back_project(__global float* obj_recon, __global const float* obj_pSigMat,
                            __global const float* obj_Sensor, int in_n, float in_dx, float in_m_to_px,
                            float in_initial_distance, int2 in_M_N, const int rows,
                            __local float* lx, __local float* ly, __local float* lz) {
    const int row = get_global_id(0);
    const int col = get_global_id(1);
    const int lid = get_local_id(0) + get_local_size(0) * get_local_id(1);
    const int groupItems = get_local_size(0) * get_local_size(1);
    const int M = in_M_N.x;
    const int N = in_M_N.y;
    const int Npad = N + ((4 - (N & 3)) & 3);
    const float lastSample = (float)(M - 1);

    const float half_ = (float)(in_n / 2) + 1.5f;
    float x = ((float)col - half_) * in_dx;
    const float y = (half_ - (float)row) * in_dx;
    if (!isfinite(x) || !isfinite(y) || !isfinite(in_m_to_px) || !isfinite(in_initial_distance)) x = NAN;

    float acc = 0.0f;
    for (int base = 0; base < N; base += KX_BP_CHUNK) {
        barrier(CLK_LOCAL_MEM_FENCE);
        for (int i = lid; i < KX_BP_CHUNK; i += groupItems) {
            const int j = base + i;
            if (j < Npad) {
                float sx = obj_Sensor[j];
                const float sy = obj_Sensor[Npad + j];
                const float sz = rows == 3 ? obj_Sensor[2 * Npad + j] : 0.0f;
                if (!isfinite(sx) || !isfinite(sy) || !isfinite(sz)) sx = NAN;
                lx[i] = sx;
                ly[i] = sy;
                if (rows == 3) lz[i] = sz;
            }
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        const int count = min(KX_BP_CHUNK, N - base);
        __global const float* chunk = obj_pSigMat + (size_t)base * M;
        float8 acc8 = (float8)(0.0f), acc8b = (float8)(0.0f);
        int j = 0;
        /* sixteen sensors per step, as two independent groups of eight */
        for (; j + 16 <= count; j += 16) {
            const float8 ddxa = vload8(0, lx + j) - x, ddxb = vload8(0, lx + j + 8) - x;
            const float8 ddya = vload8(0, ly + j) - y, ddyb = vload8(0, ly + j + 8) - y;
            float8 d2a = ddxa * ddxa + ddya * ddya, d2b = ddxb * ddxb + ddyb * ddyb;
            if (rows == 3) {
                const float8 za = vload8(0, lz + j), zb = vload8(0, lz + j + 8);
                d2a += za * za;
                d2b += zb * zb;
            }
            const float8 sa = sqrt(d2a) * in_m_to_px - in_initial_distance;
            const float8 sb = sqrt(d2b) * in_m_to_px - in_initial_distance;
            const int8 ka = convert_int8(fmin(fmax(sa - 0.5f, 0.0f), lastSample)) +
                            (int8)(0, 1, 2, 3, 4, 5, 6, 7) * M + j * M;
            const int8 kb = convert_int8(fmin(fmax(sb - 0.5f, 0.0f), lastSample)) +
                            (int8)(8, 9, 10, 11, 12, 13, 14, 15) * M + j * M;
            acc8 += (float8)(chunk[ka.s0], chunk[ka.s1], chunk[ka.s2], chunk[ka.s3], chunk[ka.s4], chunk[ka.s5],
                             chunk[ka.s6], chunk[ka.s7]);
            acc8b += (float8)(chunk[kb.s0], chunk[kb.s1], chunk[kb.s2], chunk[kb.s3], chunk[kb.s4], chunk[kb.s5],
                              chunk[kb.s6], chunk[kb.s7]);
        }
        for (; j + 8 <= count; j += 8) {
            const float8 ddx = vload8(0, lx + j) - x;
            const float8 ddy = vload8(0, ly + j) - y;
            float8 d2 = ddx * ddx + ddy * ddy;
            if (rows == 3) {
                const float8 z = vload8(0, lz + j);
                d2 += z * z;
            }
            const float8 s = sqrt(d2) * in_m_to_px - in_initial_distance;
            const int8 k = convert_int8(fmin(fmax(s - 0.5f, 0.0f), lastSample)) +
                           (int8)(0, 1, 2, 3, 4, 5, 6, 7) * M + j * M;
            acc8 += (float8)(chunk[k.s0], chunk[k.s1], chunk[k.s2], chunk[k.s3], chunk[k.s4], chunk[k.s5],
                             chunk[k.s6], chunk[k.s7]);
        }
        acc8 += acc8b;
        for (; j < count; ++j) {
            const float ddx = lx[j] - x;
            const float ddy = ly[j] - y;
            float d2 = ddx * ddx + ddy * ddy;
            if (rows == 3) d2 += lz[j] * lz[j];
            const float s = sqrt(d2) * in_m_to_px - in_initial_distance;
            acc += chunk[j * M + convert_int(fmin(fmax(s - 0.5f, 0.0f), lastSample))];
        }
        const float4 a4 = acc8.lo + acc8.hi;
        const float2 a2 = a4.lo + a4.hi;
        acc += a2.x + a2.y;
    }
    if (row < in_n && col < in_n) obj_recon[row + in_n * col] = acc;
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

