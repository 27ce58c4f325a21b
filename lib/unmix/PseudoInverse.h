// Moore–Penrose pseudo-inverse of a small dense matrix, with the customary default tolerance.
#pragma once

#include <Eigen/Dense>

namespace korvex {

// Relative machine precision of double, written out so that the tolerance does not depend on
// a header's spelling of it.
constexpr double kUnmixEpsilon = 2.220446049250313e-16;

// pinv(m), an m.cols() × m.rows() matrix, from the thin singular value decomposition: singular
// values above max(rows, cols) · eps · sigma_max are inverted, the others dropped.  An empty m
// gives the empty-shaped zero matrix; an m with a NaN or infinite entry gives a matrix of NaN,
// because such a matrix has no decomposition and a quiet zero would look like a valid result.
Eigen::MatrixXd PseudoInverse(const Eigen::MatrixXd& m);

}  // namespace korvex
