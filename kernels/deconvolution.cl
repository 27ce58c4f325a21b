/* ------------------------------------------------------------------------------------------
 * "deconv": deconvolution of 2048-sample columns with the 4096-bin response sensorH.
 *
 * Each column, zero-extended to 4096 samples, is transformed, multiplied bin by bin by
 * sensorH (4096 real parts, then 4096 imaginary parts), transformed back; the real part of the
 * first 2048 samples times PowerCorrection replaces the column.  The real part of the inverse
 * of X H equals the inverse of X Hh with the Hermitian part Hh[k] = (H[k] + conj(H[-k])) / 2,
 * so both transforms are real ones.  A group of 256 items holds two channels, 128 items each.
 * The transform is written for 2048-sample columns and 4096 bins (see fft.cl).
 * The channel count comes as in_channels, so that the items of a missing second channel
 * (an odd count) touch nothing: the global size is rounded up to whole groups.
 * ------------------------------------------------------------------------------------------ */

__kernel void deconv(__global float* obj_pSigMat, __global const float* obj_SensorH, float PowerCorrection,
                     int in_channels) {
    __local float2 columns[KX_DECONV_GROUP_SIZE / KX_DECONV_ITEMS_PER_CHANNEL][KX_COLUMN_SAMPLES];
    const int lid = get_local_id(0);
    const int slot = lid / KX_DECONV_ITEMS_PER_CHANNEL;
    const int item = lid - slot * KX_DECONV_ITEMS_PER_CHANNEL;
    const int channel = get_group_id(0) * (KX_DECONV_GROUP_SIZE / KX_DECONV_ITEMS_PER_CHANNEL) + slot;
    const bool active = channel < in_channels;
    __local float2* z = columns[slot];
    __global float* column = obj_pSigMat + (size_t)channel * KX_COLUMN_SAMPLES;

    __global const float* imaginary = obj_SensorH + KX_SPECTRUM_BINS;

    /* samples 2048 .. 4095 are the zero extension */
    if (active) {
        for (int m = item; m < 2048; m += 128) z[m] = m < 1024 ? vload2(m, column) : (float2)(0.0f, 0.0f);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    kx_fft2048(z, item, active);

    /* spectrum times the Hermitian part of sensorH, packed for the inverse (conjugated, so that
     * the forward transform computes it) */
    if (active) {
        for (int k = item; k <= 1024; k += 128) {
            const int hi = 2048 - k;
            const float2 zk = z[k], zh = z[hi & 2047];
            float2 yk = kx_real_bin(zk, zh, k);
            float2 yh = kx_real_bin(zh, zk, hi);
            const float2 hk = (float2)(obj_SensorH[k], imaginary[k]);
            const float2 hkm = (float2)(obj_SensorH[(4096 - k) & 4095], imaginary[(4096 - k) & 4095]);
            const float2 hh = (float2)(obj_SensorH[hi], imaginary[hi]);
            const float2 hhm = (float2)(obj_SensorH[4096 - hi], imaginary[4096 - hi]);
            yk = kx_cmul(yk, 0.5f * (hk + kx_conj(hkm)));
            yh = kx_cmul(yh, 0.5f * (hh + kx_conj(hhm)));
            z[k] = kx_conj(kx_packed_bin(yk, yh, k));
            if (hi < 2048 && hi != k) z[hi] = kx_conj(kx_packed_bin(yh, yk, hi));
        }
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    kx_fft2048(z, item, active);

    /* w = conj(FFT(conj W)) / 2048; the first 2048 samples are w[0 .. 1023] */
    if (active) {
        const float scale = PowerCorrection / 2048.0f;
        for (int m = item; m < 1024; m += 128) {
            const float2 w = z[m];
            vstore2((float2)(w.x * scale, -w.y * scale), m, column);
        }
    }
}

