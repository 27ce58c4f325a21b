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
 * The FFT of 2048 = 16 x 16 x 8 points is done by 128 work items in three passes with the data
 * in local memory: each item takes 16 (or twice 8) points into registers, transforms them
 * there with constant butterflies, applies the twiddles and writes them back, and the group
 * meets at a barrier between passes.  Every item runs the same straight-line code, so GPUs
 * keep their lanes in step and CPU drivers vectorise across items; there are four barriers per
 * transform.  The twiddles come from a table of cos(2 pi t / 4096), t = 0 ... 1024, computed once
 * in double precision and rounded to float.  All items of a group make the same calls, so the
 * barriers match; an inactive item only takes part in the barriers.
 * ------------------------------------------------------------------------------------------ */

/* twiddle table: generated by scripts/gen-twiddles.py, do not edit */
__constant float kx_cos4096[1025] = {
    1.000000000e+00f, 9.999988079e-01f, 9.999952912e-01f, 9.999893904e-01f, 9.999811649e-01f, 9.999706149e-01f,
    9.999576211e-01f, 9.999423623e-01f, 9.999247193e-01f, 9.999046922e-01f, 9.998823404e-01f, 9.998576641e-01f,
    9.998306036e-01f, 9.998011589e-01f, 9.997693896e-01f, 9.997352958e-01f, 9.996988177e-01f, 9.996600151e-01f,
    9.996188283e-01f, 9.995753169e-01f, 9.995294213e-01f, 9.994812012e-01f, 9.994305968e-01f, 9.993776679e-01f,
    9.993223548e-01f, 9.992647767e-01f, 9.992047548e-01f, 9.991424084e-01f, 9.990777373e-01f, 9.990106821e-01f,
    9.989413023e-01f, 9.988695383e-01f, 9.987954497e-01f, 9.987190366e-01f, 9.986402392e-01f, 9.985590577e-01f,
    9.984755516e-01f, 9.983897209e-01f, 9.983015656e-01f, 9.982110262e-01f, 9.981181026e-01f, 9.980228543e-01f,
    9.979252815e-01f, 9.978253245e-01f, 9.977230430e-01f, 9.976184368e-01f, 9.975114465e-01f, 9.974021316e-01f,
    9.972904325e-01f, 9.971764088e-01f, 9.970600605e-01f, 9.969413280e-01f, 9.968202710e-01f, 9.966968894e-01f,
    9.965711236e-01f, 9.964430332e-01f, 9.963126183e-01f, 9.961798191e-01f, 9.960446954e-01f, 9.959072471e-01f,
    9.957674146e-01f, 9.956252575e-01f, 9.954807758e-01f, 9.953339100e-01f, 9.951847196e-01f, 9.950332046e-01f,
    9.948793054e-01f, 9.947231412e-01f, 9.945645928e-01f, 9.944036603e-01f, 9.942404628e-01f, 9.940748811e-01f,
    9.939069748e-01f, 9.937367439e-01f, 9.935641289e-01f, 9.933891892e-01f, 9.932119250e-01f, 9.930323362e-01f,
    9.928504229e-01f, 9.926661253e-01f, 9.924795628e-01f, 9.922906160e-01f, 9.920992851e-01f, 9.919056892e-01f,
    9.917097688e-01f, 9.915114641e-01f, 9.913108349e-01f, 9.911079407e-01f, 9.909026623e-01f, 9.906949997e-01f,
    9.904850721e-01f, 9.902728200e-01f, 9.900581837e-01f, 9.898412824e-01f, 9.896219969e-01f, 9.894004464e-01f,
    9.891765118e-01f, 9.889502525e-01f, 9.887216687e-01f, 9.884908199e-01f, 9.882575870e-01f, 9.880220294e-01f,
    9.877841473e-01f, 9.875439405e-01f, 9.873014092e-01f, 9.870565534e-01f, 9.868093729e-01f, 9.865599275e-01f,
    9.863080978e-01f, 9.860539436e-01f, 9.857975245e-01f, 9.855387211e-01f, 9.852776527e-01f, 9.850142598e-01f,
    9.847484827e-01f, 9.844804406e-01f, 9.842100739e-01f, 9.839374423e-01f, 9.836624265e-01f, 9.833850861e-01f,
    9.831054807e-01f, 9.828235507e-01f, 9.825392962e-01f, 9.822527170e-01f, 9.819638729e-01f, 9.816727042e-01f,
    9.813792109e-01f, 9.810833931e-01f, 9.807852507e-01f, 9.804848433e-01f, 9.801821113e-01f, 9.798771143e-01f,
    9.795697927e-01f, 9.792601466e-01f, 9.789481759e-01f, 9.786339402e-01f, 9.783173800e-01f, 9.779984951e-01f,
    9.776773453e-01f, 9.773538709e-01f, 9.770281315e-01f, 9.767000675e-01f, 9.763697386e-01f, 9.760370851e-01f,
    9.757021070e-01f, 9.753648639e-01f, 9.750253558e-01f, 9.746835232e-01f, 9.743393660e-01f, 9.739929438e-01f,
    9.736442566e-01f, 9.732932448e-01f, 9.729399681e-01f, 9.725843668e-01f, 9.722265005e-01f, 9.718663096e-01f,
    9.715039134e-01f, 9.711391330e-01f, 9.707721472e-01f, 9.704028368e-01f, 9.700312614e-01f, 9.696573615e-01f,
    9.692812562e-01f, 9.689028263e-01f, 9.685220718e-01f, 9.681391120e-01f, 9.677538276e-01f, 9.673662782e-01f,
    9.669764638e-01f, 9.665843844e-01f, 9.661899805e-01f, 9.657933712e-01f, 9.653944373e-01f, 9.649932384e-01f,
    9.645897746e-01f, 9.641840458e-01f, 9.637760520e-01f, 9.633657932e-01f, 9.629532695e-01f, 9.625384808e-01f,
    9.621214271e-01f, 9.617020488e-01f, 9.612804651e-01f, 9.608566165e-01f, 9.604305029e-01f, 9.600021243e-01f,
    9.595715404e-01f, 9.591386318e-01f, 9.587034583e-01f, 9.582660794e-01f, 9.578264356e-01f, 9.573845267e-01f,
    9.569403529e-01f, 9.564939141e-01f, 9.560452700e-01f, 9.555943608e-01f, 9.551411867e-01f, 9.546857476e-01f,
    9.542281032e-01f, 9.537681937e-01f, 9.533060193e-01f, 9.528416395e-01f, 9.523749948e-01f, 9.519061446e-01f,
    9.514350295e-01f, 9.509616494e-01f, 9.504860640e-01f, 9.500082731e-01f, 9.495281577e-01f, 9.490458965e-01f,
    9.485613704e-01f, 9.480745792e-01f, 9.475855827e-01f, 9.470943809e-01f, 9.466009140e-01f, 9.461052418e-01f,
    9.456073046e-01f, 9.451072216e-01f, 9.446048141e-01f, 9.441002607e-01f, 9.435934424e-01f, 9.430844188e-01f,
    9.425731897e-01f, 9.420597553e-01f, 9.415440559e-01f, 9.410261512e-01f, 9.405060410e-01f, 9.399837255e-01f,
    9.394592047e-01f, 9.389324784e-01f, 9.384035468e-01f, 9.378723502e-01f, 9.373390079e-01f, 9.368034601e-01f,
    9.362656474e-01f, 9.357256889e-01f, 9.351835251e-01f, 9.346391559e-01f, 9.340925217e-01f, 9.335438013e-01f,
    9.329928160e-01f, 9.324396253e-01f, 9.318842888e-01f, 9.313266873e-01f, 9.307669401e-01f, 9.302050471e-01f,
    9.296408892e-01f, 9.290745854e-01f, 9.285060763e-01f, 9.279354215e-01f, 9.273625016e-01f, 9.267874956e-01f,
    9.262102246e-01f, 9.256308079e-01f, 9.250492454e-01f, 9.244654775e-01f, 9.238795042e-01f, 9.232914448e-01f,
    9.227011204e-01f, 9.221086502e-01f, 9.215140343e-01f, 9.209172130e-01f, 9.203183055e-01f, 9.197171330e-01f,
    9.191138744e-01f, 9.185084105e-01f, 9.179008007e-01f, 9.172909856e-01f, 9.166790843e-01f, 9.160649776e-01f,
    9.154487252e-01f, 9.148303270e-01f, 9.142097831e-01f, 9.135870337e-01f, 9.129621983e-01f, 9.123351574e-01f,
    9.117060304e-01f, 9.110747576e-01f, 9.104412794e-01f, 9.098057151e-01f, 9.091680050e-01f, 9.085280895e-01f,
    9.078860879e-01f, 9.072420001e-01f, 9.065957069e-01f, 9.059472680e-01f, 9.052967429e-01f, 9.046440721e-01f,
    9.039893150e-01f, 9.033323526e-01f, 9.026733041e-01f, 9.020121694e-01f, 9.013488293e-01f, 9.006834030e-01f,
    9.000158906e-01f, 8.993462324e-01f, 8.986744881e-01f, 8.980005980e-01f, 8.973245621e-01f, 8.966464996e-01f,
    8.959662318e-01f, 8.952839375e-01f, 8.945994973e-01f, 8.939129710e-01f, 8.932242990e-01f, 8.925335407e-01f,
    8.918406963e-01f, 8.911457658e-01f, 8.904487491e-01f, 8.897495866e-01f, 8.890483379e-01f, 8.883450627e-01f,
    8.876396418e-01f, 8.869321346e-01f, 8.862225413e-01f, 8.855108619e-01f, 8.847970963e-01f, 8.840812445e-01f,
    8.833633661e-01f, 8.826433420e-01f, 8.819212914e-01f, 8.811970949e-01f, 8.804708719e-01f, 8.797426224e-01f,
    8.790122271e-01f, 8.782798052e-01f, 8.775452971e-01f, 8.768087029e-01f, 8.760700822e-01f, 8.753293753e-01f,
    8.745866418e-01f, 8.738418221e-01f, 8.730949759e-01f, 8.723460436e-01f, 8.715950847e-01f, 8.708420396e-01f,
    8.700869679e-01f, 8.693298697e-01f, 8.685706854e-01f, 8.678094745e-01f, 8.670462370e-01f, 8.662809730e-01f,
    8.655136228e-01f, 8.647442460e-01f, 8.639728427e-01f, 8.631994128e-01f, 8.624239564e-01f, 8.616464734e-01f,
    8.608669639e-01f, 8.600853682e-01f, 8.593018055e-01f, 8.585162163e-01f, 8.577286005e-01f, 8.569389582e-01f,
    8.561473489e-01f, 8.553536534e-01f, 8.545579910e-01f, 8.537603021e-01f, 8.529605865e-01f, 8.521589041e-01f,
    8.513551950e-01f, 8.505494595e-01f, 8.497417569e-01f, 8.489320278e-01f, 8.481203318e-01f, 8.473066092e-01f,
    8.464909196e-01f, 8.456732631e-01f, 8.448535800e-01f, 8.440318704e-01f, 8.432082534e-01f, 8.423826098e-01f,
    8.415549994e-01f, 8.407253623e-01f, 8.398938179e-01f, 8.390602469e-01f, 8.382247090e-01f, 8.373872042e-01f,
    8.365477324e-01f, 8.357062936e-01f, 8.348628879e-01f, 8.340175152e-01f, 8.331701756e-01f, 8.323208690e-01f,
    8.314695954e-01f, 8.306164145e-01f, 8.297612071e-01f, 8.289040923e-01f, 8.280450702e-01f, 8.271840215e-01f,
    8.263210654e-01f, 8.254561424e-01f, 8.245893121e-01f, 8.237205148e-01f, 8.228498101e-01f, 8.219771385e-01f,
    8.211025000e-01f, 8.202259541e-01f, 8.193475008e-01f, 8.184671402e-01f, 8.175848126e-01f, 8.167005777e-01f,
    8.158144355e-01f, 8.149263263e-01f, 8.140363097e-01f, 8.131443858e-01f, 8.122506142e-01f, 8.113548756e-01f,
    8.104571700e-01f, 8.095576167e-01f, 8.086561561e-01f, 8.077528477e-01f, 8.068475723e-01f, 8.059403896e-01f,
    8.050313592e-01f, 8.041203618e-01f, 8.032075167e-01f, 8.022928238e-01f, 8.013761640e-01f, 8.004576564e-01f,
    7.995372415e-01f, 7.986149788e-01f, 7.976908684e-01f, 7.967647910e-01f, 7.958369255e-01f, 7.949071527e-01f,
    7.939754725e-01f, 7.930419445e-01f, 7.921065688e-01f, 7.911693454e-01f, 7.902302146e-01f, 7.892892361e-01f,
    7.883464098e-01f, 7.874017358e-01f, 7.864552140e-01f, 7.855068445e-01f, 7.845565677e-01f, 7.836045027e-01f,
    7.826505899e-01f, 7.816948295e-01f, 7.807372212e-01f, 7.797777653e-01f, 7.788165212e-01f, 7.778534293e-01f,
    7.768884897e-01f, 7.759217024e-01f, 7.749531269e-01f, 7.739827037e-01f, 7.730104327e-01f, 7.720363736e-01f,
    7.710605264e-01f, 7.700828314e-01f, 7.691033483e-01f, 7.681220174e-01f, 7.671388984e-01f, 7.661539912e-01f,
    7.651672363e-01f, 7.641787529e-01f, 7.631884217e-01f, 7.621963024e-01f, 7.612023950e-01f, 7.602066994e-01f,
    7.592092156e-01f, 7.582098842e-01f, 7.572088242e-01f, 7.562059760e-01f, 7.552013993e-01f, 7.541949749e-01f,
    7.531868219e-01f, 7.521768212e-01f, 7.511651516e-01f, 7.501516342e-01f, 7.491363883e-01f, 7.481193542e-01f,
    7.471005917e-01f, 7.460801005e-01f, 7.450577617e-01f, 7.440337539e-01f, 7.430079579e-01f, 7.419804335e-01f,
    7.409511209e-01f, 7.399200797e-01f, 7.388873100e-01f, 7.378528118e-01f, 7.368165851e-01f, 7.357785702e-01f,
    7.347388864e-01f, 7.336974144e-01f, 7.326542735e-01f, 7.316094041e-01f, 7.305627465e-01f, 7.295144200e-01f,
    7.284643650e-01f, 7.274126410e-01f, 7.263591290e-01f, 7.253039479e-01f, 7.242470980e-01f, 7.231884599e-01f,
    7.221282125e-01f, 7.210661769e-01f, 7.200025320e-01f, 7.189370990e-01f, 7.178700566e-01f, 7.168012857e-01f,
    7.157308459e-01f, 7.146586776e-01f, 7.135848403e-01f, 7.125093937e-01f, 7.114322186e-01f, 7.103533745e-01f,
    7.092728019e-01f, 7.081906199e-01f, 7.071067691e-01f, 7.060212493e-01f, 7.049340606e-01f, 7.038452625e-01f,
    7.027547359e-01f, 7.016626000e-01f, 7.005687952e-01f, 6.994733214e-01f, 6.983762383e-01f, 6.972774863e-01f,
    6.961771250e-01f, 6.950750947e-01f, 6.939714551e-01f, 6.928661466e-01f, 6.917592287e-01f, 6.906507015e-01f,
    6.895405650e-01f, 6.884287596e-01f, 6.873153448e-01f, 6.862003207e-01f, 6.850836873e-01f, 6.839653850e-01f,
    6.828455329e-01f, 6.817240715e-01f, 6.806010008e-01f, 6.794763207e-01f, 6.783500314e-01f, 6.772221923e-01f,
    6.760926843e-01f, 6.749616265e-01f, 6.738290191e-01f, 6.726947427e-01f, 6.715589762e-01f, 6.704215407e-01f,
    6.692826152e-01f, 6.681420207e-01f, 6.669999361e-01f, 6.658562422e-01f, 6.647109985e-01f, 6.635641456e-01f,
    6.624158025e-01f, 6.612658501e-01f, 6.601143479e-01f, 6.589612961e-01f, 6.578066945e-01f, 6.566505432e-01f,
    6.554928422e-01f, 6.543335915e-01f, 6.531728506e-01f, 6.520105600e-01f, 6.508466601e-01f, 6.496813297e-01f,
    6.485143900e-01f, 6.473459601e-01f, 6.461760402e-01f, 6.450045109e-01f, 6.438315511e-01f, 6.426570415e-01f,
    6.414810419e-01f, 6.403034925e-01f, 6.391244531e-01f, 6.379439235e-01f, 6.367618442e-01f, 6.355783343e-01f,
    6.343932748e-01f, 6.332067847e-01f, 6.320187449e-01f, 6.308292150e-01f, 6.296382546e-01f, 6.284457445e-01f,
    6.272518039e-01f, 6.260563731e-01f, 6.248595119e-01f, 6.236611009e-01f, 6.224612594e-01f, 6.212599874e-01f,
    6.200572252e-01f, 6.188529730e-01f, 6.176472902e-01f, 6.164401770e-01f, 6.152315736e-01f, 6.140215397e-01f,
    6.128100753e-01f, 6.115971804e-01f, 6.103827953e-01f, 6.091670394e-01f, 6.079497933e-01f, 6.067311168e-01f,
    6.055110693e-01f, 6.042895317e-01f, 6.030666232e-01f, 6.018422246e-01f, 6.006164551e-01f, 5.993893147e-01f,
    5.981606841e-01f, 5.969306827e-01f, 5.956993103e-01f, 5.944665074e-01f, 5.932322741e-01f, 5.919966698e-01f,
    5.907596946e-01f, 5.895212889e-01f, 5.882815719e-01f, 5.870403647e-01f, 5.857978463e-01f, 5.845539570e-01f,
    5.833086371e-01f, 5.820620060e-01f, 5.808139443e-01f, 5.795645714e-01f, 5.783137679e-01f, 5.770616531e-01f,
    5.758081675e-01f, 5.745533705e-01f, 5.732971430e-01f, 5.720396042e-01f, 5.707807541e-01f, 5.695205331e-01f,
    5.682589412e-01f, 5.669960380e-01f, 5.657318234e-01f, 5.644662380e-01f, 5.631993413e-01f, 5.619311333e-01f,
    5.606615543e-01f, 5.593907237e-01f, 5.581185222e-01f, 5.568450093e-01f, 5.555702448e-01f, 5.542941093e-01f,
    5.530167222e-01f, 5.517379642e-01f, 5.504579544e-01f, 5.491766334e-01f, 5.478940606e-01f, 5.466101766e-01f,
    5.453249812e-01f, 5.440385342e-01f, 5.427507758e-01f, 5.414617658e-01f, 5.401714444e-01f, 5.388799310e-01f,
    5.375870466e-01f, 5.362929702e-01f, 5.349976420e-01f, 5.337010026e-01f, 5.324031115e-01f, 5.311040282e-01f,
    5.298036337e-01f, 5.285019875e-01f, 5.271991491e-01f, 5.258949995e-01f, 5.245896578e-01f, 5.232831240e-01f,
    5.219752789e-01f, 5.206662416e-01f, 5.193560123e-01f, 5.180445313e-01f, 5.167317986e-01f, 5.154178739e-01f,
    5.141027570e-01f, 5.127863884e-01f, 5.114688277e-01f, 5.101500750e-01f, 5.088301301e-01f, 5.075089931e-01f,
    5.061866641e-01f, 5.048630834e-01f, 5.035383701e-01f, 5.022124648e-01f, 5.008853674e-01f, 4.995571077e-01f,
    4.982276559e-01f, 4.968970418e-01f, 4.955652654e-01f, 4.942322969e-01f, 4.928981960e-01f, 4.915629029e-01f,
    4.902264774e-01f, 4.888888896e-01f, 4.875501692e-01f, 4.862102866e-01f, 4.848692417e-01f, 4.835270643e-01f,
    4.821837842e-01f, 4.808393419e-01f, 4.794937670e-01f, 4.781470597e-01f, 4.767992198e-01f, 4.754502773e-01f,
    4.741002023e-01f, 4.727490246e-01f, 4.713967443e-01f, 4.700433314e-01f, 4.686888158e-01f, 4.673331976e-01f,
    4.659765065e-01f, 4.646186829e-01f, 4.632597864e-01f, 4.618997872e-01f, 4.605387151e-01f, 4.591765404e-01f,
    4.578132927e-01f, 4.564489722e-01f, 4.550835788e-01f, 4.537171125e-01f, 4.523495734e-01f, 4.509809911e-01f,
    4.496113360e-01f, 4.482406080e-01f, 4.468688369e-01f, 4.454960227e-01f, 4.441221356e-01f, 4.427472353e-01f,
    4.413712621e-01f, 4.399942756e-01f, 4.386162460e-01f, 4.372371733e-01f, 4.358570874e-01f, 4.344759583e-01f,
    4.330938160e-01f, 4.317106605e-01f, 4.303264916e-01f, 4.289412796e-01f, 4.275550842e-01f, 4.261678755e-01f,
    4.247796834e-01f, 4.233904779e-01f, 4.220002592e-01f, 4.206090868e-01f, 4.192169011e-01f, 4.178237021e-01f,
    4.164295495e-01f, 4.150344133e-01f, 4.136383235e-01f, 4.122412205e-01f, 4.108431637e-01f, 4.094441533e-01f,
    4.080441594e-01f, 4.066432118e-01f, 4.052413106e-01f, 4.038384557e-01f, 4.024346471e-01f, 4.010298848e-01f,
    3.996241987e-01f, 3.982175589e-01f, 3.968099952e-01f, 3.954014778e-01f, 3.939920366e-01f, 3.925816715e-01f,
    3.911703825e-01f, 3.897581697e-01f, 3.883450329e-01f, 3.869310021e-01f, 3.855160475e-01f, 3.841001987e-01f,
    3.826834261e-01f, 3.812657595e-01f, 3.798471987e-01f, 3.784277439e-01f, 3.770074248e-01f, 3.755861819e-01f,
    3.741640747e-01f, 3.727410734e-01f, 3.713172078e-01f, 3.698924482e-01f, 3.684668243e-01f, 3.670403361e-01f,
    3.656129837e-01f, 3.641847968e-01f, 3.627557158e-01f, 3.613258004e-01f, 3.598950505e-01f, 3.584634066e-01f,
    3.570309579e-01f, 3.555976748e-01f, 3.541635275e-01f, 3.527285457e-01f, 3.512927592e-01f, 3.498561382e-01f,
    3.484186828e-01f, 3.469804227e-01f, 3.455413282e-01f, 3.441014290e-01f, 3.426607251e-01f, 3.412192166e-01f,
    3.397768736e-01f, 3.383337557e-01f, 3.368898630e-01f, 3.354451358e-01f, 3.339996636e-01f, 3.325533569e-01f,
    3.311063051e-01f, 3.296584487e-01f, 3.282098472e-01f, 3.267604411e-01f, 3.253102899e-01f, 3.238593638e-01f,
    3.224076927e-01f, 3.209552467e-01f, 3.195020258e-01f, 3.180480897e-01f, 3.165933788e-01f, 3.151379228e-01f,
    3.136817515e-01f, 3.122248054e-01f, 3.107671440e-01f, 3.093087673e-01f, 3.078496456e-01f, 3.063898087e-01f,
    3.049292266e-01f, 3.034679592e-01f, 3.020059466e-01f, 3.005432487e-01f, 2.990798354e-01f, 2.976157069e-01f,
    2.961508930e-01f, 2.946853638e-01f, 2.932191491e-01f, 2.917522490e-01f, 2.902846634e-01f, 2.888164222e-01f,
    2.873474658e-01f, 2.858778238e-01f, 2.844075263e-01f, 2.829365730e-01f, 2.814649343e-01f, 2.799926400e-01f,
    2.785196900e-01f, 2.770460844e-01f, 2.755718231e-01f, 2.740969062e-01f, 2.726213634e-01f, 2.711451650e-01f,
    2.696683109e-01f, 2.681908607e-01f, 2.667127550e-01f, 2.652340233e-01f, 2.637546659e-01f, 2.622747123e-01f,
    2.607941031e-01f, 2.593129277e-01f, 2.578310966e-01f, 2.563486695e-01f, 2.548656464e-01f, 2.533820271e-01f,
    2.518978119e-01f, 2.504130006e-01f, 2.489276081e-01f, 2.474416196e-01f, 2.459550500e-01f, 2.444678992e-01f,
    2.429801822e-01f, 2.414918840e-01f, 2.400030196e-01f, 2.385135889e-01f, 2.370236069e-01f, 2.355330586e-01f,
    2.340419590e-01f, 2.325503081e-01f, 2.310581058e-01f, 2.295653671e-01f, 2.280720770e-01f, 2.265782654e-01f,
    2.250839174e-01f, 2.235890329e-01f, 2.220936269e-01f, 2.205976844e-01f, 2.191012353e-01f, 2.176042795e-01f,
    2.161068022e-01f, 2.146088183e-01f, 2.131103128e-01f, 2.116113305e-01f, 2.101118416e-01f, 2.086118460e-01f,
    2.071113735e-01f, 2.056104094e-01f, 2.041089684e-01f, 2.026070356e-01f, 2.011046410e-01f, 1.996017545e-01f,
    1.980984062e-01f, 1.965945959e-01f, 1.950903237e-01f, 1.935855895e-01f, 1.920803934e-01f, 1.905747503e-01f,
    1.890686601e-01f, 1.875621229e-01f, 1.860551536e-01f, 1.845477372e-01f, 1.830398887e-01f, 1.815316081e-01f,
    1.800228953e-01f, 1.785137653e-01f, 1.770042181e-01f, 1.754942536e-01f, 1.739838719e-01f, 1.724730879e-01f,
    1.709618866e-01f, 1.694502980e-01f, 1.679382920e-01f, 1.664258987e-01f, 1.649131179e-01f, 1.633999497e-01f,
    1.618863940e-01f, 1.603724509e-01f, 1.588581502e-01f, 1.573434621e-01f, 1.558284014e-01f, 1.543129683e-01f,
    1.527971923e-01f, 1.512810439e-01f, 1.497645378e-01f, 1.482476741e-01f, 1.467304677e-01f, 1.452129185e-01f,
    1.436950266e-01f, 1.421768069e-01f, 1.406582445e-01f, 1.391393393e-01f, 1.376201212e-01f, 1.361005753e-01f,
    1.345807016e-01f, 1.330605298e-01f, 1.315400302e-01f, 1.300192177e-01f, 1.284981072e-01f, 1.269766986e-01f,
    1.254549772e-01f, 1.239329726e-01f, 1.224106774e-01f, 1.208880842e-01f, 1.193652153e-01f, 1.178420633e-01f,
    1.163186282e-01f, 1.147949249e-01f, 1.132709533e-01f, 1.117467135e-01f, 1.102222055e-01f, 1.086974442e-01f,
    1.071724221e-01f, 1.056471542e-01f, 1.041216329e-01f, 1.025958657e-01f, 1.010698602e-01f, 9.954361618e-02f,
    9.801714122e-02f, 9.649042785e-02f, 9.496349841e-02f, 9.343633801e-02f, 9.190895408e-02f, 9.038136154e-02f,
    8.885355294e-02f, 8.732553571e-02f, 8.579730988e-02f, 8.426889032e-02f, 8.274026215e-02f, 8.121144772e-02f,
    7.968243957e-02f, 7.815324515e-02f, 7.662386447e-02f, 7.509429753e-02f, 7.356456667e-02f, 7.203464955e-02f,
    7.050457597e-02f, 6.897433102e-02f, 6.744392216e-02f, 6.591334939e-02f, 6.438262761e-02f, 6.285175681e-02f,
    6.132073700e-02f, 5.978957191e-02f, 5.825826526e-02f, 5.672682077e-02f, 5.519524589e-02f, 5.366353691e-02f,
    5.213170499e-02f, 5.059975013e-02f, 4.906767607e-02f, 4.753548279e-02f, 4.600318149e-02f, 4.447077215e-02f,
    4.293825850e-02f, 4.140564054e-02f, 3.987292573e-02f, 3.834012151e-02f, 3.680722415e-02f, 3.527423739e-02f,
    3.374117240e-02f, 3.220802546e-02f, 3.067480400e-02f, 2.914150804e-02f, 2.760814503e-02f, 2.607471868e-02f,
    2.454122901e-02f, 2.300768159e-02f, 2.147408016e-02f, 1.994042844e-02f, 1.840673015e-02f, 1.687298715e-02f,
    1.533920597e-02f, 1.380538847e-02f, 1.227153838e-02f, 1.073765941e-02f, 9.203754365e-03f, 7.669828832e-03f,
    6.135884672e-03f, 4.601926077e-03f, 3.067956772e-03f, 1.533980132e-03f, 0.000000000e+00f,
};
/* end of twiddle table */

inline float2 kx_cmul(float2 a, float2 b) { return (float2)(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x); }
inline float2 kx_conj(float2 a) { return (float2)(a.x, -a.y); }
inline float2 kx_times_i(float2 a) { return (float2)(-a.y, a.x); }
inline float2 kx_times_minus_i(float2 a) { return (float2)(a.y, -a.x); }

/* e^(-2 pi i t / 4096) from the quarter-wave table, for any t */
inline float2 kx_twiddle4096(int t) {
    t &= 4095;
    const int quadrant = t >> 10;
    const int r = t & 1023;
    const float a = kx_cos4096[r];         /* cos of the angle within the quadrant */
    const float b = kx_cos4096[1024 - r];  /* its sine */
    const float c = (quadrant & 1) ? -b : a;
    const float sn = (quadrant & 1) ? a : b;
    const float sign = (quadrant & 2) ? -1.0f : 1.0f;
    return (float2)(sign * c, -sign * sn);
}

/* In-place forward DFT of four points: v0 .. v3 become bins 0 .. 3 */
#define KX_DFT4(v0, v1, v2, v3)                                        \
    {                                                                  \
        const float2 s02 = v0 + v2, d02 = v0 - v2;                     \
        const float2 s13 = v1 + v3, d13 = kx_times_minus_i(v1 - v3);   \
        v0 = s02 + s13;                                                \
        v2 = s02 - s13;                                                \
        v1 = d02 + d13;                                                \
        v3 = d02 - d13;                                                \
    }

/* Forward DFT of 16 points in registers: a[n] becomes bin n.  16 = 4 x 4: four DFTs of four
 * points, the twiddles e^(-2 pi i q r / 16), four more DFTs, and the transposition. */
inline void kx_dft16(float2* a) {
    const float c1 = 0.923879533f, s1 = 0.382683432f, h = 0.707106781f;
    KX_DFT4(a[0], a[4], a[8], a[12]);
    KX_DFT4(a[1], a[5], a[9], a[13]);
    KX_DFT4(a[2], a[6], a[10], a[14]);
    KX_DFT4(a[3], a[7], a[11], a[15]);
    /* a[4p + q] now holds bin p of column q; twiddle e^(-2 pi i p q / 16) */
    a[5] = kx_cmul(a[5], (float2)(c1, -s1));
    a[6] = kx_cmul(a[6], (float2)(h, -h));
    a[7] = kx_cmul(a[7], (float2)(s1, -c1));
    a[9] = kx_cmul(a[9], (float2)(h, -h));
    a[10] = kx_times_minus_i(a[10]);
    a[11] = kx_cmul(a[11], (float2)(-h, -h));
    a[13] = kx_cmul(a[13], (float2)(s1, -c1));
    a[14] = kx_cmul(a[14], (float2)(-h, -h));
    a[15] = kx_cmul(a[15], (float2)(-c1, s1));
    KX_DFT4(a[0], a[1], a[2], a[3]);
    KX_DFT4(a[4], a[5], a[6], a[7]);
    KX_DFT4(a[8], a[9], a[10], a[11]);
    KX_DFT4(a[12], a[13], a[14], a[15]);
    /* a[4p + s] holds bin p + 4 s: transpose */
    float2 t;
    t = a[1]; a[1] = a[4]; a[4] = t;
    t = a[2]; a[2] = a[8]; a[8] = t;
    t = a[3]; a[3] = a[12]; a[12] = t;
    t = a[6]; a[6] = a[9]; a[9] = t;
    t = a[7]; a[7] = a[13]; a[13] = t;
    t = a[11]; a[11] = a[14]; a[14] = t;
}

/* Forward DFT of 8 points in registers: a[n] becomes bin n (two DFTs of four and one radix-2 step) */
inline void kx_dft8(float2* a) {
    const float h = 0.707106781f;
    KX_DFT4(a[0], a[2], a[4], a[6]);
    KX_DFT4(a[1], a[3], a[5], a[7]);
    const float2 o0 = a[1];
    const float2 o1 = kx_cmul(a[3], (float2)(h, -h));
    const float2 o2 = kx_times_minus_i(a[5]);
    const float2 o3 = kx_cmul(a[7], (float2)(-h, -h));
    const float2 e0 = a[0], e1 = a[2], e2 = a[4], e3 = a[6];
    a[0] = e0 + o0;
    a[4] = e0 - o0;
    a[1] = e1 + o1;
    a[5] = e1 - o1;
    a[2] = e2 + o2;
    a[6] = e2 - o2;
    a[3] = e3 + o3;
    a[7] = e3 - o3;
}

/* Forward FFT of data[0 .. 2047] (natural order in and out) by 128 work items, this one `t`.
 * With n = 128 n1 + n2 and k = k1 + 16 k2, then n2 = 8 m1 + m2 and k2 = j1 + 16 j2:
 *   pass A (item n2):     16-point DFTs over n1, twiddles e^(-2 pi i n2 k1 / 2048);
 *   pass B (item 8 k1 + m2): 16-point DFTs over m1, twiddles e^(-2 pi i m2 j1 / 128);
 *   pass C (two (k1, j1) per item): 8-point DFTs over m2, written in natural order. */
inline void kx_fft2048(__local float2* data, const int t, const bool active) {
    float2 a[16];
    if (active) {
        for (int i = 0; i < 16; ++i) a[i] = data[128 * i + t];
        kx_dft16(a);
        for (int k1 = 1; k1 < 16; ++k1) a[k1] = kx_cmul(a[k1], kx_twiddle4096(2 * t * k1));
        /* each item writes back where it read: no other item touches these points */
        for (int k1 = 0; k1 < 16; ++k1) data[128 * k1 + t] = a[k1];
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    const int k1 = t >> 3, m2 = t & 7;
    if (active) {
        for (int i = 0; i < 16; ++i) a[i] = data[128 * k1 + 8 * i + m2];
        kx_dft16(a);
        for (int j1 = 1; j1 < 16; ++j1) a[j1] = kx_cmul(a[j1], kx_twiddle4096(32 * m2 * j1));
        for (int j1 = 0; j1 < 16; ++j1) data[128 * k1 + 8 * j1 + m2] = a[j1];
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    /* (k1, j1) = (t >> 4, t & 15) and (8 + (t >> 4), t & 15) */
    float2 b[8];
    const int kA = t >> 4, jA = t & 15, kB = kA + 8;
    if (active) {
        for (int i = 0; i < 8; ++i) {
            a[i] = data[128 * kA + 8 * jA + i];
            b[i] = data[128 * kB + 8 * jA + i];
        }
        kx_dft8(a);
        kx_dft8(b);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    if (active) {
        for (int j2 = 0; j2 < 8; ++j2) {
            data[kA + 16 * jA + 256 * j2] = a[j2];
            data[kB + 16 * jA + 256 * j2] = b[j2];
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
    kx_fft2048(z, item, active);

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
    kx_fft2048(z, lid, lid < 128);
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
