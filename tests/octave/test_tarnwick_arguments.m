% test_tarnwick_arguments.m — the gateway's checks of its input and output counts and of the
% path argument, each with its exact message; the count of inputs is checked first.
1;

function outputs(count, varargin)
  out = cell(1, count);
  [out{:}] = tarnwick(varargin{:});
end

function no_output(varargin)
  tarnwick(varargin{:});
end

wrong_inputs = 'Wrong number of input arguments for [Mi,Ri,places,n] = tarnwick(path)';
wrong_outputs = 'Wrong number of output arguments for [Mi,Ri,places,n] = tarnwick(path)';
not_text = 'path must be a character array for [Mi,Ri,places,n] = tarnwick(path)';

folder = tarnwick_cases('example');
unwind_protect
  path = fullfile(folder, 'example.mrp1');

  mex_expect_error('tarnwick', 'no input', @() outputs(4), wrong_inputs);
  mex_expect_error('tarnwick', 'two inputs', @() outputs(4, path, path), wrong_inputs);
  mex_expect_error('tarnwick', 'two inputs, one output', @() outputs(1, path, path), wrong_inputs);
  mex_expect_error('tarnwick', 'no output', @() no_output(path), wrong_outputs);
  for count = [1 3 5]
    mex_expect_error('tarnwick', sprintf('%d outputs', count), @() outputs(count, path), wrong_outputs);
  end

  non_text = {3, [], {path}, int8(path), single(1), true, struct('path', path)};
  for k = 1:numel(non_text)
    mex_expect_error('tarnwick', sprintf('path as %s', class(non_text{k})), @() outputs(4, non_text{k}), not_text);
  end

  missing = fullfile(folder, 'absent.mrp1');
  mex_expect_error('tarnwick', 'missing file', @() outputs(4, missing), ['File ' missing ' could not be opened']);

  % The accepted call.
  [Mi, Ri, places, n] = tarnwick(path);
  assert(numel(Mi) == 2 && n == 2);
unwind_protect_cleanup
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end_unwind_protect

printf('test_tarnwick_arguments: all checks passed\n');
