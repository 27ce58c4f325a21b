% test_quillmap_product.m — quillmap transforms each column of the sparse product A_mat * Rik,
% read as an n_t x n_proj slice, into the first L values of its wavelet packet tree: against the
% PyWavelets tree of each column, within the bound of float arithmetic the oracle derives; depth
% truncated toward zero; a product without columns.
1;

korvexctcl('init');
[lo, hi] = wavelet_oracle('filters', 'db2');
n_t = 12;
n_proj = 9;
rand('seed', 7);
randn('seed', 8);
A_mat = sprandn(n_t * n_proj, 30, 0.2);
Rik = sprandn(30, 5, 0.3);
% A column of Rik without entries gives a zero slice, whose coefficients are all zero.
Rik(:, 4) = 0;
Q = full(A_mat * Rik);

for depth = [1 2 3]
  A_out = quillmap(A_mat, Rik, n_t, n_proj, depth, lo, hi);
  [expected, bound] = wavelet_oracle('tree', Q, n_t, n_proj, depth, lo, hi);
  if ~isequal(size(A_out), size(expected))
    error('depth %d: A_out is %d x %d, PyWavelets gives %d x %d', depth, size(A_out), size(expected));
  end
  worst = max(abs(A_out(:) - expected(:)) ./ bound(:));
  if ~(worst <= 1)
    error('depth %d: A_out differs from the PyWavelets tree by %g of the bound', depth, worst);
  end
  if any(A_out(:, 4) ~= 0)
    error('depth %d: the empty column gives non-zero coefficients', depth);
  end
end

% Depth 2.7 is depth 2.
if ~isequal(quillmap(A_mat, Rik, n_t, n_proj, 2.7, lo, hi), quillmap(A_mat, Rik, n_t, n_proj, 2, lo, hi))
  error('depth 2.7 differs from depth 2');
end

% Depth 1: each column of A_out is [A; H; V; D] of one level, 4 * 7 * 6 values here.
one = quillmap(A_mat, Rik, n_t, n_proj, 1, lo, hi);
if ~isequal(size(one), [4 * 7 * 6, 5])
  error('depth 1: A_out is %d x %d', size(one));
end

% Without columns: L x 0, nothing transformed; L = 3 * 7 * 6 + 4 * 5 * 4 at depth 2.
none = quillmap(A_mat, sparse(30, 0), n_t, n_proj, 2, lo, hi);
if ~isequal(size(none), [3 * 7 * 6 + 4 * 5 * 4, 0])
  error('no columns: A_out is %d x %d', size(none));
end

korvexctcl('cleanup');
