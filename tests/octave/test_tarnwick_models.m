% test_tarnwick_models.m — model files written by the Python writer come back as the matrices
% it wrote: cells of partCount x 1, sparse double Mi and Ri, places increased by 1, and n.
1;

function check_model(folder, name)
  [Mi, Ri, places, n] = tarnwick(fullfile(folder, [name '.mrp1']));
  expected = load(fullfile(folder, [name '.mat']));
  count = numel(expected.Mi);
  assert(iscell(Mi) && iscell(Ri) && iscell(places), '%s: three cells', name);
  assert(isequal(size(Mi), [count 1]) && isequal(size(Ri), [count 1]) && isequal(size(places), [count 1]), ...
         '%s: cells of %d x 1', name, count);
  assert(isa(n, 'double') && isequal(n, expected.n), '%s: n', name);
  for i = 1:count
    assert(issparse(Mi{i}) && isa(Mi{i}, 'double') && isreal(Mi{i}), '%s: Mi{%d} sparse double', name, i);
    assert(issparse(Ri{i}) && isa(Ri{i}, 'double') && isreal(Ri{i}), '%s: Ri{%d} sparse double', name, i);
    assert(~issparse(places{i}) && isa(places{i}, 'double'), '%s: places{%d} full double', name, i);
    % The file's float32 values, widened exactly.
    assert(isequal(size(Mi{i}), size(expected.Mi{i})) && isequal(Mi{i}, expected.Mi{i}), '%s: Mi{%d}', name, i);
    assert(isequal(size(Ri{i}), size(expected.Ri{i})) && isequal(Ri{i}, expected.Ri{i}), '%s: Ri{%d}', name, i);
    assert(isequal(places{i}, expected.places{i} + 1), '%s: places{%d}', name, i);
  end
end

folder = tarnwick_cases('example', 'random', 'nnz0', 'empty');
unwind_protect
  for name = {'example', 'random', 'nnz0', 'empty'}
    check_model(folder, name{1});
  end

  % The values of the example written out: places 10, 20, 30 and 0, 5.
  [Mi, Ri, places, n] = tarnwick(fullfile(folder, 'example.mrp1'));
  assert(n == 2);
  assert(isequal(places{1}, [11; 21; 31]) && isequal(places{2}, [1; 6]), 'places counted from 1');
  assert(isequal(full(Mi{1}), [0 0 1.5; -2 0 0]), 'Mi{1}');
  assert(isequal(full(Ri{2}), [3; 0; 0; 7]), 'Ri{2}');

  % No parts: three empty 0 x 1 cells and n.
  [Mi, Ri, places, n] = tarnwick(fullfile(folder, 'empty.mrp1'));
  assert(iscell(Mi) && isequal(size(Mi), [0 1]) && isequal(size(Ri), [0 1]) && isequal(size(places), [0 1]));
  assert(n == 3);

  % A record without values: a 3 x 4 sparse matrix with none stored.
  [Mi, Ri, places, n] = tarnwick(fullfile(folder, 'nnz0.mrp1'));
  assert(isequal(size(Mi{1}), [3 4]) && nnz(Mi{1}) == 0, 'Mi{1} without values');
unwind_protect_cleanup
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end_unwind_protect

printf('test_tarnwick_models: all checks passed\n');
