// The PyWavelets filters of the wavelet suites, fetched through the oracle.
#include "WaveletFilters.h"

#include "TestSupport.h"

namespace testsupport {

std::map<std::string, FilterBank> PyWaveletsFilters(const std::vector<std::string>& names) {
    ScratchDir dir;
    std::vector<std::string> args{"filters", dir.path()};
    args.insert(args.end(), names.begin(), names.end());
    std::map<std::string, FilterBank> result;
    if (!RunOracle("wavelet.py", args)) return result;
    for (const std::string& w : names)
        result[w] = {ReadRaw<double>(dir.File(w + ".lo.f64")), ReadRaw<double>(dir.File(w + ".hi.f64"))};
    return result;
}

}  // namespace testsupport
