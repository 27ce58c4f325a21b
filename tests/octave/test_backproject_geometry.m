% test_backproject_geometry.m — the plug-in's images against the independent reference of
% backproject_reference.m, and the edge cases of the geometry.
%
% The comparisons are exact: the reference performs the same IEEE double operations in the same
% order (square root correctly rounded, no fused multiply-add in the plug-in's build), so any
% difference is a fault, not rounding.
1;

function check_equal(name, got, want)
  if ~isequal(size(got), size(want))
    error('%s: size %s, expected %s', name, mat2str(size(got)), mat2str(size(want)));
  end
  if ~isequal(got, want)
    error('%s: largest difference %g (of %g)', name, max(abs(got(:) - want(:))), max(abs(want(:))));
  end
end

function R = run(sc, n, mode, cores, varargin)
  R = backproject(sc.sigMat, n, sc.xs, sc.ys, sc.zs, sc.c, mode, sc.t, sc.fs, sc.width, cores, varargin{:});
end

function R = reference(sc, n, mode, varargin)
  R = backproject_reference(sc.sigMat, n, sc.xs, sc.ys, sc.zs, sc.c, mode, sc.t, sc.fs, sc.width, varargin{:});
end

sc = backproject_scene();

% Modes against the reference: odd and even sides (the grid offset depends on n/2), 3 threads,
% with and without a centre offset.
for n = [20 23]
  for mode = [1 2 3 0 NaN -1.5]
    name = sprintf('n = %d, mode %g', n, mode);
    check_equal(name, run(sc, n, mode, 3), reference(sc, n, mode));
    check_equal([name ', center'], run(sc, n, mode, 3, [0.0013 -0.0021]), ...
                reference(sc, n, mode, [0.0013 -0.0021]));
  end
end
% The scene must exercise all three kinds of samples, or the comparisons above prove little.
R3 = run(sc, 23, 3, 1);
assert(~isequal(R3, run(sc, 23, 1, 1)) && ~isequal(R3, run(sc, 23, 2, 1)), 'modes differ');
assert(~isequal(run(sc, 23, 1, 1, [0.0013 -0.0021]), run(sc, 23, 1, 1)), 'center moves the image');

% Modes 3, 0, NaN and any other value all sum p - t dp/dt.
for mode = [0 NaN 7 -1]
  check_equal(sprintf('mode %g as mode 3', mode), run(sc, 16, mode, 2), run(sc, 16, 3, 2));
end

% Thread counts: bit-identical images for 1, 2, 8 and 15 threads; below 1 the call runs on one.
base = run(sc, 37, 3, 1);
for cores = [2 8 15 0 -3 NaN 1.9]
  check_equal(sprintf('numCores %g', cores), run(sc, 37, 3, cores), base);
end

% n: 0 gives an empty 0x0 double; a fraction is truncated; a negative side gives the empty image.
R0 = run(sc, 0, 1, 4);
assert(isa(R0, 'double') && isequal(size(R0), [0 0]), 'n = 0');
check_equal('n = 5.9', run(sc, 5.9, 1, 2), run(sc, 5, 1, 2));
assert(isequal(size(run(sc, -4, 1, 2)), [0 0]), 'negative n');

% n = 1: the pitch is infinite (width 0: not a number), every position is not finite and lands
% on the first sample, so the pixel is the sum of the first samples.
first = sum(sc.sigMat(1, :));
assert(run(sc, 1, 1, 1) == first, 'n = 1');
w0 = sc; w0.width = 0;
assert(run(w0, 1, 1, 1) == first, 'n = 1, width 0');
check_equal('n = 1 reference', run(sc, 1, 3, 1), reference(sc, 1, 3));

% Sensors that are not finite contribute their first sample, wherever the pixel.
nf = sc; nf.xs = [NaN Inf -Inf]; nf.ys = [0 0 0]; nf.zs = [0 0 Inf]; nf.sigMat = sc.sigMat(:, 1:3);
check_equal('sensors not finite', run(nf, 6, 1, 2), sum(nf.sigMat(1, :)) * ones(6));

% Sensors outside the field: every position before the first sample gives the first sample,
% every position beyond the column the last one.
near = 1:numel(sc.xs) - 1;  % all but the far sensor
early = sc; early.t = sc.t + 50e-6; early.xs = sc.xs(near); early.ys = sc.ys(near); early.zs = sc.zs(near);
early.sigMat = sc.sigMat(:, near);
check_equal('all before the first sample', run(early, 8, 1, 2), sum(early.sigMat(1, :)) * ones(8));
far = sc; far.xs = sc.xs + 1;
check_equal('all beyond the last sample', run(far, 8, 1, 2), sum(sc.sigMat(end, :)) * ones(8));

% At the column's last sample the forward difference counts as zero: mode 2 adds nothing and the
% other modes add the sample itself.
check_equal('mode 2 at the last sample', run(far, 8, 2, 2), zeros(8));
check_equal('mode 3 at the last sample', run(far, 8, 3, 2), run(far, 8, 1, 2));
% One sample per sensor: every difference is that zero one, and t(2) is never needed.
one = sc; one.sigMat = sc.sigMat(1, :); one.t = sc.t(1);
check_equal('M = 1, mode 1', run(one, 6, 1, 2), sum(one.sigMat) * ones(6));
check_equal('M = 1, mode 2', run(one, 6, 2, 2), zeros(6));
% No samples or no sensors: nothing to add.
none = sc; none.sigMat = zeros(0, numel(sc.xs)); none.t = zeros(0, 1);
check_equal('M = 0', run(none, 4, 1, 2), zeros(4));
empty = sc; empty.sigMat = zeros(numel(sc.t), 0); empty.xs = []; empty.ys = []; empty.zs = [];
check_equal('N = 0', run(empty, 4, 1, 2), zeros(4));

% Rounding of the position s = kfs*d - off: kfs = 1 and off = 1 (c = fs = 1, t0 = 0), n = 3 and a
% width of 2 put pixel (0, 0) at (-2.5, 2.5), so a sensor at (d - 2.5, 2.5) has s = d - 1 exactly.
% Sample k holds 10*(k + 1), so the pixel shows k.
M = 8;
cases = {'2.5 -> 3',    3.5,    2;   % half away from zero
         '2.4999 -> 2', 3.4999, 1;
         '1.5 -> 2',    2.5,    1;
         '3.5 -> 4',    4.5,    3;
         '0.5 -> 1',    1.5,    0;
         '0.4999 -> 0', 1.4999, 0;   % r - 1 = -1 raised to 0
         '6.5 -> 7',    7.5,    6;
         '7.5 -> 8',    8.5,    7;   % the last sample
         '99 -> 99',    100,    7};  % lowered to the last sample
column = 10 * (1:M)';
t = (0:M - 1)';
for i = 1:size(cases, 1)
  R = backproject(column, 3, cases{i, 2} - 2.5, 2.5, 0, 1, 1, t, 1, 2, 1);
  if R(1, 1) ~= 10 * (cases{i, 3} + 1)
    error('rounding %s: sample %g, expected %d', cases{i, 1}, R(1, 1) / 10 - 1, cases{i, 3});
  end
end
% Negative positions (t0 = 5 makes off = 6): -2.5 rounds to -3 and -0.4999 to 0, both below the
% column, so both give the first sample.
for d = [3.5 5.5001]
  R = backproject(column, 3, d - 2.5, 2.5, 0, 1, 1, t + 5, 1, 2, 1);
  assert(R(1, 1) == 10, 'negative position %g', d - 6);
end

printf('test_backproject_geometry: all checks passed\n');
