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

inline float kx_lagged_impulse(__global const float* buffer, int j) {
    const int negativeStart = KX_SPECTRUM_BINS - (KX_IMPULSE_LENGTH - KX_IMPULSE_ORIGIN);
    if (j < KX_IMPULSE_ORIGIN) return buffer[j];
    if (j >= negativeStart) return buffer[j - negativeStart + KX_IMPULSE_ORIGIN];
    return 0.0f;
}

__kernel void SensorResponse(__global float* obj_pSigMat) {
    __local float2 z[2048];
    const int lid = get_local_id(0);
    for (int m = lid; m < 2048; m += KX_RESPONSE_GROUP_SIZE)
        z[m] = (float2)(kx_lagged_impulse(obj_pSigMat, 2 * m), kx_lagged_impulse(obj_pSigMat, 2 * m + 1));
    barrier(CLK_LOCAL_MEM_FENCE);
    kx_fft2048(z, lid, lid < 128);
    for (int k = lid; k <= 1024; k += KX_RESPONSE_GROUP_SIZE) {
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
