// MexDeclarations.h — declarations of the host's matrix and MEX operations that the plug-ins call,
// for builds where no host SDK header is at hand (the 32-bit Windows compile check).  They follow
// the host's C interface with its 32-bit index forms; a build that links against the real host
// uses the host's own mex.h instead (see MexHost.h).
#ifndef KORVEX_MEX_DECLARATIONS_H
#define KORVEX_MEX_DECLARATIONS_H

#include <cstddef>

typedef struct mxArray_tag mxArray;
typedef int mwSize;  // the 32-bit index forms
typedef int mwIndex;

typedef enum {
  mxUNKNOWN_CLASS = 0,
  mxCELL_CLASS,
  mxSTRUCT_CLASS,
  mxLOGICAL_CLASS,
  mxCHAR_CLASS,
  mxVOID_CLASS,
  mxDOUBLE_CLASS,  // 6
  mxSINGLE_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

#if defined(_WIN32)
#define KORVEX_MEX_GATEWAY __declspec(dllexport)
#else
#define KORVEX_MEX_GATEWAY __attribute__((visibility("default")))
#endif

extern "C" {
KORVEX_MEX_GATEWAY void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

void mexErrMsgTxt(const char* text);

bool mxIsDouble(const mxArray* a);
bool mxIsSparse(const mxArray* a);
bool mxIsChar(const mxArray* a);
bool mxIsNumeric(const mxArray* a);
bool mxIsComplex(const mxArray* a);
const char* mxGetClassName(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
const mwSize* mxGetDimensions(const mxArray* a);
std::size_t mxGetM(const mxArray* a);
std::size_t mxGetN(const mxArray* a);
std::size_t mxGetNumberOfElements(const mxArray* a);
double mxGetScalar(const mxArray* a);
double* mxGetPr(const mxArray* a);
mwIndex* mxGetIr(const mxArray* a);
mwIndex* mxGetJc(const mxArray* a);

mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid, mxComplexity flag);
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity flag);
mxArray* mxCreateCellMatrix(mwSize m, mwSize n);
void mxSetCell(mxArray* cell, mwIndex index, mxArray* value);
mxArray* mxCreateDoubleScalar(double value);
char* mxArrayToString(const mxArray* a);
void* mxMalloc(std::size_t n);
void mxFree(void* p);
}

#endif
