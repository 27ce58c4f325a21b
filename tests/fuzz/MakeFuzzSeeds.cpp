// Writes the seed inputs of the fuzz targets with the library's own writers, the ones the tests
// exercise: a binary cache built by this machine's driver from the kernel program, a cache of
// three entries and an empty one, containers of several lengths, parameter records of the
// worked examples, CHS4 model files saved from a model the builder made and from a matrix, and
// CCS1 and MRP1 files written in their formats from small matrices (those two formats are
// written by the scanner software, not by the library).
//
//   korvex_fuzz_seeds <seed directory> <kernel program>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/SparseCore>

#include "BinaryCache.h"
#include "CModelMatrixComputer2.h"
#include "KernelContainer.h"
#include "ModelGrid.h"
#include "MySPARSEFORM2.h"
#include "korvexctcl.h"

using namespace korvex;

namespace {

void Write(const std::string& path, const void* bytes, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Folder(const std::string& root, const char* name) {
    const std::string dir = root + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

CacheEntry Entry(const char* platform, const char* device, const char* version, uint32_t type, size_t size) {
    CacheEntry e;
    e.platformName = platform;
    e.deviceName = device;
    e.platformVersion = version;
    e.deviceType = type;
    e.payload.assign(size, static_cast<unsigned char>(size));
    return e;
}

template <class T>
void Append(std::string& bytes, const T& value) {
    bytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
}

template <class T>
void AppendAll(std::string& bytes, const T* values, size_t count) {
    bytes.append(reinterpret_cast<const char*>(values), count * sizeof(T));
}

// A sparse matrix of rows x cols with about `density` of its entries set, compressed by columns.
Eigen::SparseMatrix<float, Eigen::ColMajor, int32_t> RandomMatrix(int rows, int cols, double density, unsigned seed) {
    std::vector<Eigen::Triplet<float>> entries;
    unsigned state = seed;
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) {
            state = state * 1664525u + 1013904223u;
            if ((state >> 8) % 1000 < density * 1000) entries.emplace_back(i, j, 0.25f + 0.01f * float(i * cols + j));
        }
    Eigen::SparseMatrix<float, Eigen::ColMajor, int32_t> m(rows, cols);
    m.setFromTriplets(entries.begin(), entries.end());
    m.makeCompressed();
    return m;
}

// The "CCS1" file of F: rows, cols (uint32), ptrCount, nnz (uint64), then the arrays.
std::string Ccs1(const Eigen::SparseMatrix<float, Eigen::ColMajor, int32_t>& F) {
    std::string bytes = "CCS1";
    Append(bytes, static_cast<uint32_t>(F.rows()));
    Append(bytes, static_cast<uint32_t>(F.cols()));
    Append(bytes, static_cast<uint64_t>(F.cols() + 1));
    Append(bytes, static_cast<uint64_t>(F.nonZeros()));
    AppendAll(bytes, F.outerIndexPtr(), static_cast<size_t>(F.cols() + 1));
    AppendAll(bytes, F.innerIndexPtr(), static_cast<size_t>(F.nonZeros()));
    AppendAll(bytes, F.valuePtr(), static_cast<size_t>(F.nonZeros()));
    return bytes;
}

// One sparse record of an "MRP1" file.
void Mrp1Sparse(std::string& bytes, const Eigen::SparseMatrix<float, Eigen::ColMajor, int32_t>& m) {
    Append(bytes, static_cast<int32_t>(m.rows()));
    Append(bytes, static_cast<int32_t>(m.cols()));
    Append(bytes, static_cast<int64_t>(m.cols() + 1));
    Append(bytes, static_cast<int64_t>(m.nonZeros()));
    AppendAll(bytes, m.outerIndexPtr(), static_cast<size_t>(m.cols() + 1));
    AppendAll(bytes, m.innerIndexPtr(), static_cast<size_t>(m.nonZeros()));
    AppendAll(bytes, m.valuePtr(), static_cast<size_t>(m.nonZeros()));
}

// An "MRP1" model of `parts` parts of an n x n image, part i reading `coefficients` places.
std::string Mrp1(int32_t n, int32_t parts, int intermediate, int coefficients, double density) {
    std::string bytes = "MRP1";
    Append(bytes, n);
    Append(bytes, parts);
    for (int i = 0; i < parts; ++i) Mrp1Sparse(bytes, RandomMatrix(intermediate, coefficients, density, 11 + i));
    for (int i = 0; i < parts; ++i) Mrp1Sparse(bytes, RandomMatrix(n * n, intermediate, density, 31 + i));
    for (int i = 0; i < parts; ++i) {
        Append(bytes, static_cast<int32_t>(coefficients));
        Append(bytes, int32_t{1});
        for (int j = 0; j < coefficients; ++j) Append(bytes, static_cast<int32_t>(3 * j + i));
    }
    return bytes;
}

// A model the builder makes for a ring of 8 mirror-paired sensors and an image of 8 x 8 pixels.
bool SaveBuiltModel(const std::string& path) {
    std::vector<double> radius = {40.0}, angles;
    for (int j = 0; j < 8; ++j) angles.push_back(M_PI / 8 - M_PI / 2 + 2 * M_PI * j / 8);
    BPSetupParams record = {};
    record.radius = radius.data();
    record.angles = angles.data();
    record.fs = 40.0;
    record.c = 1.5;
    record.q = 1.0;
    record.near_distance = 34.0;
    record.far_distance = 46.0;
    record.angle_count = record.channels = record.sensors = 8;
    record.n = 8;
    record.radii_count = 1;
    ModelGrid grid;
    if (!BuildModelGrid(grid, record)) return false;
    MySPARSEFORM2 forms;
    CModelMatrixComputer2 builder(record.c, record.n, grid.window.width, grid.times, grid.radii, grid.angles, &forms);
    return builder.Build() && forms.Save(path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <seed directory> <kernel program>\n", argv[0]);
        return 2;
    }
    const std::string root = std::filesystem::absolute(argv[1]).string();
    std::filesystem::create_directories(root);

    // Binary caches, written in the current directory as the writer does.
    const std::string caches = Folder(root, "binary_cache");
    if (chdir(caches.c_str()) != 0) return 1;
    const std::string source = Read(argv[2]);
    if (BuildProgramCache(source.c_str()) != 0) return 1;
    if (std::rename("korvexctcl.bin", "machine.bin") != 0) return 1;
    std::vector<CacheEntry> three = {Entry("Alpha Platform", "Device One", "OpenCL 1.2 alpha", 4, 100),
                                     Entry("Portable Computing Language", "cpu", "OpenCL 3.0 PoCL", 2, 37),
                                     Entry("", "", "", 8, 5)};
    if (WriteCacheFile("three.bin", three) != 0) return 1;
    std::vector<CacheEntry> none;
    if (WriteCacheFile("empty.bin", none) != 0) return 1;

    // Containers under the fuzz target's pass phrase.
    const std::string containers = Folder(root, "container");
    if (chdir(containers.c_str()) != 0) return 1;
    setenv("KORVEX_PASSPHRASE", std::string(130, 'k').c_str(), 1);
    for (size_t length : {0, 17, 32, 1000, 5000}) {
        std::string text(length, '\0');
        for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
        Write("plain.txt", text.data(), text.size());
        const std::string name = "container_" + std::to_string(length) + ".bin";
        if (EncryptFileAt("plain.txt", name.c_str(), 1700000000) != 0) return 1;
    }
    std::remove("plain.txt");

    // The pipeline's worked example (n = 200 from 20 to 60 mm at 40 MHz), and one whose far end
    // is clamped to the column.
    const std::string windows = Folder(root, "recon_window");
    ReconParams p = {};
    p.near_distance = 0.02;
    p.far_distance = 0.06;
    p.c[0] = 1500.0;
    p.fs = 40e6;
    p.q = 1.0;
    p.raw_count = 2030;
    p.channels = 256;
    p.N = 256;
    p.n = 200;
    Write(windows + "/worked_example", &p, sizeof(p));
    p.far_distance = 0.09;
    p.power[0] = 4.0;
    Write(windows + "/far_end_clamped", &p, sizeof(p));

    // Set-up records: one radius and 256 angles, one radius per sensor, explicit coordinates.
    const std::string setups = Folder(root, "setup_record");
    BPSetupParams s = {};
    s.fs = 40.0;
    s.radius_rows = 1;
    s.radius_cols = 1;
    s.angle_count = 256;
    s.channels = 256;
    s.sensors = 256;
    Write(setups + "/one_radius", &s, sizeof(s));
    s.sensors = 512;
    Write(setups + "/one_radius_more_sensors", &s, sizeof(s));
    s.radius_rows = 100;
    s.angle_count = 100;
    Write(setups + "/radius_per_sensor", &s, sizeof(s));
    s.radius_cols = 3;
    Write(setups + "/explicit_coordinates", &s, sizeof(s));

    // Model files: the half forms of a built model, of a matrix, and of nothing.
    const std::string chs4 = Folder(root, "chs4");
    if (!SaveBuiltModel(chs4 + "/built_8x8.chs4")) return 1;
    MySPARSEFORM2 fromMatrix;
    fromMatrix.BuildFromMatrix(Eigen::SparseMatrix<float, Eigen::RowMajor, int32_t>(RandomMatrix(14, 16, 0.3, 5)));
    if (!fromMatrix.Save((chs4 + "/matrix_14x16.chs4").c_str())) return 1;
    if (!MySPARSEFORM2().Save((chs4 + "/empty.chs4").c_str())) return 1;

    // CCS1 files of F = A', without their tag (the target writes it).
    const std::string ccs1 = Folder(root, "ccs1");
    const struct {
        const char* name;
        int rows, cols;
        double density;
    } matrices[] = {{"f_16x14", 16, 14, 0.3}, {"f_9x6_dense", 9, 6, 0.9}, {"f_5x1", 5, 1, 0.5}, {"f_0x0", 0, 0, 0.0}};
    for (const auto& m : matrices) {
        const std::string file = Ccs1(RandomMatrix(m.rows, m.cols, m.density, 7));
        Write(ccs1 + "/" + m.name, file.data() + 4, file.size() - 4);
    }

    // Wavelet models.
    const std::string mrp1 = Folder(root, "mrp1");
    for (const auto& m : {std::make_pair("two_parts_n4", Mrp1(4, 2, 5, 6, 0.4)),
                          std::make_pair("one_part_n3_empty_Mi", Mrp1(3, 1, 2, 3, 0.0)),
                          std::make_pair("no_parts", Mrp1(8, 0, 0, 0, 0.0))})
        Write(mrp1 + "/" + m.first, m.second.data(), m.second.size());
    std::printf("fuzz seeds written to %s\n", root.c_str());
    return 0;
}
