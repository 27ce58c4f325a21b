/* ------------------------------------------------------------------------------------------
 * Two-dimensional wavelet decomposition, one level: "waveletX_dec2D_ROWS", "waveletX_dec2D_COLS".
 *
 * Images are column-major: sample (i, j) of a Height x Width image at i + j * Height.  A line of
 * n samples gives floor((n + taps - 1) / 2) outputs per filter, output o = sum over k of
 * f[k] * x[2o + 1 - k]: the line convolved with the filter, every second sample kept from the
 * second on.  Outside the line the samples are mirrored about its ends, half a sample out
 * (x[-1] = x[0], x[n] = x[n - 1]), repeating with period 2n for filters longer than the line.
 * obj_Wavelet holds (low-pass, high-pass) pairs, so each pass yields both halves at once, and it
 * sits in constant memory: every work item reads the same tap at the same time.
 *
 * Rows pass: one work item per image row, filtering along the second dimension; obj_Target holds
 * the result row by row, Height rows of 2w' values (the w' low-pass ones, then the w' high-pass
 * ones).  Columns pass: one work item per column of obj_Target, filtering along the first
 * dimension into the level output record of four h' x w' blocks: 0 low/low (approximation),
 * 1 row-low column-high (horizontal detail), 2 row-high column-low (vertical), 3 high/high
 * (diagonal).  In both passes neighbouring work items read neighbouring samples, so the reads,
 * taps times as many as the writes, coalesce on devices that join them.
 *
 * The index helpers do not depend on the sample type, so that the eight-lane variant, whose
 * samples are float8, shares them and differs only in its line helpers.
 * ------------------------------------------------------------------------------------------ */

/* Outputs per filter of a line of n samples. */
inline int kx_dwt_outputs(int n, int taps) { return (n + taps - 1) / 2; }

/* Position in the line of extended sample m: reflected about the nearer end until it falls
 * inside, which takes one step unless the filter is longer than the line (and no division). */
inline int kx_dwt_mirror(int m, int n) {
    while (m < 0 || m >= n) m = m < 0 ? -1 - m : 2 * n - 1 - m;
    return m;
}

/* Outputs [x, y) whose taps all fall inside the line: 2o + 1 - (taps - 1) >= 0 and 2o + 1 <= n - 1.
 * They run without mirroring. */
inline int2 kx_dwt_interior(int n, int taps, int outputs) {
    const int first = min((taps - 1) / 2, outputs);
    const int last = max(first, min(n / 2, outputs));
    return (int2)(first, last);
}

/* Both filters at output o of a line at x with sample spacing `stride`. */
inline float2 kx_dwt_pair_inside(__global const float* x, int stride, int o, __constant float2* filter, int taps) {
    __global const float* sample = x + (2 * o + 1) * stride;
    float2 sum = (float2)(0.0f, 0.0f);
    for (int k = 0; k < taps; ++k) sum += filter[k] * sample[-k * stride];
    return sum;
}

inline float2 kx_dwt_pair_mirrored(__global const float* x, int stride, int n, int o, __constant float2* filter,
                                   int taps) {
    float2 sum = (float2)(0.0f, 0.0f);
    for (int k = 0; k < taps; ++k) sum += filter[k] * x[kx_dwt_mirror(2 * o + 1 - k, n) * stride];
    return sum;
}

/* One line through both filters: low-pass outputs to `low`, high-pass to `high`, `outStride` apart. */
inline void kx_dwt_line(__global const float* x, int stride, int n, __constant float2* filter, int taps,
                        __global float* low, __global float* high, int outStride) {
    const int outputs = kx_dwt_outputs(n, taps);
    const int2 interior = kx_dwt_interior(n, taps, outputs);
    for (int o = 0; o < interior.x; ++o) {
        const float2 v = kx_dwt_pair_mirrored(x, stride, n, o, filter, taps);
        low[o * outStride] = v.x;
        high[o * outStride] = v.y;
    }
    for (int o = interior.x; o < interior.y; ++o) {
        const float2 v = kx_dwt_pair_inside(x, stride, o, filter, taps);
        low[o * outStride] = v.x;
        high[o * outStride] = v.y;
    }
    for (int o = interior.y; o < outputs; ++o) {
        const float2 v = kx_dwt_pair_mirrored(x, stride, n, o, filter, taps);
        low[o * outStride] = v.x;
        high[o * outStride] = v.y;
    }
}

__kernel void waveletX_dec2D_ROWS(__global const float* obj_Source, int Height, int Width,
                                  __constant float2* obj_Wavelet, __global float* obj_Target, int WaveletSize) {
    const int row = get_global_id(0);
    if (row >= Height) return;
    const int bandColumns = kx_dwt_outputs(Width, WaveletSize);
    __global float* low = obj_Target + row * 2 * bandColumns;
    kx_dwt_line(obj_Source + row, Height, Width, obj_Wavelet, WaveletSize, low, low + bandColumns, 1);
}

__kernel void waveletX_dec2D_COLS(__global const float* obj_Target, int Height, int Width,
                                  __constant float2* obj_Wavelet, __global float* obj_Out, int WaveletSize) {
    const int column = get_global_id(0);
    const int bandColumns = kx_dwt_outputs(Width, WaveletSize);
    if (column >= 2 * bandColumns) return;
    const int bandRows = kx_dwt_outputs(Height, WaveletSize);
    const int band = bandRows * bandColumns;
    /* Low-pass columns of the rows pass feed blocks 0 and 1, high-pass ones blocks 2 and 3. */
    const int rowHigh = column >= bandColumns;
    __global float* low = obj_Out + (2 * rowHigh) * band + (column - rowHigh * bandColumns) * bandRows;
    kx_dwt_line(obj_Target + column, 2 * bandColumns, Height, obj_Wavelet, WaveletSize, low, low + band, 1);
}

/* ------------------------------------------------------------------------------------------
 * The same level in eight lanes: "waveletX_dec2D8_ROWS", "waveletX_dec2D8_COLS".
 *
 * Eight slices of one size are interleaved, pixel p of lane s at 8p + s, so every sample is a
 * float8 and every work item filters its line in all eight slices at once with the same taps.
 * Lines, work items, the layout of obj_Target and of the level output are those of the
 * single-lane level, counted in float8 samples.
 * ------------------------------------------------------------------------------------------ */

/* Output o through both filters, with the samples mirrored at the ends of the line. */
inline void kx_dwt8_one_mirrored(__global const float8* x, int stride, int n, int o, __constant float2* filter,
                                 int taps, __global float8* low, __global float8* high) {
    float8 l = (float8)(0.0f), h = (float8)(0.0f);
    for (int k = 0; k < taps; ++k) {
        const float8 s = x[kx_dwt_mirror(2 * o + 1 - k, n) * stride];
        l += filter[k].x * s;
        h += filter[k].y * s;
    }
    low[o] = l;
    high[o] = h;
}

/* Outputs o and o + 1 inside the line from the samples 2o + 3 - j, j = 0 ... taps + 1, each read
 * once: output o + 1 takes sample j with tap j, output o takes it with tap j - 2.  The passes wait
 * on their reads, and this makes taps + 2 of them where two single outputs make 2 taps. */
inline void kx_dwt8_two_inside(__global const float8* x, int stride, int o, __constant float2* filter, int taps,
                               __global float8* low, __global float8* high) {
    __global const float8* sample = x + (2 * o + 3) * stride;
    float8 s = sample[0];
    float8 l1 = filter[0].x * s, h1 = filter[0].y * s;
    float8 l0 = (float8)(0.0f), h0 = (float8)(0.0f);
    if (taps > 1) {
        s = sample[-stride];
        l1 += filter[1].x * s;
        h1 += filter[1].y * s;
    }
    for (int j = 2; j < taps; ++j) {
        s = sample[-j * stride];
        l1 += filter[j].x * s;
        h1 += filter[j].y * s;
        l0 += filter[j - 2].x * s;
        h0 += filter[j - 2].y * s;
    }
    for (int j = max(taps, 2); j < taps + 2; ++j) {
        s = sample[-j * stride];
        l0 += filter[j - 2].x * s;
        h0 += filter[j - 2].y * s;
    }
    low[o] = l0;
    high[o] = h0;
    low[o + 1] = l1;
    high[o + 1] = h1;
}

inline void kx_dwt8_line(__global const float8* x, int stride, int n, __constant float2* filter, int taps,
                         __global float8* low, __global float8* high) {
    const int outputs = kx_dwt_outputs(n, taps);
    const int2 interior = kx_dwt_interior(n, taps, outputs);
    int o = 0;
    for (; o < interior.x; ++o) kx_dwt8_one_mirrored(x, stride, n, o, filter, taps, low, high);
    for (; o + 1 < interior.y; o += 2) kx_dwt8_two_inside(x, stride, o, filter, taps, low, high);
    /* An odd output left over inside the line is within the reach of the mirrored form too. */
    for (; o < outputs; ++o) kx_dwt8_one_mirrored(x, stride, n, o, filter, taps, low, high);
}

__kernel void waveletX_dec2D8_ROWS(__global const float8* obj_Source, int Height, int Width,
                                   __constant float2* obj_Wavelet, __global float8* obj_Target, int WaveletSize) {
    const int row = get_global_id(0);
    if (row >= Height) return;
    const int bandColumns = kx_dwt_outputs(Width, WaveletSize);
    __global float8* low = obj_Target + row * 2 * bandColumns;
    kx_dwt8_line(obj_Source + row, Height, Width, obj_Wavelet, WaveletSize, low, low + bandColumns);
}

__kernel void waveletX_dec2D8_COLS(__global const float8* obj_Target, int Height, int Width,
                                   __constant float2* obj_Wavelet, __global float8* obj_Out, int WaveletSize) {
    const int column = get_global_id(0);
    const int bandColumns = kx_dwt_outputs(Width, WaveletSize);
    if (column >= 2 * bandColumns) return;
    const int bandRows = kx_dwt_outputs(Height, WaveletSize);
    const int band = bandRows * bandColumns;
    const int rowHigh = column >= bandColumns;
    __global float8* low = obj_Out + (2 * rowHigh) * band + (column - rowHigh * bandColumns) * bandRows;
    kx_dwt8_line(obj_Target + column, 2 * bandColumns, Height, obj_Wavelet, WaveletSize, low, low + band);
}
