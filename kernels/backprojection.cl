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


/* ------------------------------------------------------------------------------------------
 * The windowed form for CPU devices: "doReconWindow" (sensors x, y), "doRecon3dWindow" (x, y, z).
 *
 * Same arguments, pixel grid, sample rule and output as "doRecon" / "doRecon3d"; only the work
 * differs.  A CPU runs a group's items one after another, and the gather of "doRecon" (one load
 * per pixel-sensor pair) is what limits it there.  Here a work item sums a block of 4 x 4
 * neighbouring pixels, one float16 with lane l at row 4 bx + (l & 3), column 4 by + (l >> 2), and
 * takes the sensors one at a time.  The sixteen samples a sensor gives the block lie close
 * together in its column: where they fall within 32 neighbouring samples, two vector loads of
 * that window (vload16) and a selection in registers (shuffle2, or its equivalent below) replace
 * the sixteen loads; elsewhere the block reads its samples one by one.
 *
 * The window is settled for sixteen sensors at a time, in vector arithmetic over the sensors:
 * the point of the block nearest to a sensor and the block's farthest corner bound the distances
 * of all its pixels, and so their positions (the position is monotonic in the distance).  The
 * bounds are widened by one sample each way, which covers the float rounding by which a pixel's
 * own position can differ from the bound's, and the window starts at the lower one (kept inside
 * the column).  A non-finite sensor, or a window wider than 32 samples, takes the per-sample
 * reads; so does every sensor of a block whose pixel positions, scale or offset are not finite,
 * or a column shorter than the window.  Each pixel's position is computed exactly as "doRecon"
 * computes it, so the sample taken is the same, and the sums are formed in the gather form's
 * order (sixteen partial sums per chunk of sensors by the sensor's place modulo 16, closed in the
 * same steps), so that both forms give the same image to the bit.  Items whose block lies
 * outside the image return at once (there are no barriers).
 * ------------------------------------------------------------------------------------------ */

#define KX_BPW_WINDOW 32

/* The window's samples by their offsets o (0 ... 31) from its start, in `low` (0 ... 15) and
 * `high` (16 ... 31).  Compilers built on Clang take a variable subscript of a vector, which they
 * turn into one permute instruction per half where the CPU has one (their shuffle2 goes through
 * memory, a load per lane, which is what the window avoids); others get shuffle2. */
#if defined(__clang__)
#define KX_BPW_PICK(w, u)                                                                                    \
    (float16)(w[u.s0], w[u.s1], w[u.s2], w[u.s3], w[u.s4], w[u.s5], w[u.s6], w[u.s7], w[u.s8], w[u.s9],      \
              w[u.sa], w[u.sb], w[u.sc], w[u.sd], w[u.se], w[u.sf])
inline float16 kx_bpw_select(float16 low, float16 high, int16 o) {
    const int16 lane = o & 15;
    return select(KX_BPW_PICK(low, lane), KX_BPW_PICK(high, lane), o >= 16);
}
#else
inline float16 kx_bpw_select(float16 low, float16 high, int16 o) { return shuffle2(low, high, as_uint16(o)); }
#endif

/* v[q] for the sixteen indices of q, one load each. */
#define KX_BPW_READ(v, q)                                                                                    \
    (float16)(v[q.s0], v[q.s1], v[q.s2], v[q.s3], v[q.s4], v[q.s5], v[q.s6], v[q.s7], v[q.s8], v[q.s9],      \
              v[q.sa], v[q.sb], v[q.sc], v[q.sd], v[q.se], v[q.sf])

/* The block's samples of one sensor: the window from `start`, or (start < 0) one read per pixel. */
inline __attribute__((always_inline)) float16 kx_bpw_sensor(__global const float* column, float sx, float sy,
                                                            float sz, int start, float16 x, float16 y,
                                                            float m_to_px, float initial_distance,
                                                            float lastSample, const int rows) {
    const float16 ddx = sx - x;
    const float16 ddy = sy - y;
    float16 d2 = ddx * ddx + ddy * ddy;
    if (rows == 3) d2 += sz * sz;
    const float16 s = sqrt(d2) * m_to_px - initial_distance;
    const int16 k = convert_int16(fmin(fmax(s - 0.5f, 0.0f), lastSample));
    if (start >= 0) return kx_bpw_select(vload16(0, column + start), vload16(0, column + start + 16), k - start);
    return KX_BPW_READ(column, k);
}

inline void kx_back_project_window(__global float* obj_recon, __global const float* obj_pSigMat,
                                   __global const float* obj_Sensor, int in_n, float in_dx, float in_m_to_px,
                                   float in_initial_distance, int2 in_M_N, const int rows) {
    const int row0 = get_global_id(0) * KX_BPW_BLOCK;
    const int col0 = get_global_id(1) * KX_BPW_BLOCK;
    if (row0 >= in_n || col0 >= in_n) return;
    const int M = in_M_N.x;
    const int N = in_M_N.y;
    const int Npad = N + ((4 - (N & 3)) & 3);
    const float lastSample = (float)(M - 1);

    const float half_ = (float)(in_n / 2) + 1.5f;
    const float16 laneRow = (float16)(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
    const float16 laneCol = (float16)(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    /* (float)col + lane is the whole number col exactly, as "doRecon" converts it. */
    float16 x = (((float)col0 + laneCol) - half_) * in_dx;
    const float16 y = (half_ - ((float)row0 + laneRow)) * in_dx;
    const float xlo = fmin(x.s0, x.sf), xhi = fmax(x.s0, x.sf);
    const float ylo = fmin(y.s0, y.sf), yhi = fmax(y.s0, y.sf);
    const int scaleFinite = isfinite(in_m_to_px) && isfinite(in_initial_distance);
    /* Finite corners make every pixel of the block finite. */
    const int windows = scaleFinite && isfinite(xlo) && isfinite(xhi) && isfinite(ylo) && isfinite(yhi) &&
                        M >= KX_BPW_WINDOW;
    if (!windows) {
        x = select(x, (float16)(NAN), isfinite(x) == 0 || isfinite(y) == 0);
        if (!scaleFinite) x = (float16)(NAN);
    }

    const int16 lane = (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    float sxs[16], sys[16], szs[16];
    int starts[16];
    float16 acc = (float16)(0.0f);
    for (int base = 0; base < N; base += KX_BP_CHUNK) {
        const int count = min(KX_BP_CHUNK, N - base);
        /* a_r sums the chunk's sensors j with j mod 16 = r, as lane r of the gather form's two
         * float8 sums does; the sensors after the last multiple of 8 go to acc one by one. */
        float16 a0 = (float16)(0.0f), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        float16 a8 = a0, a9 = a0, a10 = a0, a11 = a0, a12 = a0, a13 = a0, a14 = a0, a15 = a0;
        for (int group = 0; group < count; group += 16) {
            const int first16 = base + group;
            /* Sixteen sensors (the last one repeated past N), a non-finite one as NaN in x. */
            float16 sx, sy, sz = (float16)(0.0f);
            if (first16 + 16 <= N) {
                sx = vload16(0, obj_Sensor + first16);
                sy = vload16(0, obj_Sensor + Npad + first16);
                if (rows == 3) sz = vload16(0, obj_Sensor + 2 * Npad + first16);
            } else {
                const int16 j = min(first16 + lane, N - 1);
                sx = KX_BPW_READ(obj_Sensor, j);
                const int16 jy = j + Npad;
                sy = KX_BPW_READ(obj_Sensor, jy);
                if (rows == 3) {
                    const int16 jz = jy + Npad;
                    sz = KX_BPW_READ(obj_Sensor, jz);
                }
            }
            sx = select(sx, (float16)(NAN), isfinite(sx) == 0 || isfinite(sy) == 0 || isfinite(sz) == 0);

            /* Each sensor's window: its nearest point of the block and the farthest corner. */
            const float16 nx = sx - clamp(sx, xlo, xhi), ny = sy - clamp(sy, ylo, yhi);
            const float16 fx = sx - select((float16)(xhi), (float16)(xlo), sx - xlo > xhi - sx);
            const float16 fy = sy - select((float16)(yhi), (float16)(ylo), sy - ylo > yhi - sy);
            const float16 zz = sz * sz;
            const float16 pNear = sqrt(nx * nx + ny * ny + zz) * in_m_to_px - in_initial_distance - 0.5f;
            const float16 pFar = sqrt(fx * fx + fy * fy + zz) * in_m_to_px - in_initial_distance - 0.5f;
            const int16 low = convert_int16(fmin(fmax(fmin(pNear, pFar), 0.0f), lastSample)) - 1;
            const int16 high = convert_int16(fmin(fmax(fmax(pNear, pFar), 0.0f), lastSample)) + 1;
            const int16 start = max(0, min(low, M - KX_BPW_WINDOW));
            const int16 fits = isfinite(pNear) && isfinite(pFar) && high - start < KX_BPW_WINDOW &&
                               (int16)(windows ? -1 : 0);
            vstore16(sx, 0, sxs);
            vstore16(sy, 0, sys);
            vstore16(sz, 0, szs);
            vstore16(select((int16)(-1), start, fits), 0, starts);

            __global const float* columns = obj_pSigMat + (size_t)first16 * M;
#define KX_BPW_STEP(i) kx_bpw_sensor(columns + (size_t)(i) * M, sxs[i], sys[i], szs[i], starts[i], x, y, \
                                     in_m_to_px, in_initial_distance, lastSample, rows)
            const int left = count - group;
            if (left >= 8) {
                a0 += KX_BPW_STEP(0);
                a1 += KX_BPW_STEP(1);
                a2 += KX_BPW_STEP(2);
                a3 += KX_BPW_STEP(3);
                a4 += KX_BPW_STEP(4);
                a5 += KX_BPW_STEP(5);
                a6 += KX_BPW_STEP(6);
                a7 += KX_BPW_STEP(7);
            }
            if (left >= 16) {
                a8 += KX_BPW_STEP(8);
                a9 += KX_BPW_STEP(9);
                a10 += KX_BPW_STEP(10);
                a11 += KX_BPW_STEP(11);
                a12 += KX_BPW_STEP(12);
                a13 += KX_BPW_STEP(13);
                a14 += KX_BPW_STEP(14);
                a15 += KX_BPW_STEP(15);
            } else {
                for (int i = left >= 8 ? 8 : 0; i < left; ++i) acc += KX_BPW_STEP(i);
            }
#undef KX_BPW_STEP
        }
        /* The gather form's closing sums: its two float8 sums added, then halved twice. */
        const float16 b0 = a0 + a8, b1 = a1 + a9, b2 = a2 + a10, b3 = a3 + a11;
        const float16 b4 = a4 + a12, b5 = a5 + a13, b6 = a6 + a14, b7 = a7 + a15;
        const float16 c0 = b0 + b4, c1 = b1 + b5, c2 = b2 + b6, c3 = b3 + b7;
        acc += (c0 + c2) + (c1 + c3);
    }
    float sums[16];
    vstore16(acc, 0, sums);
    for (int l = 0; l < 16; ++l) {
        const int row = row0 + (l & 3), col = col0 + (l >> 2);
        if (row < in_n && col < in_n) obj_recon[row + in_n * col] = sums[l];
    }
}

__kernel void doReconWindow(__global float* obj_recon, __global const float* obj_pSigMat,
                            __global const float* obj_Sensor, int in_n, float in_dx, float in_m_to_px,
                            float in_initial_distance, int2 in_M_N) {
    kx_back_project_window(obj_recon, obj_pSigMat, obj_Sensor, in_n, in_dx, in_m_to_px, in_initial_distance, in_M_N,
                           2);
}

__kernel void doRecon3dWindow(__global float* obj_recon, __global const float* obj_pSigMat,
                              __global const float* obj_Sensor, int in_n, float in_dx, float in_m_to_px,
                              float in_initial_distance, int2 in_M_N) {
    kx_back_project_window(obj_recon, obj_pSigMat, obj_Sensor, in_n, in_dx, in_m_to_px, in_initial_distance, in_M_N,
                           3);
}
