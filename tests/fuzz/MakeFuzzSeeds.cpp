// Writes the seed inputs of the fuzz targets with the library's own writers, the ones the tests
// exercise: a binary cache built by this machine's driver from the kernel program, a cache of
// three entries and an empty one, containers of several lengths, and parameter records of the
// worked examples.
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

#include "BinaryCache.h"
#include "Container.h"
#include "korvexctcl.h"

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
    std::printf("fuzz seeds written to %s\n", root.c_str());
    return 0;
}
