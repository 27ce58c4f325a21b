// SparseProduct.cpp — the product of two sparse matrices as a dense float matrix.
#include "SparseProduct.h"

#include <algorithm>
#include <cstddef>

std::vector<float> DenseProduct(const mexargs::SparseColumns& a, const mexargs::SparseColumns& r)
{
  const std::size_t rows = static_cast<std::size_t>(a.m);
  std::vector<float> F(rows * static_cast<std::size_t>(r.n), 0.0f);
  // One column of the product in double; untouched rows stay zero, as entries the product lacks.
  std::vector<double> column(rows, 0.0);
  for (std::int64_t j = 0; j < r.n; ++j) {
    for (mwIndex e = r.starts[j]; e < r.starts[j + 1]; ++e) {
      const mwIndex k = r.rows[e];
      const double g = r.values[e];
      for (mwIndex q = a.starts[k]; q < a.starts[k + 1]; ++q) column[a.rows[q]] += g * a.values[q];
    }
    std::transform(column.begin(), column.end(), F.begin() + static_cast<std::ptrdiff_t>(j * a.m),
                   [](double v) { return static_cast<float>(v); });
    std::fill(column.begin(), column.end(), 0.0);
  }
  return F;
}
