/* ------------------------------------------------------------------------------------------
 * Wavelet-model reconstruction: the sparse products of a model part and the sum of the parts,
 * "CRS_SpMV8", "CRS_SpMV" and "Accumulate8".
 *
 * A part's matrices come row-compressed: for row r the pair ptr[r] = (first stored value, one
 * past the last), the stored values and their column indices.  The eight-lane vectors hold
 * eight slices interleaved, element j of slice s at 8j + s, one float8 per element, so one
 * gather brings the element of every slice.  One work item per output row; items at or past
 * `bound` (the global size is rounded up to whole groups) touch nothing.  The output of a
 * product is slab `index` of its output array, `bound` rows long: the parts' images are kept
 * apart and summed in part order by "Accumulate8".  Slab offsets are formed in size_t: parts
 * times pixels may pass the int range even where one slab does not.
 * ------------------------------------------------------------------------------------------ */

__kernel void CRS_SpMV8(__global const float* values, __global const int* columns, __global const int2* ptr,
                        __global const float8* x, __global float8* y, int bound, int index) {
    const int row = get_global_id(0);
    if (row >= bound) return;
    const int2 range = ptr[row];
    float8 sum = (float8)(0.0f);
    for (int k = range.x; k < range.y; ++k) sum += values[k] * x[columns[k]];
    y[(size_t)index * bound + row] = sum;
}

/* The same product of one vector. */
__kernel void CRS_SpMV(__global const float* values, __global const int* columns, __global const int2* ptr,
                       __global const float* x, __global float* y, int bound, int index) {
    const int row = get_global_id(0);
    if (row >= bound) return;
    const int2 range = ptr[row];
    float sum = 0.0f;
    for (int k = range.x; k < range.y; ++k) sum += values[k] * x[columns[k]];
    y[(size_t)index * bound + row] = sum;
}

/* obj_O_vec[r] = sum over the partCount slabs of obj_Y_vec of element r, for r below rows. */
__kernel void Accumulate8(__global const float8* obj_Y_vec, __global float8* obj_O_vec, int rows, int partCount) {
    const int row = get_global_id(0);
    if (row >= rows) return;
    float8 sum = (float8)(0.0f);
    for (int part = 0; part < partCount; ++part) sum += obj_Y_vec[(size_t)part * rows + row];
    obj_O_vec[row] = sum;
}
