% test_quillmap_arguments.m — quillmap's checks, each with its exact message, before anything is
% allocated; the message when the library has no device context (before init, after a failed
% init, after cleanup); and the calls of the korvexctcl gateway that creates and releases that
% context.
1;

function no_output(a)
  quillmap(a{:});
end

function one_output(a)
  r = quillmap(a{:});
end

function two_outputs(a)
  [r1, r2] = quillmap(a{:});
end

function version_output(varargin)
  text = korvexctcl('version', varargin{:});
end

function init_output()
  r = korvexctcl('init');
end

signature = 'A_out = quillmap( A_mat, Rik, n_t,n_proj,depth,Lo_D,Hi_D )';
wrong_inputs = ['Wrong number of input arguments for ' signature];
wrong_outputs = ['Wrong number of output arguments for ' signature];
no_context = 'no device context: call korvexctcl(''init'') first';
not_sparse = 'A_mat and Rik must be real sparse double matrices';
inner = 'A_mat and Rik inner dims do NOT agree';
slice_size = 'n_t and n_proj must be at least 1, with n_t*n_proj at most 2147483647';
rows = 'A_mat must have n_t*n_proj rows';
filters = 'Lo_D and Hi_D must be real double vectors of the same length, 1 to 32 coefficients';
empty_level = 'A level of this depth has no coefficients (a one-tap filter halves the slice at each level)';

haar = [1 1] / sqrt(2);
haar_high = [1 -1] / sqrt(2);
A_mat = sprandn(6, 4, 0.6);
Rik = sprandn(4, 3, 0.6);
args = {A_mat, Rik, 2, 3, 1, haar, haar_high};

% Before the context exists the plug-in says so, and what to call.
korvexctcl('cleanup');
mex_expect_error('quillmap', 'before init', @() one_output(args), no_context);
% The arguments are checked first.
bad = args; bad{3} = 3;
mex_expect_error('quillmap', 'R is not n_t*n_proj, before init', @() one_output(bad), rows);
korvexctcl('init');
one_output(args);
% A second init keeps the context.
korvexctcl('init');
one_output(args);

% Input and output counts, inputs first.
for count = [0 1 6]
  mex_expect_error('quillmap', sprintf('%d inputs', count), @() one_output(args(1:count)), wrong_inputs);
end
mex_expect_error('quillmap', '8 inputs', @() one_output([args {1}]), wrong_inputs);
mex_expect_error('quillmap', 'no output', @() no_output(args), wrong_outputs);
mex_expect_error('quillmap', 'two outputs', @() two_outputs(args), wrong_outputs);
mex_expect_error('quillmap', '6 inputs, two outputs', @() two_outputs(args(1:6)), wrong_inputs);

% Matrix arguments.
bad = args; bad{1} = full(A_mat);
mex_expect_error('quillmap', 'full A_mat', @() one_output(bad), not_sparse);
bad = args; bad{2} = logical(Rik);
mex_expect_error('quillmap', 'logical Rik', @() one_output(bad), not_sparse);
bad = args; bad{2} = sprandn(5, 3, 0.5);
mex_expect_error('quillmap', 'A_mat of 4 columns, Rik of 5 rows', @() one_output(bad), inner);
bad = args; bad{1} = full(A_mat); bad{2} = sprandn(5, 3, 0.5);
mex_expect_error('quillmap', 'full A_mat checked before the inner dimensions', @() one_output(bad), not_sparse);

% Slice sizes.
bad = args; bad{3} = 3;
mex_expect_error('quillmap', 'R is not n_t*n_proj', @() one_output(bad), rows);
bad = args; bad{3} = 0;
mex_expect_error('quillmap', 'n_t = 0', @() one_output(bad), slice_size);
bad = args; bad{3} = -2; bad{4} = -3;
mex_expect_error('quillmap', 'negative sizes of product R', @() one_output(bad), slice_size);
bad = args; bad{3} = 2.9; bad{4} = 3.99;
one_output(bad);  % truncated to 2 x 3
bad = args; bad{3} = int8(2); bad{4} = single(3); bad{5} = uint16(1);
one_output(bad);  % any real numeric class

% n_t, n_proj and depth: one finite real number each, refused by name before any is used.
real_scalar = ' must be a real numeric scalar, not a ';
% {case, input, value, message}
size_cases = {
  'n_t a cell',        3, {2},        ['n_t' real_scalar 'cell']
  'n_t a text',        3, '2',        ['n_t' real_scalar 'char']
  'n_t a struct',      3, struct(),   ['n_t' real_scalar 'struct']
  'n_t logical',       3, true,       ['n_t' real_scalar 'logical']
  'n_t complex',       3, 2 + 0.5i,   ['n_t' real_scalar 'complex double']
  'n_t sparse',        3, sparse(2),  ['n_t' real_scalar 'sparse double']
  'n_t two values',    3, [2 2],      ['n_t' real_scalar '1 x 2 array']
  'n_t empty',         3, [],         ['n_t' real_scalar '0 x 0 array']
  'n_t Inf',           3, Inf,        'n_t must be finite, not Inf'
  'n_t NaN',           3, NaN,        'n_t must be finite, not NaN'
  'n_proj -Inf',       4, -Inf,       'n_proj must be finite, not -Inf'
  'n_proj a cell',     4, {3},        ['n_proj' real_scalar 'cell']
  'depth NaN',         5, NaN,        'depth must be finite, not NaN'
  'depth Inf',         5, Inf,        'depth must be finite, not Inf'
  'depth a cell',      5, {1},        ['depth' real_scalar 'cell']
};
for k = 1:size(size_cases, 1)
  [name, input, value, message] = size_cases{k, :};
  bad = args; bad{input} = value;
  mex_expect_error('quillmap', name, @() one_output(bad), message);
end
% Finite values beyond int saturate and meet the size checks.
bad = args; bad{3} = 1e300;
mex_expect_error('quillmap', 'n_t 1e300', @() one_output(bad), slice_size);

% Filters.
bad = args; bad{7} = [1 -1 0] / sqrt(2);
mex_expect_error('quillmap', 'Hi_D longer than Lo_D', @() one_output(bad), filters);
bad = args; bad{6} = ones(1, 33); bad{7} = ones(1, 33);
mex_expect_error('quillmap', '33 taps', @() one_output(bad), filters);
bad = args; bad{6} = []; bad{7} = [];
mex_expect_error('quillmap', 'no taps', @() one_output(bad), filters);
bad = args; bad{6} = single(haar);
mex_expect_error('quillmap', 'single Lo_D', @() one_output(bad), filters);
bad = args; bad{7} = sparse(haar_high);
mex_expect_error('quillmap', 'sparse Hi_D', @() one_output(bad), filters);
bad = args; bad{6} = ones(1, 32); bad{7} = ones(1, 32);
one_output(bad);  % 32 taps are accepted
bad = args; bad{5} = 2; bad{6} = 1; bad{7} = 1;
mex_expect_error('quillmap', 'one tap, 2 x 3 to depth 2', @() one_output(bad), empty_level);
% One tap on 7 x 7 to depth 2: 16 tree values for an L of 31.
mex_expect_error('quillmap', 'one tap, 7 x 7 to depth 2', ...
                 @() one_output({sprandn(49, 4, 0.5), Rik, 7, 7, 2, 1, 1}), ...
                 'The wavelet packet tree of this depth holds fewer than L coefficients (a one-tap filter on odd sizes)');

% No columns: L x 0.
out = quillmap(A_mat, sparse(4, 0), 2, 3, 1, haar, haar_high);
if ~isequal(size(out), [4 * 1 * 2, 0])
  error('no columns: A_out is %d x %d', size(out));
end

% The korvexctcl gateway.
usage = ['Usage: korvexctcl(''init''), korvexctcl(''init'', type, name, platform), korvexctcl(''cleanup''), ' ...
         'text = korvexctcl(''version'') or text = korvexctcl(''version'', type, name, platform), ' ...
         'korvexctcl(''setfilters'', Lo_D, Hi_D), korvexctcl(''loadmodel'', path), ' ...
         'images = korvexctcl(''reconstruct'', slices, depth, n), korvexctcl(''mbrprepare'', setup), ' ...
         '[images, info] = korvexctcl(''mbrreconstruct'', raw, options)'];
selectors = '''init'' and ''version'' take no selectors or all three (type, name, platform), each a text, '''' or []';
mex_expect_error('korvexctcl', 'no operation', @() korvexctcl(), usage);
mex_expect_error('korvexctcl', 'numeric operation', @() korvexctcl(3), usage);
mex_expect_error('korvexctcl', 'unknown operation', @() korvexctcl('start'), usage);
mex_expect_error('korvexctcl', 'cleanup with an argument', @() korvexctcl('cleanup', 1), usage);
mex_expect_error('korvexctcl', 'one selector', @() korvexctcl('init', 'cpu'), selectors);
mex_expect_error('korvexctcl', 'numeric selectors', @() korvexctcl('init', 1, 2, 3), selectors);
mex_expect_error('korvexctcl', 'init with an output', @() init_output(), '''init'' and ''cleanup'' return nothing');
no_version = ['No version text: the binary cache korvexctcl.bin in the current folder holds no entry for the ' ...
              'selected device'];
old = pwd();
scratch = tempname();
mkdir(scratch);
cd(scratch);
mex_expect_error('korvexctcl', 'version without a cache', @() version_output(), no_version);
cd(old);
rmdir(scratch);
% A failed init leaves no context, and the message says where to look.
korvexctcl('cleanup');
mex_expect_error('korvexctcl', 'no such platform', @() korvexctcl('init', [], 'NoSuchDevice', 'NoSuchPlatform'), ...
                 'InitCL could not create the library''s device context (its report is printed above)');
mex_expect_error('quillmap', 'after a failed init', @() one_output(args), no_context);
% Empty selectors count as absent.
korvexctcl('init', '', [], '');
one_output(args);
korvexctcl('cleanup');
mex_expect_error('quillmap', 'after cleanup', @() one_output(args), no_context);
