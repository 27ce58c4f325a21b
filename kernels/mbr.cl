/* ------------------------------------------------------------------------------------------
 * Model-based reconstruction: the products of the model matrix A (M = LAS x LT signal samples by
 * N x N pixels) with eight vectors at once, "vector_hSpMV8T" (Y = A X + alpha Y) and
 * "vector_hSpMV8" (Y = A' X + alpha Y).
 *
 * The host holds only half of A in two block-compressed forms: CRS4, the rows of the first
 * LAS/2 projections, and CCS4, the columns of the first N/2 image columns.  Blocks are four
 * consecutive inner indices (one float4 of values and the index of the first).  The other half
 * follows from the mirror relation of the ring geometry: projection p and projection
 * LAS - 1 - p see the image mirrored across its middle column,
 *     A(p LT + t, b + N a) = A((LAS - 1 - p) LT + t, b + N (N - 1 - a)),
 * so one work item per stored outer vector produces two outputs: its own, and the mirrored one,
 * from the same blocks read once, gathering the input at the mirrored indices.
 *
 * Vectors are eight interleaved frames: element j of frame k at 8 j + k, one float8 per index,
 * so each gather brings all eight frames.  alpha holds the eight per-frame scales.  Work items
 * past the stored outer vectors (the global size is rounded up to whole groups) touch nothing.
 * Inner indices past the data (the padding of a block, or of M to a multiple of 4) have value
 * 0 and are skipped, so that the mirrored gather never leaves the vector.
 * ------------------------------------------------------------------------------------------ */

/* Y = A X + alpha Y, X of length N x N (image), Y of length LAS x LT (signals).  Item r is row
 * r = p LT + t of CRS4 (p < LAS / 2); it writes Y[r] and the mirrored row (LAS - 1 - p) LT + t. */
__kernel void vector_hSpMV8T(__global const float4* obj_CRS4_values, __global const uint* obj_CRS4_idx,
                             __global const uint2* obj_CRS4_ptr, __global const float8* obj_X_vec,
                             __global float8* obj_Y_vec, float8 alpha, int N, int LAS, int LT) {
    const int r = get_global_id(0);
    if (r >= (LAS / 2) * LT) return;
    const int pixels = N * N;
    const uint2 range = obj_CRS4_ptr[r];
    float8 direct = (float8)(0.0f), mirrored = (float8)(0.0f);
    for (uint blockIndex = range.x; blockIndex < range.y; ++blockIndex) {
        const float4 v = obj_CRS4_values[blockIndex];
        const int q0 = (int)obj_CRS4_idx[blockIndex];
        /* pixel q = b + N a; its mirror is b + N (N - 1 - a) = q + N (N - 1 - 2 a) */
        int a = q0 / N;
        int b = q0 - a * N;
        const float w[4] = {v.x, v.y, v.z, v.w};
        for (int j = 0; j < 4; ++j) {
            const int q = q0 + j;
            if (w[j] != 0.0f && q < pixels) {
                direct += w[j] * obj_X_vec[q];
                mirrored += w[j] * obj_X_vec[b + N * (N - 1 - a)];
            }
            if (++b == N) {
                b = 0;
                ++a;
            }
        }
    }
    const int p = r / LT;
    const int rm = r + (LAS - 1 - 2 * p) * LT;
    obj_Y_vec[r] = direct + alpha * obj_Y_vec[r];
    obj_Y_vec[rm] = mirrored + alpha * obj_Y_vec[rm];
}

/* Y = A' X + alpha Y, X of length M (signals), Y of length N x N (image).  Item q is column
 * q = b + N a of CCS4 (a < N / 2); it writes Y[q] and the mirrored pixel b + N (N - 1 - a). */
__kernel void vector_hSpMV8(__global const float4* obj_CCS4_values, __global const uint* obj_CCS4_idx,
                            __global const uint2* obj_CCS4_ptr, __global const float8* obj_X_vec,
                            __global float8* obj_Y_vec, float8 alpha, int N, int LAS, int LT) {
    const int q = get_global_id(0);
    if (q >= N * (N / 2)) return;
    const int samples = LAS * LT;
    const uint2 range = obj_CCS4_ptr[q];
    float8 direct = (float8)(0.0f), mirrored = (float8)(0.0f);
    for (uint blockIndex = range.x; blockIndex < range.y; ++blockIndex) {
        const float4 v = obj_CCS4_values[blockIndex];
        const int r0 = (int)obj_CCS4_idx[blockIndex];
        /* signal sample r = p LT + t; its mirror is (LAS - 1 - p) LT + t */
        int p = r0 / LT;
        int t = r0 - p * LT;
        const float w[4] = {v.x, v.y, v.z, v.w};
        for (int j = 0; j < 4; ++j) {
            const int r = r0 + j;
            if (w[j] != 0.0f && r < samples) {
                direct += w[j] * obj_X_vec[r];
                mirrored += w[j] * obj_X_vec[t + (LAS - 1 - p) * LT];
            }
            if (++t == LT) {
                t = 0;
                ++p;
            }
        }
    }
    const int a = q / N;
    const int qm = q + N * (N - 1 - 2 * a);
    obj_Y_vec[q] = direct + alpha * obj_Y_vec[q];
    obj_Y_vec[qm] = mirrored + alpha * obj_Y_vec[qm];
}
