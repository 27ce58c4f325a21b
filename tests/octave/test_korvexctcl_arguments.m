% test_korvexctcl_arguments.m — the gateway's checks of the numbers it is given, each refused by
% name before anything reads it as a number, with or without a device context: depth and n of
% 'reconstruct' (class, size, finiteness, whole numbers, range) and the coefficients of
% 'setfilters'.  A cell, a struct or a text is an argument error, never "Out of memory".
1;

function reconstruct(varargin)
  images = korvexctcl('reconstruct', varargin{:});
end

call = 'korvexctcl(''reconstruct'', slices, depth, n): ';
real_scalar = ' must be a real numeric scalar, not a ';
slices = single(rand(8, 6, 2));

% {case, depth, n, message after the call}
cases = {
  'depth a cell',              {2},         4,      ['depth' real_scalar 'cell']
  'depth a struct',            struct(),    4,      ['depth' real_scalar 'struct']
  'depth a text',              '2',         4,      ['depth' real_scalar 'char']
  'depth logical',             true,        4,      ['depth' real_scalar 'logical']
  'depth complex',             2 + 1i,      4,      ['depth' real_scalar 'complex double']
  'depth sparse',              sparse(2),   4,      ['depth' real_scalar 'sparse double']
  'depth a function handle',   @sin,        4,      ['depth' real_scalar 'function_handle']
  'depth two values',          [2 3],       4,      ['depth' real_scalar '1 x 2 array']
  'depth empty',               [],          4,      ['depth' real_scalar '0 x 0 array']
  'depth NaN',                 NaN,         4,      'depth must be finite, not NaN'
  'depth Inf',                 Inf,         4,      'depth must be finite, not Inf'
  'depth -Inf',                -Inf,        4,      'depth must be finite, not -Inf'
  'depth a fraction',          2.5,         4,      'depth must be a whole number, not 2.5'
  'depth nearly whole',        2 + 2^-40,   4,      'depth must be a whole number, not 2.0000000000009095'
  'depth 1e300',               1e300,       4,      'depth must be from -2147483648 to 2147483647, not 1e+300'
  'depth 2^31',                2^31,        4,      'depth must be from -2147483648 to 2147483647, not 2147483648'
  'n a cell',                  2,           {4},    ['n' real_scalar 'cell']
  'n a text',                  2,           'abc',  ['n' real_scalar 'char']
  'n 3 x 1 x 2',               2,           ones(3, 1, 2), ['n' real_scalar '3 x 1 x 2 array']
  'n NaN',                     2,           NaN,    'n must be finite, not NaN'
  'n Inf',                     2,           Inf,    'n must be finite, not Inf'
  'n a fraction',              2,           4.5,    'n must be a whole number, not 4.5'
  'n 0',                       2,           0,      'n must be from 1 to 46340, not 0'
  'n -3',                      2,           -3,     'n must be from 1 to 46340, not -3'
  'n 46341',                   2,           46341,  'n must be from 1 to 46340, not 46341'
  'n 1e300',                   2,           1e300,  'n must be from 1 to 46340, not 1e+300'
  'n int8 beyond',             2,           int8(-128), 'n must be from 1 to 46340, not -128'
  'depth before n',            {2},         {4},    ['depth' real_scalar 'cell']
};

% The same messages without a context, in a new one, and with filters set.
[lo, hi] = wavelet_oracle('filters', 'haar');
states = {'no context', 'a new context', 'filters set'};
korvexctcl('cleanup');
unwind_protect
  for s = 1:numel(states)
    if s == 2
      korvexctcl('init');
    elseif s == 3
      korvexctcl('setfilters', lo, hi);
    end
    for k = 1:rows(cases)
      [name, depth, n, message] = cases{k, :};
      mex_expect_error('korvexctcl', sprintf('%s, %s', name, states{s}), @() reconstruct(slices, depth, n), ...
                       [call message]);
    end
  end

  % Slices: a real full single or double array of at most three dimensions.
  slice_message = ['korvexctcl(''reconstruct'', slices, depth, n): slices must be a real full single or double ' ...
                   'array of Height x Width x count'];
  bad_slices = {
    'a cell', {slices}
    'complex', double(slices) * 1i
    'int16', int16(slices)
    'sparse', sparse(double(slices(:, :, 1)))
    'four dimensions', ones(2, 2, 2, 2)
  };
  for k = 1:rows(bad_slices)
    mex_expect_error('korvexctcl', ['slices ' bad_slices{k, 1}], @() reconstruct(bad_slices{k, 2}, 2, 4), ...
                     slice_message);
  end

  % Filter coefficients must be finite, in either class; the first one that is not is named.
  filters_call = 'korvexctcl(''setfilters'', Lo_D, Hi_D): ';
  % {case, Lo_D, Hi_D, message after the call}
  filter_cases = {
    'NaN in Lo_D',            [lo(1) NaN],          hi,                   'Lo_D must hold finite values, not NaN (coefficient 2)'
    'Inf in Hi_D',            lo,                   [Inf hi(2)],          'Hi_D must hold finite values, not Inf (coefficient 1)'
    'single -Inf in Hi_D',    single(lo),           single([hi(1) -Inf]), 'Hi_D must hold finite values, not -Inf (coefficient 2)'
    'Lo_D before Hi_D',       [NaN NaN],            [NaN NaN],            'Lo_D must hold finite values, not NaN (coefficient 1)'
  };
  for k = 1:rows(filter_cases)
    [name, l, h, message] = filter_cases{k, :};
    mex_expect_error('korvexctcl', name, @() korvexctcl('setfilters', l, h), [filters_call message]);
  end
unwind_protect_cleanup
  korvexctcl('cleanup');
end_unwind_protect

printf('test_korvexctcl_arguments: all checks passed\n');
