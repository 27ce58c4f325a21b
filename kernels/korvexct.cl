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

/* ------------------------------------------------------------------------------------------
 * Spectra of real signals of 4096 samples, through complex FFTs of 2048 points in local memory.
 *
 * A real signal x of 4096 samples is packed as z[m] = x[2m] + i x[2m+1]; from Z = FFT2048(z),
 *   X[k] = (Z[k] + conj(Z[2048-k])) / 2 - i e^(-2 pi i k/4096) (Z[k] - conj(Z[2048-k])) / 2.
 * Back again, a Hermitian spectrum Y gives w = IFFT2048(W) with
 *   W[k] = (Y[k] + conj(Y[2048-k])) / 2 + i e^(2 pi i k/4096) (Y[k] - conj(Y[2048-k])) / 2
 * and y[2m] = Re w[m], y[2m+1] = Im w[m].  Both steps only pair bin k with bin 2048 - k.
 *
 * The FFT is a Stockham radix-4 transform (five radix-4 steps, then one radix-2 step) done in
 * place: each work item reads its butterflies' inputs into registers, the group meets at a
 * barrier, then writes the outputs.  Twiddles come from cospi/sinpi of exact fractions of the
 * 4096-point circle, accurate to a few float ulps.  `items` is a compile-time constant at every
 * call (128 or 256), so the butterfly loops unroll into registers.  All items of a group make
 * the same calls, so the barriers match; an inactive item only takes part in the barriers.
 * ------------------------------------------------------------------------------------------ */

inline float2 kx_cmul(float2 a, float2 b) { return (float2)(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x); }
inline float2 kx_conj(float2 a) { return (float2)(a.x, -a.y); }
inline float2 kx_times_i(float2 a) { return (float2)(-a.y, a.x); }

/* e^(-2 pi i t / 4096) */
inline float2 kx_twiddle4096(int t) {
    const float f = (float)(t & 4095) / 2048.0f;
    return (float2)(cospi(f), -sinpi(f));
}

/* Forward FFT of data[0 .. 2047] by `items` work items, this one numbered `lid`. */
inline void kx_fft2048(__local float2* data, const int lid, const int items, const bool active) {
    /* unrolled, so that the sub-transform length is a constant at each step */
#pragma unroll
    for (int step = 0; step < 5; ++step) {
        const int span = 1 << (2 * step); /* length of the sub-transforms done so far */
        float2 v[4][4];
        int dest[4];
        if (active) {
            for (int b = 0; b < 512 / items; ++b) {
                const int j = lid + b * items;
                const int k = j & (span - 1);
                const int t = k * (1024 / span);
                const float2 a0 = data[j];
                /* one twiddle from the circle, its square and cube by products (a few ulps) */
                const float2 w1 = kx_twiddle4096(t);
                const float2 w2 = kx_cmul(w1, w1);
                const float2 a1 = kx_cmul(data[j + 512], w1);
                const float2 a2 = kx_cmul(data[j + 1024], w2);
                const float2 a3 = kx_cmul(data[j + 1536], kx_cmul(w1, w2));
                const float2 s02 = a0 + a2, d02 = a0 - a2, s13 = a1 + a3;
                const float2 d13 = kx_times_i(a1 - a3);
                v[b][0] = s02 + s13;
                v[b][1] = d02 - d13;
                v[b][2] = s02 - s13;
                v[b][3] = d02 + d13;
                dest[b] = (j - k) * 4 + k;
            }
        }
        barrier(CLK_LOCAL_MEM_FENCE);
        if (active) {
            for (int b = 0; b < 512 / items; ++b)
                for (int r = 0; r < 4; ++r) data[dest[b] + r * span] = v[b][r];
        }
        barrier(CLK_LOCAL_MEM_FENCE);
    }
    /* radix-2 step over the two halves: each butterfly writes where it read */
    if (active) {
        for (int j = lid; j < 1024; j += items) {
            const float2 a0 = data[j];
            const float2 a1 = kx_cmul(data[j + 1024], kx_twiddle4096(2 * j));
            data[j] = a0 + a1;
            data[j + 1024] = a0 - a1;
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
}

/* Bin k (0 .. 2048) of the real signal's spectrum from Z[k mod 2048] and Z[(2048 - k) mod 2048]. */
inline float2 kx_real_bin(float2 zk, float2 zm, int k) {
    const float2 a = 0.5f * (zk + kx_conj(zm));
    const float2 b = 0.5f * (zk - kx_conj(zm));
    return a - kx_times_i(kx_cmul(kx_twiddle4096(k), b));
}

/* W[k] (0 .. 2047) of the packed inverse from Y[k] and Y[2048 - k]. */
inline float2 kx_packed_bin(float2 yk, float2 ym, int k) {
    const float2 a = 0.5f * (yk + kx_conj(ym));
    const float2 b = 0.5f * (yk - kx_conj(ym));
    return a + kx_times_i(kx_cmul(kx_conj(kx_twiddle4096(k)), b));
}

/* ------------------------------------------------------------------------------------------
 * "deconv": deconvolution of 2048-sample columns with the 4096-bin response sensorH.
 *
 * Each column, zero-extended to 4096 samples, is transformed, multiplied bin by bin by
 * sensorH (4096 real parts, then 4096 imaginary parts), transformed back; the real part of the
 * first 2048 samples times PowerCorrection replaces the column.  The real part of the inverse
 * of X H equals the inverse of X Hh with the Hermitian part Hh[k] = (H[k] + conj(H[-k])) / 2,
 * so both transforms are real ones.  A group of 256 items holds two channels, 128 items each.
 * The channel count comes as in_channels, so that the items of a missing second channel
 * (an odd count) touch nothing: the global size is rounded up to whole groups.
 * ------------------------------------------------------------------------------------------ */

__kernel void deconv(__global float* obj_pSigMat, __global const float* obj_SensorH, float PowerCorrection,
                     int in_channels) {
    __local float2 columns[2][2048];
    const int lid = get_local_id(0);
    const int slot = lid / 128;
    const int item = lid - slot * 128;
    const int channel = get_group_id(0) * 2 + slot;
    const bool active = channel < in_channels;
    __local float2* z = columns[slot];
    __global float* column = obj_pSigMat + (size_t)channel * 2048;

    /* samples 2048 .. 4095 are the zero extension */
    if (active) {
        for (int m = item; m < 2048; m += 128) z[m] = m < 1024 ? vload2(m, column) : (float2)(0.0f, 0.0f);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    kx_fft2048(z, item, 128, active);

    /* spectrum times the Hermitian part of sensorH, packed for the inverse (conjugated, so that
     * the forward transform computes it) */
    if (active) {
        for (int k = item; k <= 1024; k += 128) {
            const int hi = 2048 - k;
            const float2 zk = z[k], zh = z[hi & 2047];
            float2 yk = kx_real_bin(zk, zh, k);
            float2 yh = kx_real_bin(zh, zk, hi);
            const float2 hk = (float2)(obj_SensorH[k], obj_SensorH[4096 + k]);
            const float2 hkm = (float2)(obj_SensorH[(4096 - k) & 4095], obj_SensorH[4096 + ((4096 - k) & 4095)]);
            const float2 hh = (float2)(obj_SensorH[hi], obj_SensorH[4096 + hi]);
            const float2 hhm = (float2)(obj_SensorH[4096 - hi], obj_SensorH[4096 + 4096 - hi]);
            yk = kx_cmul(yk, 0.5f * (hk + kx_conj(hkm)));
            yh = kx_cmul(yh, 0.5f * (hh + kx_conj(hhm)));
            z[k] = kx_conj(kx_packed_bin(yk, yh, k));
            if (hi < 2048 && hi != k) z[hi] = kx_conj(kx_packed_bin(yh, yk, hi));
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    kx_fft2048(z, item, 128, active);

    /* w = conj(FFT(conj W)) / 2048; the first 2048 samples are w[0 .. 1023] */
    if (active) {
        const float scale = PowerCorrection / 2048.0f;
        for (int m = item; m < 1024; m += 128) {
            const float2 w = z[m];
            vstore2((float2)(w.x * scale, -w.y * scale), m, column);
        }
    }
}

/* ------------------------------------------------------------------------------------------
 * "SensorResponse": the response H_k, k = 0 .. 4095, of the sensor's impulse response.
 *
 * The host hands the 2030-sample impulse response rotated so that its sample 1015, lag 0,
 * comes first: entries 0 .. 1014 are lags 0 .. 1014 and entries 1015 .. 2029 are the lags
 * -1015 .. -1 that preceded the origin; the rest of the buffer is zero.  On the 4096-point
 * circle the negative lags belong at 4096 - 1015 ... 4095, and that is where they are placed
 * here: taking them as lags +1015 ... +2029 would give the response of another filter.  The
 * buffer is then replaced by the 4096 real parts followed by the 4096 imaginary parts of the
 * transform.  One group of 256 items; the upper half of the spectrum is the conjugate mirror of
 * the lower one, the impulse being real.
 * ------------------------------------------------------------------------------------------ */

#define KX_IMPULSE_LENGTH 2030
#define KX_IMPULSE_ORIGIN 1015

inline float kx_lagged_impulse(__global const float* buffer, int j) {
    const int negativeStart = 4096 - (KX_IMPULSE_LENGTH - KX_IMPULSE_ORIGIN);
    if (j < KX_IMPULSE_ORIGIN) return buffer[j];
    if (j >= negativeStart) return buffer[j - negativeStart + KX_IMPULSE_ORIGIN];
    return 0.0f;
}

__kernel void SensorResponse(__global float* obj_pSigMat) {
    __local float2 z[2048];
    const int lid = get_local_id(0);
    for (int m = lid; m < 2048; m += 256)
        z[m] = (float2)(kx_lagged_impulse(obj_pSigMat, 2 * m), kx_lagged_impulse(obj_pSigMat, 2 * m + 1));
    barrier(CLK_LOCAL_MEM_FENCE);
    kx_fft2048(z, lid, 256, true);
    for (int k = lid; k <= 1024; k += 256) {
        const int hi = 2048 - k;
        const float2 zk = z[k], zh = z[hi & 2047];
        const float2 xk = kx_real_bin(zk, zh, k);
        const float2 xh = kx_real_bin(zh, zk, hi);
        obj_pSigMat[k] = xk.x;
        obj_pSigMat[4096 + k] = xk.y;
        obj_pSigMat[hi] = xh.x;
        obj_pSigMat[4096 + hi] = xh.y;
        if (k > 0) {
            obj_pSigMat[4096 - k] = xk.x;
            obj_pSigMat[8192 - k] = -xk.y;
        }
        if (hi < 2048 && hi != k) {
            obj_pSigMat[4096 - hi] = xh.x;
            obj_pSigMat[8192 - hi] = -xh.y;
        }
    }
}
