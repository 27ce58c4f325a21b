% wavelet_model_oracle.m — the host references of the wavelet-model tests
% (tests/oracles/wavelet_recon.py), run by the interpreter the build chose (KORVEX_ORACLE_PYTHON).
%   wavelet_model_oracle('model', path, height, width, depth, taps, n, parts, seed)
%     writes a random MRP1 model for slices of height x width decomposed to depth levels.
%   [images, bound] = wavelet_model_oracle('recon', path, slices, depth, lo, hi)
%     the model's n x n x count images of the height x width x count slices over their PyWavelets
%     packet trees, and the largest difference float arithmetic on the device may make from each.
function [images, bound] = wavelet_model_oracle(command, varargin)
  python = getenv('KORVEX_ORACLE_PYTHON');
  if isempty(python)
    python = 'python3';
  end
  oracle = fullfile(fileparts(mfilename('fullpath')), '..', 'oracles', 'wavelet_recon.py');
  switch command
    case 'model'
      args = sprintf(' %d', varargin{2:end});
      run_oracle(python, oracle, sprintf('model "%s"%s', varargin{1}, args));
    case 'recon'
      [path, slices, depth, lo, hi] = varargin{:};
      dir = tempname();
      mkdir(dir);
      cleanup = onCleanup(@() remove_scratch(dir));
      write_values(fullfile(dir, 'in.f32'), slices(:), 'single');
      write_values(fullfile(dir, 'lo.f64'), lo(:), 'double');
      write_values(fullfile(dir, 'hi.f64'), hi(:), 'double');
      count = size(slices, 3);
      run_oracle(python, oracle, sprintf('recon "%s" "%s" %d %d %d %d', dir, path, size(slices, 1), ...
                 size(slices, 2), count, depth));
      images = read_doubles(fullfile(dir, 'images.f64'));
      bound = read_doubles(fullfile(dir, 'bound.f64'));
      n = round(sqrt(numel(images) / count));
      images = reshape(images, n, n, count);
      bound = reshape(bound, n, n, count);
    otherwise
      error('wavelet_model_oracle: unknown command %s', command);
  end
end

function remove_scratch(dir)
  confirm_recursive_rmdir(false, 'local');
  rmdir(dir, 's');
end

function run_oracle(python, oracle, arguments)
  [status, output] = system(sprintf('"%s" "%s" %s', python, oracle, arguments));
  if status ~= 0
    error('wavelet_model_oracle: the oracle failed:\n%s', output);
  end
end

function write_values(path, values, precision)
  fid = fopen(path, 'wb');
  fwrite(fid, values, precision);
  fclose(fid);
end

function values = read_doubles(path)
  fid = fopen(path, 'rb');
  values = fread(fid, Inf, 'double');
  fclose(fid);
end
