% wavelet_oracle.m — the PyWavelets oracle of the wavelet tests (tests/oracles/wavelet.py), run by
% the Python interpreter the build chose (KORVEX_TEST_PYTHON; the oracle's path in
% KORVEX_TEST_ORACLE).
%   [lo, hi] = wavelet_oracle('filters', name)
%     the decomposition filters of a PyWavelets wavelet, as rows.
%   [values, bound] = wavelet_oracle('tree', X, n_t, n_proj, depth, lo, hi)
%     for each column of X, read as an n_t x n_proj image, the first L values of its wavelet
%     packet tree of that depth (L x columns), and the largest difference float arithmetic on
%     the device may make from each.
function [first, second] = wavelet_oracle(command, varargin)
  python = getenv('KORVEX_TEST_PYTHON');
  oracle = getenv('KORVEX_TEST_ORACLE');
  if isempty(python) || isempty(oracle)
    error('wavelet_oracle: KORVEX_TEST_PYTHON and KORVEX_TEST_ORACLE must be set');
  end
  dir = tempname();
  mkdir(dir);
  cleanup = onCleanup(@() remove_scratch(dir));
  file = @(name) fullfile(dir, name);
  switch command
    case 'filters'
      name = varargin{1};
      run_oracle(python, oracle, sprintf('filters "%s" %s', dir, name));
      first = read_doubles(file([name '.lo.f64']))';
      second = read_doubles(file([name '.hi.f64']))';
    case 'tree'
      [X, n_t, n_proj, depth, lo, hi] = varargin{:};
      write_doubles(file('x.f64'), X(:));
      write_doubles(file('lo.f64'), lo(:));
      write_doubles(file('hi.f64'), hi(:));
      run_oracle(python, oracle, sprintf('tree "%s" %d %d %d %d "%s" "%s" "%s" "%s"', file('x.f64'), ...
                 size(X, 2), n_t, n_proj, depth, file('lo.f64'), file('hi.f64'), file('out.f64'), ...
                 file('bound.f64')));
      first = reshape(read_doubles(file('out.f64')), [], size(X, 2));
      second = reshape(read_doubles(file('bound.f64')), [], size(X, 2));
    otherwise
      error('wavelet_oracle: unknown command %s', command);
  end
end

function remove_scratch(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end

function run_oracle(python, oracle, arguments)
  [status, output] = system(sprintf('"%s" "%s" %s', python, oracle, arguments));
  if status ~= 0
    error('wavelet_oracle: the oracle failed:\n%s', output);
  end
end

function write_doubles(path, values)
  fid = fopen(path, 'wb');
  fwrite(fid, values, 'double');
  fclose(fid);
end

function values = read_doubles(path)
  fid = fopen(path, 'rb');
  values = fread(fid, Inf, 'double');
  fclose(fid);
end
