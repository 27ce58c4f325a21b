/* Constants shared by the kernel program and the host library.  The host includes this file;
 * the build puts it at the head of the joined program korvexct.cl, so that both sides read the
 * same values.  Plain macros only: the file is C++ and OpenCL C at once. */
#ifndef KORVEX_KERNEL_CONSTANTS_H
#define KORVEX_KERNEL_CONSTANTS_H

/* Samples per conditioned signal column (the deconvolution's input and output length). */
#define KX_COLUMN_SAMPLES 2048
/* Points of the zero-extended real transform, and bins of the sensor response sensorH. */
#define KX_SPECTRUM_BINS 4096
/* "deconv": work items per channel, and per group (two channels). */
#define KX_DECONV_ITEMS_PER_CHANNEL 128
#define KX_DECONV_GROUP_SIZE 256
/* "SensorResponse": the one work group. */
#define KX_RESPONSE_GROUP_SIZE 256
/* The sensor impulse response: its length and the index of its lag 0. */
#define KX_IMPULSE_LENGTH 2030
#define KX_IMPULSE_ORIGIN 1015
/* Side of the square work groups of "doRecon", "doRecon3d" and "interp2d". */
#define KX_TILE_SIDE 16
/* The windowed back-projection of CPU devices ("doReconWindow", "doRecon3dWindow"): a work item
 * sums a block of KX_BPW_BLOCK x KX_BPW_BLOCK pixels (4: the sixteen lanes of a float16); a group
 * is KX_BPW_GROUP_ROWS x KX_BPW_GROUP_COLS blocks (small groups spread the image evenly over the
 * cores). */
#define KX_BPW_BLOCK 4
#define KX_BPW_GROUP_ROWS 8
#define KX_BPW_GROUP_COLS 2
/* Wavelet decomposition: filter pairs (low-pass, high-pass) the filter buffer holds, 8 bytes
 * each, and the work-group size of its row and column passes. */
#define KX_WAVELET_MAX_TAPS 32
#define KX_WAVELET_GROUP_SIZE 32
/* Wavelet-model reconstruction: the work-group size of its sparse products and sums, and the
 * coefficients per lane its coefficient buffer holds (8 lanes of 2^21 floats, 64 MiB). */
#define KX_WLMODEL_GROUP_SIZE 16
#define KX_WLMODEL_MAX_COEFFICIENTS 2097152

#endif
