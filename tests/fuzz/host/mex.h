// The host matrix interface the model-file plug-in's reader calls, for its fuzz target: the
// 64-bit index forms of the host's C interface (unsigned, as one host has them; a reader must
// refuse a negative index read from a file before it becomes a huge unsigned one).  Implemented
// by FuzzMexHost.cpp, which keeps every array it hands out.
#ifndef KORVEX_FUZZ_MEX_H
#define KORVEX_FUZZ_MEX_H

#include <cstddef>

typedef struct mxArray_tag mxArray;
typedef std::size_t mwSize;
typedef std::size_t mwIndex;

typedef enum { mxUNKNOWN_CLASS = 0, mxCELL_CLASS, mxDOUBLE_CLASS = 6 } mxClassID;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid, mxComplexity flag);
mxArray* mxCreateCellMatrix(mwSize m, mwSize n);
mxArray* mxCreateDoubleScalar(double value);
void mxSetCell(mxArray* cell, mwIndex index, mxArray* value);
double* mxGetPr(const mxArray* a);
mwIndex* mxGetIr(const mxArray* a);
mwIndex* mxGetJc(const mxArray* a);
}

#endif
