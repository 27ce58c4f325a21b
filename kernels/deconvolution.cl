/* ------------------------------------------------------------------------------------------
 * "deconv": deconvolution of 2048-sample columns with the 4096-bin response sensorH.
 *
 * Each column, zero-extended to 4096 samples, is transformed, multiplied bin by bin by
 * sensorH (4096 real parts, then 4096 imaginary parts), transformed back; the real part of the
 * first 2048 samples times PowerCorrection replaces the column.  The real part of the inverse
 * of X H equals the inverse of X Hh with the Hermitian part Hh[k] = (H[k] + conj(H[-k])) / 2,
 * so both transforms are real ones, each a complex 2048-point FFT of the samples packed in
 * pairs (fft.cl).  A group of 256 items holds two channels, 128 items each; 16 of them do a
 * channel's work in eight-lane vectors (fft.cl), the others meet the barriers.
 * The channel count comes as in_channels, so that the items of a missing second channel
 * (an odd count) store nothing: the global size is rounded up to whole groups.  They compute
 * on the last channel's column meanwhile, so that every item runs the same code.
 * ------------------------------------------------------------------------------------------ */

__kernel void deconv(__global float* obj_pSigMat, __global const float* obj_SensorH, float PowerCorrection,
                     int in_channels) {
    __local float parts[KX_DECONV_GROUP_SIZE / KX_DECONV_ITEMS_PER_CHANNEL][2][KX_COLUMN_SAMPLES];
    const int lid = get_local_id(0);
    const int slot = lid / KX_DECONV_ITEMS_PER_CHANNEL;
    const int u = lid - slot * KX_DECONV_ITEMS_PER_CHANNEL;
    const int channel = get_group_id(0) * (KX_DECONV_GROUP_SIZE / KX_DECONV_ITEMS_PER_CHANNEL) + slot;
    const bool worker = u < 16;
    __local float* zr = parts[slot][0];
    __local float* zi = parts[slot][1];
    __global float* column = obj_pSigMat + (size_t)min(channel, in_channels - 1) * KX_COLUMN_SAMPLES;
    __global const float* hRe = obj_SensorH;
    __global const float* hIm = obj_SensorH + KX_SPECTRUM_BINS;
    float8 AR[8], AI[8], BR[8], BI[8];

    /* forward transform of z[m] = x[2m] + i x[2m+1]; z[m] = 0 from m = 1024 on (the zero
     * extension), so pass A reads its upper eight points as zeros */
    if (worker) {
        float8 R[16], I[16];
        for (int n1 = 0; n1 < 8; ++n1) {
            const float16 pairs = vload16(0, column + 2 * (128 * n1 + 8 * u));
            R[n1] = pairs.even;
            I[n1] = pairs.odd;
        }
        for (int n1 = 8; n1 < 16; ++n1) {
            R[n1] = (float8)(0.0f);
            I[n1] = (float8)(0.0f);
        }
        kx_fft2048x8_a(zr, zi, u, R, I);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (worker) kx_fft2048x8_b(zr, zi, u);
    barrier(CLK_LOCAL_MEM_FENCE);
    if (worker) kx_fft2048x8_c(zr, zi, u, AR, AI, BR, BI);
    barrier(CLK_LOCAL_MEM_FENCE);
    if (worker) {
        for (int j2 = 0; j2 < 8; ++j2) {
            vstore8(AR[j2], 0, zr + 16 * u + 256 * j2);
            vstore8(AI[j2], 0, zi + 16 * u + 256 * j2);
            vstore8(BR[j2], 0, zr + 8 + 16 * u + 256 * j2);
            vstore8(BI[j2], 0, zi + 8 + 16 * u + 256 * j2);
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    /* Spectrum times Hh, packed for the inverse and conjugated (so that the forward transform
     * computes it), bins k = 8b .. 8b+7 with their partners 2048 - k in reversed lanes.  With
     * W = e^(-2 pi i k / 4096) = (c, -s) and Z[-k] = Z[2048 - k]:
     *   X[k] = a - i W b,          a = (Z[k] + conj Z[-k]) / 2, b = (Z[k] - conj Z[-k]) / 2;
     *   Y = X Hh;  W'[k] = p + i conj(W) q,  p = (Y[k] + conj Y[-k]) / 2, q = (Y[k] - conj Y[-k]) / 2;
     * and at 2048 - k, where a and b turn into conj a and -conj b and W into (-c, -s).  Bin 0
     * pairs with itself (its partner 2048 wraps to 0), and so does bin 1024, done apart. */
    if (worker) {
        for (int w = 0; w < 8; ++w) {
            const int k0 = 8 * (u + 16 * w);
            const float8 zkr = vload8(0, zr + k0), zki = vload8(0, zi + k0);
            float8 zhr, zhi, hmr, hmi;
            if (k0 > 0) {
                zhr = kx_reversed8(vload8(0, zr + 2041 - k0));
                zhi = kx_reversed8(vload8(0, zi + 2041 - k0));
                hmr = kx_reversed8(vload8(0, hRe + 4089 - k0));
                hmi = kx_reversed8(vload8(0, hIm + 4089 - k0));
            } else {
                const float8 r = vload8(0, zr + 2040), i = vload8(0, zi + 2040);
                const float8 hr = vload8(0, hRe + 4088), hi = vload8(0, hIm + 4088);
                zhr = (float8)(zr[0], r.s765, r.s4321);
                zhi = (float8)(zi[0], i.s765, i.s4321);
                hmr = (float8)(hRe[0], hr.s765, hr.s4321);
                hmi = (float8)(hIm[0], hi.s765, hi.s4321);
            }
            const float8 c = vload8(0, kx_cos4096 + k0), s = kx_reversed8(vload8(0, kx_cos4096 + 1017 - k0));
            const float8 ar = 0.5f * (zkr + zhr), ai = 0.5f * (zki - zhi);
            const float8 br = 0.5f * (zkr - zhr), bi = 0.5f * (zki + zhi);
            const float8 wbr = c * br + s * bi, wbi = c * bi - s * br;
            float8 ykr = ar + wbi, yki = ai - wbr;
            const float8 whr = c * br + s * bi, whi = -c * bi + s * br; /* (-c, -s) (-conj b) */
            float8 yhr = ar + whi, yhi = -ai - whr;
            const float8 hkr = 0.5f * (vload8(0, hRe + k0) + hmr), hki = 0.5f * (vload8(0, hIm + k0) - hmi);
            const float8 hhr = 0.5f * (kx_reversed8(vload8(0, hRe + 2041 - k0)) + vload8(0, hRe + 2048 + k0));
            const float8 hhi = 0.5f * (kx_reversed8(vload8(0, hIm + 2041 - k0)) - vload8(0, hIm + 2048 + k0));
            {
                const float8 re = ykr * hkr - yki * hki;
                yki = ykr * hki + yki * hkr;
                ykr = re;
            }
            {
                const float8 re = yhr * hhr - yhi * hhi;
                yhi = yhr * hhi + yhi * hhr;
                yhr = re;
            }
            const float8 pr = 0.5f * (ykr + yhr), pi = 0.5f * (yki - yhi);
            const float8 qr = 0.5f * (ykr - yhr), qi = 0.5f * (yki + yhi);
            const float8 cqr = c * qr - s * qi, cqi = c * qi + s * qr;
            vstore8(pr - cqi, 0, zr + k0);
            vstore8(-(pi + cqr), 0, zi + k0);
            /* at 2048 - k: p turns into conj p, q into -conj q and conj W into (-c, s), so that
             * conj W q turns into (cqr, -cqi) */
            const float8 outr = pr + cqi, outi = pi - cqr;
            if (k0 > 0) {
                vstore8(kx_reversed8(outr), 0, zr + 2041 - k0);
                vstore8(kx_reversed8(outi), 0, zi + 2041 - k0);
            } else {
                /* lanes 1 .. 7 are bins 2047 .. 2041; lane 0's partner is bin 0 itself */
                zr[2047] = outr.s1; zr[2046] = outr.s2; zr[2045] = outr.s3; zr[2044] = outr.s4;
                zr[2043] = outr.s5; zr[2042] = outr.s6; zr[2041] = outr.s7;
                zi[2047] = outi.s1; zi[2046] = outi.s2; zi[2045] = outi.s3; zi[2044] = outi.s4;
                zi[2043] = outi.s5; zi[2042] = outi.s6; zi[2041] = outi.s7;
            }
        }
    } else if (u == 16) {
        /* bin 1024 (c = 0, s = 1): X = conj Z, and the packing leaves X Hh unchanged */
        const float xr = zr[1024], xi = -zi[1024];
        const float hr = 0.5f * (hRe[1024] + hRe[3072]), hi = 0.5f * (hIm[1024] - hIm[3072]);
        zr[1024] = xr * hr - xi * hi;
        zi[1024] = xr * hi + xi * hr;
    }
    barrier(CLK_LOCAL_MEM_FENCE);

    /* inverse: w = conj(FFT(conj W)) / 2048; the first 2048 samples are w[0 .. 1023], which
     * pass C holds in its bins j2 < 4 */
    if (worker) {
        float8 R[16], I[16];
        for (int n1 = 0; n1 < 16; ++n1) {
            R[n1] = vload8(0, zr + 128 * n1 + 8 * u);
            I[n1] = vload8(0, zi + 128 * n1 + 8 * u);
        }
        kx_fft2048x8_a(zr, zi, u, R, I);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (worker) kx_fft2048x8_b(zr, zi, u);
    barrier(CLK_LOCAL_MEM_FENCE);
    if (worker && channel < in_channels) {
        kx_fft2048x8_c(zr, zi, u, AR, AI, BR, BI);
        const float scale = PowerCorrection / 2048.0f;
        for (int j2 = 0; j2 < 4; ++j2) {
            const float8 ar = AR[j2] * scale, ai = -AI[j2] * scale;
            const float8 br = BR[j2] * scale, bi = -BI[j2] * scale;
            vstore16((float16)(ar.s0, ai.s0, ar.s1, ai.s1, ar.s2, ai.s2, ar.s3, ai.s3, ar.s4, ai.s4, ar.s5, ai.s5,
                               ar.s6, ai.s6, ar.s7, ai.s7),
                     0, column + 2 * (16 * u + 256 * j2));
            vstore16((float16)(br.s0, bi.s0, br.s1, bi.s1, br.s2, bi.s2, br.s3, bi.s3, br.s4, bi.s4, br.s5, bi.s5,
                               br.s6, bi.s6, br.s7, bi.s7),
                     0, column + 2 * (8 + 16 * u + 256 * j2));
        }
    }
}
