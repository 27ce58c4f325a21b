// CHostModelReader.cpp — the two passes over a wavelet model file: check everything, then fill
// the host's arrays.
#include "CHostModelReader.h"

#include "RegularFile.h"

#include <cstring>
#include <new>

using namespace korvex;

namespace {

bool SameSizes(const mrp1::SparseHeader& a, const mrp1::SparseHeader& b)
{
  return a.rows == b.rows && a.cols == b.cols && a.nPtr == b.nPtr && a.nnz == b.nnz;
}

// The scratch array of a conversion: a few hundred kilobytes, whatever the record's size.
constexpr std::int64_t kChunkValues = std::int64_t(1) << 16;

}  // namespace

std::string CHostModelReader::Read(const std::string& path, mxArray* outputs[4])
{
  const std::string prefix = "File " + path + " could not be ";
  // Only a regular file is read, and the file checked is the one read, whatever becomes of the
  // path in between: the reader opens the checked descriptor's own name.
  mexargs::RegularFile regular;
  switch (regular.Open(path)) {
    case mexargs::RegularFile::Status::kCannotOpen:
      return prefix + "opened";
    case mexargs::RegularFile::Status::kNotRegular:
      return "File " + mexargs::NotRegularText(path, regular);
    case mexargs::RegularFile::Status::kRegular:
      break;
  }
  if (!file_.Open(regular.SamePath())) return prefix + "opened";
  regular.Close();

  mrp1::Verdict verdict;
  try {
    verdict = Scan();
    if (verdict.Good()) verdict = Fill(outputs);
  } catch (const std::bad_alloc&) {
    verdict = mrp1::Verdict::Damaged("not enough memory for the model");
  }
  file_.Close();

  switch (verdict.kind) {
    case mrp1::Verdict::kGood:
      return std::string();
    case mrp1::Verdict::kInvalidTag:
      return "Failed: Invalid input file content!";
    case mrp1::Verdict::kDamaged:
      return prefix + "read: " + verdict.reason;
    default:
      return prefix + "read";
  }
}

mrp1::Verdict CHostModelReader::ScanSparse(const std::string& label, mrp1::SparseHeader& header)
{
  mrp1::Verdict verdict = mrp1::ReadSparseHeader(file_, label, header);
  if (!verdict.Good()) return verdict;
  // Sized by what the file holds (checked with the header), reused from record to record.
  starts_.resize(static_cast<size_t>(header.nPtr));
  rows_.resize(static_cast<size_t>(header.nnz));
  if (!file_.Read(starts_.data(), 4 * header.nPtr) || !file_.Read(rows_.data(), 4 * header.nnz) ||
      !file_.Skip(4 * header.nnz)) {
    return mrp1::Verdict::Short();
  }
  return mrp1::CheckSparseArrays(label, header, starts_.data(), rows_.data());
}

mrp1::Verdict CHostModelReader::Scan()
{
  mrp1::Verdict verdict = mrp1::ReadFileHeader(file_, header_);
  if (!verdict.Good()) return verdict;
  const std::int32_t count = header_.partCount;
  // partCount is bounded by the file's length, so these are too.
  mi_.assign(static_cast<size_t>(count), mrp1::SparseHeader());
  ri_.assign(static_cast<size_t>(count), mrp1::SparseHeader());
  places_.assign(static_cast<size_t>(count), mrp1::IndexHeader());

  for (std::int32_t i = 0; i < count; ++i) {
    verdict = ScanSparse(mrp1::PartLabel("Mi", i, count), mi_[i]);
    if (!verdict.Good()) return verdict;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string label = mrp1::PartLabel("Ri", i, count);
    verdict = ScanSparse(label, ri_[i]);
    if (verdict.Good()) verdict = mrp1::CheckRiAgainstMi(label, ri_[i].cols, mi_[i].rows);
    // An image of n x n pixels: what the library refuses, the plug-in refuses too.
    if (verdict.Good()) verdict = mrp1::CheckRiRows(label, ri_[i].rows, header_.n);
    if (!verdict.Good()) return verdict;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string label = mrp1::PartLabel("places", i, count);
    verdict = mrp1::ReadIndexHeader(file_, label, places_[i]);
    if (verdict.Good()) verdict = mrp1::CheckPlacesAgainstMi(label, places_[i].Entries(), mi_[i].cols);
    if (!verdict.Good()) return verdict;
    if (!file_.Skip(4 * places_[i].Entries())) return mrp1::Verdict::Short();
  }
  std::vector<std::int32_t>().swap(starts_);
  std::vector<std::int32_t>().swap(rows_);
  return verdict;
}

template <class From, class Store>
bool CHostModelReader::ReadEach(std::int64_t count, Store store)
{
  static_assert(sizeof(From) == 4, "the file's arrays are of 4-byte elements");
  scratch_.resize(static_cast<size_t>(kChunkValues * 4));
  for (std::int64_t done = 0; done < count;) {
    const std::int64_t step = count - done < kChunkValues ? count - done : kChunkValues;
    if (!file_.Read(scratch_.data(), 4 * step)) return false;
    for (std::int64_t k = 0; k < step; ++k) {
      From value;
      std::memcpy(&value, &scratch_[static_cast<size_t>(4 * k)], 4);
      store(done + k, value);
    }
    done += step;
  }
  return true;
}

// The file may have changed since the scan: each header must be the one scanned, and each
// matrix is checked again once its arrays are filled.
mrp1::Verdict CHostModelReader::FillSparse(const std::string& label, const mrp1::SparseHeader& expected,
                                           mxArray*& matrix)
{
  mrp1::SparseHeader h;
  if (!mrp1::ReadSparseHeader(file_, label, h).Good() || !SameSizes(h, expected)) return mrp1::Verdict::Short();
  // mxCreateSparse provides cols + 1 column starts and room for nnz rows and values.
  matrix = mxCreateSparse(static_cast<mwSize>(h.rows), static_cast<mwSize>(h.cols), static_cast<mwSize>(h.nnz),
                          mxREAL);
  mwIndex* jc = mxGetJc(matrix);
  mwIndex* ir = mxGetIr(matrix);
  double* pr = mxGetPr(matrix);
  // Negative indices become large unsigned ones where the host's index is unsigned; the check
  // below refuses both.
  auto index = [](mwIndex* to) {
    return [to](std::int64_t k, std::int32_t value) { to[k] = static_cast<mwIndex>(value); };
  };
  if (!ReadEach<std::int32_t>(h.nPtr, index(jc)) || !ReadEach<std::int32_t>(h.nnz, index(ir)) ||
      !ReadEach<float>(h.nnz, [pr](std::int64_t k, float value) { pr[k] = value; })) {
    return mrp1::Verdict::Short();
  }
  return mrp1::CheckSparseArrays(label, h, jc, ir);
}

mrp1::Verdict CHostModelReader::FillPlaces(const mrp1::IndexHeader& expected, mxArray*& table)
{
  mrp1::IndexHeader h;
  if (!mrp1::ReadIndexHeader(file_, std::string(), h).Good() || h.rows != expected.rows || h.cols != expected.cols)
    return mrp1::Verdict::Short();
  const mwSize dims[2] = {static_cast<mwSize>(h.rows), static_cast<mwSize>(h.cols)};
  table = mxCreateNumericArray(2, dims, mxDOUBLE_CLASS, mxREAL);
  double* to = mxGetPr(table);
  // The host counts from 1.
  if (!ReadEach<std::int32_t>(h.Entries(), [to](std::int64_t k, std::int32_t value) { to[k] = value + 1.0; }))
    return mrp1::Verdict::Short();
  return mrp1::Verdict();
}

mrp1::Verdict CHostModelReader::Fill(mxArray* outputs[4])
{
  mrp1::FileHeader again;
  if (!file_.Rewind() || !mrp1::ReadFileHeader(file_, again).Good() || again.n != header_.n ||
      again.partCount != header_.partCount) {
    return mrp1::Verdict::Short();
  }
  const std::int32_t count = header_.partCount;
  mxArray* cells[3];
  for (int k = 0; k < 3; ++k) {
    cells[k] = mxCreateCellMatrix(static_cast<mwSize>(count), 1);
    outputs[k] = cells[k];
  }
  outputs[3] = mxCreateDoubleScalar(header_.n);

  // A matrix is placed in its cell only once it is complete and checked; one left unplaced by a
  // failure is freed by the host with everything else the failing call created.
  for (int kind = 0; kind < 2; ++kind) {
    const std::vector<mrp1::SparseHeader>& scanned = kind == 0 ? mi_ : ri_;
    for (std::int32_t i = 0; i < count; ++i) {
      mxArray* matrix = nullptr;
      const mrp1::Verdict verdict = FillSparse(mrp1::PartLabel(kind == 0 ? "Mi" : "Ri", i, count), scanned[i], matrix);
      if (!verdict.Good()) return verdict;
      mxSetCell(cells[kind], static_cast<mwIndex>(i), matrix);
    }
  }
  for (std::int32_t i = 0; i < count; ++i) {
    mxArray* table = nullptr;
    const mrp1::Verdict verdict = FillPlaces(places_[i], table);
    if (!verdict.Good()) return verdict;
    mxSetCell(cells[2], static_cast<mwIndex>(i), table);
  }
  return mrp1::Verdict();
}
