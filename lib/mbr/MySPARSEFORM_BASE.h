// The model matrix as a pair of half forms: CRS4 (compressed rows of A, first half of the rows,
// for A·v) and CCS4 (compressed columns of A, first half of the columns, for Aᵀ·u); building
// one form from a sparse matrix, memory lines and statistics, and the "CHS4" file.
//
// The forms' arrays stay where they are until the forms are cleared or rebuilt: a device
// product uses them as host-pointer storage, so the owner keeps the object unchanged and alive
// meanwhile.
#pragma once

#include <cstdio>
#include <string>

#include "SparseForm4.h"
#include "SparseTypes.h"

namespace korvex {

class CAtomicFile;
class ModelFileReader;

// No virtual destructor (the library's convention): owners hold the concrete type.
class MySPARSEFORM_BASE {
public:
    MySPARSEFORM_BASE();
    ~MySPARSEFORM_BASE();
    MySPARSEFORM_BASE(const MySPARSEFORM_BASE&) = delete;
    MySPARSEFORM_BASE& operator=(const MySPARSEFORM_BASE&) = delete;

    // Builds `form` from the outer vectors of S by the block rule, idx = (i div 4) << shift,
    // prints its memory lines and returns their total in MB.
    virtual float BuildForm(const OuterVectors& S, SparseForm4& form, int shift);
    // Files of another format: none here.
    virtual bool LoadOther(const char* fileName, const char firstBytes[4]);

    // One "***... MEM      = <MB> MB" line per array that exists; the total in MB.
    float FormMemory(const SparseForm4& form) const;
    void Clear();
    // The CHS4 file, written under a temporary name and renamed when complete: "Save: (OK) <name>",
    // or "Save: File <name> could not be saved (<why>)." with any old file left as it was.
    bool Save(const char* fileName) const;
    // Opens `file` and writes the CHS4 bytes into it, without committing it; false when a write
    // failed (file.Problem() says why).
    bool Write(CAtomicFile& file) const;
    // A CHS4 file, or through LoadOther a file of another format.  A damaged CHS4 file is
    // refused with one line saying what is wrong, and leaves both forms cleared.
    bool Load(const char* fileName);
    // The statistics block; innerDimLabel names CRS4's inner length "InnerDim" instead of
    // "VectorSize".
    void PrintStats(bool innerDimLabel = false) const;

    const char* tag;
    SparseForm4 CCS4;
    SparseForm4 CRS4;

protected:
    static bool WriteForm(const SparseForm4& form, CAtomicFile& f);
    // Empty on success, else what is wrong (the form is then released).
    static std::string ReadForm(SparseForm4& form, ModelFileReader& reader, const char* label);
    // "Load: File <name> could not be loaded. <problem>"
    static void ReportDamage(const char* fileName, const std::string& problem);
};

}  // namespace korvex
