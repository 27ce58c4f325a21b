// PNG through libpng, .npy written directly (its version 1.0 header is a short Python literal).
#include "ImageWriters.h"

#include <unistd.h>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace korvexsim {

namespace {

// Images are written beside their final name and renamed over it when complete, so that an
// interrupted demo never leaves a half-written image under the name of a whole one.
std::string TemporaryName(const std::string& path) { return path + ".partial-" + std::to_string(getpid()); }

// Commits or discards a finished temporary file. The rename happens only after a complete write,
// so on failure a file already at path keeps its old content. A failed rename takes the same route
// as a failed write: the temporary is removed and the caller gets an exception. The stream must be
// closed before this call.
void Publish(const std::string& temporary, const std::string& path, bool written, const char* writer) {
    if (written && std::rename(temporary.c_str(), path.c_str()) == 0) return;
    std::remove(temporary.c_str());
    throw std::runtime_error(std::string(writer) + ": cannot write " + path);
}

}  // namespace


namespace {

// Runs before the dimensions are cast to size_t, where a negative value would become a huge
// allocation.
void CheckArguments(const float* image, int rows, int cols) {
    if (image == nullptr || rows < 1 || cols < 1) throw std::invalid_argument("image writer: empty image");
}

// Everything libpng needs lives in objects made before setjmp, so that a longjmp out of libpng
// skips no destructor.
bool EncodePng(FILE* file, int rows, int cols, std::vector<png_bytep>& rowPointers) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // Returns 0 when first called; an error in a later libpng call jumps back here with a nonzero
    // value. png and info are set before this point and not reassigned after it, so their values
    // are still defined in the cleanup branch.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(cols), static_cast<png_uint_32>(rows), 8, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rowPointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

DisplayWindow ResolveWindow(const float* image, int rows, int cols, const DisplayWindow& window) {
    CheckArguments(image, rows, cols);
    if (!window.automatic) {
        // Written as a negated comparison so that a NaN bound is rejected too.
        if (!(window.high >= window.low)) throw std::invalid_argument("WritePng: window high below low");
        return window;
    }
    // The inverted start values survive the loop only if no pixel is finite, which the check after
    // it relies on.
    double low = INFINITY, high = -INFINITY;
    const size_t total = static_cast<size_t>(rows) * cols;
    for (size_t i = 0; i < total; ++i) {
        if (!std::isfinite(image[i])) continue;
        low = std::min(low, static_cast<double>(image[i]));
        high = std::max(high, static_cast<double>(image[i]));
    }
    if (low > high) low = high = 0.0;  // nothing finite
    return DisplayWindow::Fixed(low, high);
}

void WritePng(const std::string& path, const float* image, int rows, int cols, const DisplayWindow& window) {
    const DisplayWindow w = ResolveWindow(image, rows, cols, window);
    const double width = w.high - w.low;
    std::vector<std::uint8_t> pixels(static_cast<size_t>(rows) * cols, 0);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col) {
            const double v = image[row + static_cast<size_t>(rows) * col];
            double g = 0.0;
            // With a window of 0 to 2, v = 1 gives 127.5, which rounds to 128. NaN has to be kept
            // out because clamp would pass it through to the integer cast, where it is undefined.
            if (width > 0.0 && !std::isnan(v)) g = std::clamp(std::round(255.0 * (v - w.low) / width), 0.0, 255.0);
            pixels[static_cast<size_t>(row) * cols + col] = static_cast<std::uint8_t>(g);
        }
    std::vector<png_bytep> rowPointers(rows);
    // These point into pixels, which must not be resized or destroyed before encoding ends.
    for (int row = 0; row < rows; ++row) rowPointers[row] = pixels.data() + static_cast<size_t>(row) * cols;

    const std::string temporary = TemporaryName(path);
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("WritePng: cannot open " + temporary);
    const bool encoded = EncodePng(file, rows, cols, rowPointers);
    // Closing flushes buffered bytes, so a full disk may show up only here; it is done even when
    // encoding failed.
    const bool closed = std::fclose(file) == 0;
    Publish(temporary, path, encoded && closed, "WritePng");
}

void WriteNpy(const std::string& path, const float* image, int rows, int cols) {
    CheckArguments(image, rows, cols);
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                         std::to_string(cols) + "), }";
    // Magic (6) + version (2) + length (2) + header, padded so the data start 64-byte aligned.
    const size_t unpadded = 10 + header.size() + 1;
    // For a 256 x 256 image the dictionary has 63 characters, so unpadded is 74; 54 spaces and the
    // newline bring the total to 128. The outer modulo adds nothing when the size is already a
    // multiple of 64.
    header.append((64 - unpadded % 64) % 64, ' ');
    header.push_back('\n');
    // The length field written below has only two bytes.
    if (header.size() > 65535) throw std::invalid_argument("WriteNpy: header too long");

    std::vector<float> data(static_cast<size_t>(rows) * cols);
    for (int row = 0; row < rows; ++row)
        for (int col = 0; col < cols; ++col)
            data[static_cast<size_t>(row) * cols + col] = image[row + static_cast<size_t>(rows) * col];

    // The explicit count keeps the trailing zero byte, at which a plain C string would end.
    std::string bytes("\x93NUMPY\x01\x00", 8);
    // Low byte first: a header of 118 bytes is stored as 118, 0.
    bytes.push_back(static_cast<char>(header.size() & 0xff));
    bytes.push_back(static_cast<char>(header.size() >> 8));
    bytes += header;
    // The data are written in host order; '<f4' promises little-endian, which every platform the
    // project builds on is.
    static_assert(sizeof(float) == 4, "float32 expected");
    const std::string temporary = TemporaryName(path);
    FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) throw std::runtime_error("WriteNpy: cannot open " + temporary);
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = ok && std::fwrite(data.data(), sizeof(float), data.size(), file) == data.size();
    // fclose stands first so that a failed write cannot short-circuit it and leak the stream.
    ok = (std::fclose(file) == 0) && ok;
    Publish(temporary, path, ok, "WriteNpy");
}

}  // namespace korvexsim
