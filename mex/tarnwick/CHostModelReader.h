// CHostModelReader.h — reads a wavelet model file (MRP1) into the host's values: three cells of
// partCount x 1 (Mi and Ri as sparse double matrices, places as double matrices increased by 1)
// and the image side n.
//
// The file is untrusted.  A first pass checks the whole file (every size against the bytes left,
// every column start and row index, the sizes of the parts against each other) before any host
// array exists; the second pass creates the outputs and checks each matrix again as it is filled,
// so that a file changed between the passes cannot leave an inconsistent sparse matrix behind.
// Nothing here raises a host error: the gateway does, after everything allocated here is freed.
#ifndef KORVEX_TARNWICK_HOST_MODEL_READER_H
#define KORVEX_TARNWICK_HOST_MODEL_READER_H

#include "CBoundedFile.h"
#include "MRP1Records.h"
#include "MexHost.h"

#include <cstdint>
#include <string>
#include <vector>

class CHostModelReader {
public:
  // Reads the file at `path` into outputs[0..3] (Mi, Ri, places, n).  Returns an empty text on
  // success, else the message to raise: "File <path> could not be opened", "File <path> is not
  // a regular file (<what it is>)" (a directory, a FIFO, a device: none is opened in a way that
  // could wait), "... could not be read" (with ": <what is wrong>" for inconsistent contents) or
  // the invalid-content line.
  std::string Read(const std::string& path, mxArray* outputs[4]);

private:
  korvex::mrp1::Verdict Scan();
  korvex::mrp1::Verdict Fill(mxArray* outputs[4]);
  korvex::mrp1::Verdict ScanSparse(const std::string& label, korvex::mrp1::SparseHeader& header);
  korvex::mrp1::Verdict FillSparse(const std::string& label, const korvex::mrp1::SparseHeader& expected, mxArray*& matrix);
  korvex::mrp1::Verdict FillPlaces(const korvex::mrp1::IndexHeader& expected, mxArray*& table);
  // Reads `count` values of type From (int32 or float32) and hands each to store(k, value),
  // through a bounded scratch array.
  template <class From, class Store>
  bool ReadEach(std::int64_t count, Store store);

  korvex::CBoundedFile file_;
  korvex::mrp1::FileHeader header_;
  std::vector<korvex::mrp1::SparseHeader> mi_, ri_;
  std::vector<korvex::mrp1::IndexHeader> places_;
  std::vector<std::int32_t> starts_, rows_;
  std::vector<unsigned char> scratch_;
};

#endif
