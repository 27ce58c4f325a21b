% test_backproject_num_cores.m — numCores is clamped to the processors available (and at least
% one): a huge, infinite, not-a-number or negative request gives the image of one thread, and the
% host survives it.  The image is large enough that an unclamped request would be asked of the
% OpenMP runtime as tens of thousands of threads.
1;

sc = backproject_scene();
n = 220;
args = {sc.sigMat, n, sc.xs, sc.ys, sc.zs, sc.c, 1, sc.t, sc.fs, sc.width};
one = backproject(args{:}, 1);
assert(isequal(size(one), [n n]));
requests = [1e9, 2^31, 1e18, Inf, -Inf, NaN, -5, 0, 0.5, 3];
for r = requests
  R = backproject(args{:}, r);
  assert(isequal(R, one), sprintf('numCores = %g gives another image', r));
end
printf('test_backproject_num_cores: all checks passed\n');
