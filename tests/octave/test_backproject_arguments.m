% test_backproject_arguments.m — the gateway's checks of input and output counts, classes and
% sizes, each with its exact message, and the accepted call forms (0 outputs, 12 and 13 inputs).
1;

% Script-local helpers come before their first use.
function two_outputs(a)
  [r1, r2] = backproject(a{:});
end

sc = backproject_scene();
args = {sc.sigMat, 9, sc.xs, sc.ys, sc.zs, sc.c, 1, sc.t, sc.fs, sc.width, 2};

wrong_inputs = ['Wrong number of input arguments for Recon = backproject(sigMat, n,  x_sensor, ' ...
                'y_sensor, z_sensor, c, image_select, t, fs, image_width, numCores)'];
wrong_outputs = ['Wrong number of output arguments for Recon = backproject(sigMat, n,  x_sensor, ' ...
                 'y_sensor, z_sensor, c, image_select, t, fs, image_width, numCores )'];
not_double = 'All input arguments must be double for fcn Recon = backproject(...)';
t_rows = 't must have the same number of elements as sigMat has rows';

% Input counts below eleven.
for count = [0 1 10]
  mex_expect_error('backproject', sprintf('%d inputs', count), @() backproject(args{1:count}), wrong_inputs);
end

% Two outputs, and the input count is checked before the output count.
mex_expect_error('backproject', '2 outputs', @() two_outputs(args), wrong_outputs);
mex_expect_error('backproject', '10 inputs, 2 outputs', @() two_outputs(args(1:10)), wrong_inputs);

% Each of the first eleven inputs in another class; the class check comes after both counts.
classes = {@single, @int32, @(v) v > 0};
for i = 1:11
  for c = 1:numel(classes)
    bad = args;
    bad{i} = classes{c}(bad{i});
    mex_expect_error('backproject', sprintf('input %d as %s', i, class(bad{i})), @() backproject(bad{:}), not_double);
  end
end
bad = args; bad{2} = 'a';
mex_expect_error('backproject', 'n as char', @() backproject(bad{:}), not_double);
bad = args; bad{7} = {1};
mex_expect_error('backproject', 'image_select as cell', @() backproject(bad{:}), not_double);

% t: a row vector (M > 1), one time too few, one too many, and M rows without any column.
bad = args; bad{8} = sc.t';
mex_expect_error('backproject', 'row vector t', @() backproject(bad{:}), t_rows);
bad = args; bad{8} = sc.t(1:end-1);
mex_expect_error('backproject', 't one short', @() backproject(bad{:}), t_rows);
bad = args; bad{8} = [sc.t; 1];
mex_expect_error('backproject', 't one long', @() backproject(bad{:}), t_rows);
bad = args; bad{8} = zeros(size(sc.sigMat, 1), 0);
mex_expect_error('backproject', 't without columns', @() backproject(bad{:}), t_rows);
% A row vector is fine when there is one sample.
one = args; one{1} = sc.sigMat(1, :); one{8} = sc.t(1);
R = backproject(one{:});
assert(isequal(size(R), [9 9]));

% Shorter arrays than the computation reads are refused, not read past their end.
sensors = 'x_sensor, y_sensor and z_sensor must each hold at least as many values as sigMat has columns';
for i = 3:5
  bad = args; bad{i} = bad{i}(1:end-1);
  mex_expect_error('backproject', sprintf('input %d one sensor short', i), @() backproject(bad{:}), sensors);
end
center_msg = 'center must be a double array of at least two values';
mex_expect_error('backproject', 'center of one value', @() backproject(args{:}, 0.001), center_msg);
mex_expect_error('backproject', 'center single', @() backproject(args{:}, single([0 0])), center_msg);
mex_expect_error('backproject', 'sparse sigMat', ...
    @() backproject(sparse(sc.sigMat), args{2:end}), 'backproject needs full (not sparse) arrays');

% n: one finite value that fits int.  A side that is not finite or beyond int has no image size,
% and is refused by name before any image is asked of the host.
% {case, n, message}
side_cases = {
  'n Inf',         Inf,        'n must be finite, not Inf'
  'n -Inf',        -Inf,       'n must be finite, not -Inf'
  'n NaN',         NaN,        'n must be finite, not NaN'
  'n 1e300',       1e300,      'n must be at most 2147483647, not 1e+300'
  'n 2^31',        2^31,       'n must be at most 2147483647, not 2147483648'
  'n complex',     9 + 1i,     'n must be a real numeric scalar, not a complex double'
  'n two values',  [9 9],      'n must be a real numeric scalar, not a 1 x 2 array'
  'n empty',       [],         'n must be a real numeric scalar, not a 0 x 0 array'
  % Within int, but n * n * 8 bytes is more than an address can count.
  'n 2^31 - 1',    2^31 - 1,   'backproject: out of memory for Recon'
};
for k = 1:size(side_cases, 1)
  bad = args; bad{2} = side_cases{k, 2};
  mex_expect_error('backproject', side_cases{k, 1}, @() backproject(bad{:}), side_cases{k, 3});
end
% c, image_select, fs, image_width and numCores: one real value each, whatever the value.
% {input, name}
scalar_inputs = {6, 'c'; 7, 'image_select'; 9, 'fs'; 10, 'image_width'; 11, 'numCores'};
% {case, value, what the message says it is}
shapes = {'empty', [], '0 x 0 array'; 'two values', [1 2], '1 x 2 array'; 'complex', 1 + 1i, 'complex double'};
for i = 1:size(scalar_inputs, 1)
  for k = 1:size(shapes, 1)
    bad = args; bad{scalar_inputs{i, 1}} = shapes{k, 2};
    mex_expect_error('backproject', sprintf('%s %s', scalar_inputs{i, 2}, shapes{k, 1}), @() backproject(bad{:}), ...
                     [scalar_inputs{i, 2} ' must be a real numeric scalar, not a ' shapes{k, 3}]);
  end
end

% Finite negative sides, however large, still give the empty image; a fraction is truncated.
for n = [-1e300, -2^31, -0.5]
  bad = args; bad{2} = n;
  assert(isequal(size(backproject(bad{:})), [0 0]), 'n = %g: not the empty image', n);
end
bad = args; bad{2} = 9.75;
assert(isequal(backproject(bad{:}), backproject(args{:})), 'n = 9.75 is not truncated to 9');

% Accepted forms: no output (the image lands in ans), 12 inputs, 13 inputs.
R11 = backproject(args{:});
backproject(args{:});
assert(isequal(ans, R11), 'zero outputs: the image goes to the first output slot');
assert(isequal(backproject(args{:}, [0 0]), R11), '12 inputs with center [0 0]');
assert(isequal(backproject(args{:}, [0.001 0.002], 'ignored'), R11), '13 inputs ignore the twelfth');
assert(isequal(backproject(args{:}, [0.001; 0.002; 7]), ...
               backproject(args{:}, [0.001 0.002])), 'center: the first two values count');
assert(isa(R11, 'double') && isreal(R11) && isequal(size(R11), [9 9]));

printf('test_backproject_arguments: all checks passed\n');
