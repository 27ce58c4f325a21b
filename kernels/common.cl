/* korvexct.cl — the OpenCL kernels of korvexctcl, joined at build time from the parts in kernels/.
 *
 * Built at InitCL with "-cl-single-precision-constant -cl-denorms-are-zero" and, on some
 * platforms, a vendor macro (__V_AMD__, __V_INTEL__, __V_NVIDIA__).  It must also compile
 * without any option.  Every kernel guards its rounded-up range first: work items past the
 * data touch nothing.
 *
 * Images hold one float per pixel (intensity or red channel); kernels read .x.
 */

