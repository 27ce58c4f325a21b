// Writers for reconstructed images and signal matrices: 8-bit greyscale PNG for looking at them and
// float32 .npy for analysing them.
//
// Both take a column-major rows x cols float32 array, element (row, col) at row + rows * col: the
// library's n x n images (x along the columns, y decreasing with the row) and its signal matrices
// (samples x sensors) alike.  The PNG shows row 0 at the top, so an image appears with +y up; the
// .npy array has shape (rows, cols) in C order, so a[row, col] is the same element.
#pragma once

#include <string>

namespace korvexsim {

// Grey-level window of a PNG: values at or below low are black, at or above high white.
struct DisplayWindow {
    double low = 0.0;
    double high = 0.0;
    bool automatic = true;  // true: low and high are the image's minimum and maximum

    static DisplayWindow Auto() { return {}; }
    static DisplayWindow Fixed(double low, double high) { return {low, high, false}; }
};

// Grey level of value v: round(255 (v - low) / (high - low)), clamped to 0 ... 255; a window of
// zero width (a constant image) maps everything to 0; values that are not numbers map to 0.
// Throws std::runtime_error when the file cannot be written, std::invalid_argument on
// non-positive sizes, a null image, or a fixed window with high < low.
void WritePng(const std::string& path, const float* image, int rows, int cols,
              const DisplayWindow& window = DisplayWindow::Auto());

// .npy format version 1.0, descr '<f4', fortran_order False, shape (rows, cols); the header is
// padded with spaces to a multiple of 64 bytes and ends in a newline.  Throws as WritePng.
void WriteNpy(const std::string& path, const float* image, int rows, int cols);

// The window WritePng uses for `window` on this image (resolves Auto).
DisplayWindow ResolveWindow(const float* image, int rows, int cols, const DisplayWindow& window);

}  // namespace korvexsim
