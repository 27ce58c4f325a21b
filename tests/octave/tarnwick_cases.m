% tarnwick_cases.m — writes the named model files of tests/oracles/mrp1_cases.py into a new
% temporary folder and returns the folder; the caller removes it with rmdir(folder, 's').
function folder = tarnwick_cases(varargin)
  folder = tempname();
  if ~mkdir(folder)
    error('tarnwick_cases: cannot create %s', folder);
  end
  oracle = fullfile(fileparts(mfilename('fullpath')), '..', 'oracles', 'mrp1_cases.py');
  % The build names the interpreter that has NumPy and SciPy.
  python = getenv('KORVEX_ORACLE_PYTHON');
  if isempty(python)
    python = 'python3';
  end
  command = sprintf('"%s" "%s" "%s" %s', python, oracle, folder, strjoin(varargin, ' '));
  [status, out] = system(command);
  if status ~= 0
    error('tarnwick_cases: %s failed:\n%s', command, out);
  end
end
