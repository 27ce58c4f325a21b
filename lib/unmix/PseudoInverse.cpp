// Pseudo-inverse by Jacobi SVD with the default tolerance max(rows, cols) · eps · sigma_max.
#include "PseudoInverse.h"

#include <algorithm>
#include <limits>

namespace korvex {

Eigen::MatrixXd PseudoInverse(const Eigen::MatrixXd& m) {
    const Eigen::Index rows = m.rows();
    const Eigen::Index cols = m.cols();
    if (rows == 0 || cols == 0) return Eigen::MatrixXd::Zero(cols, rows);
    // The decomposition refuses non-finite input and leaves its singular values undefined.
    if (!m.allFinite()) return Eigen::MatrixXd::Constant(cols, rows, std::numeric_limits<double>::quiet_NaN());

    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::VectorXd& sigma = svd.singularValues();  // sorted, largest first
    const double tolerance = static_cast<double>(std::max(rows, cols)) * kUnmixEpsilon * sigma(0);
    // Strictly greater: a zero matrix has tolerance 0 and keeps no singular value.
    const Eigen::VectorXd inverted = (sigma.array() > tolerance).select(sigma.array().inverse(), 0.0);
    return svd.matrixV() * inverted.asDiagonal() * svd.matrixU().transpose();
}

}  // namespace korvex
