% test_backproject_round_isolation.m — the plug-in exports a function named round that answers 0
% for infinities and not-a-number; loading it (and, run under LD_PRELOAD, placing it ahead of the
% C library in the lookup order) must not change what the rest of the process gets from the C
% library's round.  Octave's own round calls the C library's.
1;

function check_c_round()
  values =   [2.5 -2.5 2.4999 -0.5 0.5 NaN  Inf  -Inf];
  expected = [3   -3   2      -1   1   NaN  Inf  -Inf];
  got = round(values);
  if ~isequaln(got, expected)
    error('round in the host gives %s, expected %s', mat2str(got), mat2str(expected));
  end
end

check_c_round();
% The plug-in in use in the same process: at n = 1 every position is infinite and its own
% rounding sends it to the first sample (the C library's would give no defined index).
sigMat = [1 2; 3 4; 5 6];
R = backproject(sigMat, 1, [0 0.001], [0 0], [0 0], 1500, 1, [0; 1; 2], 1, 1, 2);
assert(R == 3, 'backproject at n = 1 sums the first samples');
check_c_round();

printf('test_backproject_round_isolation: all checks passed\n');
