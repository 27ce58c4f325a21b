% test_tarnwick_damaged_files.m — damaged model files fail with one message and never give the
% caller a value: wrong tags, sizes the file cannot hold, inconsistent column starts and row
% indices, parts whose sizes do not fit each other or the image side, and files cut short.
1;

function four_outputs(path)
  [Mi, Ri, places, n] = tarnwick(path);
end

% {case, reason}: '' for a file that ends before its records do ("could not be read"), 'TAG' for
% a refused tag, otherwise the text after "could not be read: ".
cases = {
  'tag_byte0', 'TAG'
  'tag_byte1', 'TAG'
  'tag_byte2', 'TAG'
  'tag_byte3', 'TAG'
  'tag_lower', 'TAG'
  'cut_tag', ''
  'cut_header', ''
  'negative_n', 'negative image side n = -2'
  'negative_parts', 'negative part count -1'
  'parts_inflated', ''
  'mi_negative_rows', 'Mi of part 1 of 2: negative size -3 x 3'
  'ri_negative_cols', 'Ri of part 2 of 2: negative size 4 x -1'
  'mi_negative_nnz', 'Mi of part 1 of 2: negative number of values -1'
  'mi_nptr', 'Mi of part 2 of 2: 4 column starts for 2 columns'
  'mi_nnz_inflated', ''
  'mi_nnz_beyond_int32', 'Mi of part 1 of 2: 1099511627776 values, more than a column start can address'
  'mi_cols_inflated', ''
  'mi_rows_inflated', 'Ri of part 1 of 2 has 3 columns, but Mi has 2147483647 rows'
  'n_inflated', 'Ri of part 1 of 2 has 4 rows, not the n * n = 4611686014132420609 pixels'
  'ri_rows_inflated', 'Ri of part 1 of 2 has 2147483647 rows, not the n * n = 4 pixels'
  'ri_rows', 'Ri of part 1 of 2 has 5 rows, not the n * n = 4 pixels'
  'ri_cols', 'Ri of part 1 of 2 has 2 columns, but Mi has 3 rows'
  'mi_first_start', 'Mi of part 1 of 2: the first column starts at 1, not 0'
  'mi_starts_order', 'Mi of part 1 of 2: column starts out of order at column 2'
  'mi_start_beyond', 'Mi of part 1 of 2: column 2 ends at value 4, beyond the 3 stored'
  'mi_last_start', 'Mi of part 1 of 2: the column starts end at 2, not at the 3 values stored'
  'mi_row_high', 'Mi of part 1 of 2: row index 3 outside the 3 rows'
  'mi_row_negative', 'Mi of part 1 of 2: row index -1 outside the 3 rows'
  'mi_rows_unsorted', 'Mi of part 1 of 2: row indices of column 1 not increasing'
  'mi_rows_repeated', 'Mi of part 1 of 2: row indices of column 1 not increasing'
  'ri_row_high', 'Ri of part 2 of 2: row index 4 outside the 4 rows'
  'places_short', 'places of part 1 of 2 holds 2 entries, but Mi has 3 columns'
  'places_negative_rows', 'places of part 2 of 2: negative size -1 x 2'
  'places_rows_inflated', ''
  'places_cols_inflated', ''
  'cut_ri0', ''
  'cut_ri1_header', ''
  'cut_ri1_starts', ''
  'cut_ri1_values', ''
  'cut_places_end', ''
};

folder = tarnwick_cases(cases{:, 1});
unwind_protect
  for k = 1:rows(cases)
    name = cases{k, 1};
    path = fullfile(folder, [name '.mrp1']);
    if strcmp(cases{k, 2}, 'TAG')
      expected = 'Failed: Invalid input file content!';
    elseif isempty(cases{k, 2})
      expected = ['File ' path ' could not be read'];
    else
      expected = ['File ' path ' could not be read: ' cases{k, 2}];
    end
    mex_expect_error('tarnwick', name, @() four_outputs(path), expected);
    % The caller's variables stay as they were.
    Mi = 'before';
    try
      [Mi, Ri, places, n] = tarnwick(path);
    catch
    end
    assert(strcmp(Mi, 'before'), '%s: Mi was assigned', name);
  end
unwind_protect_cleanup
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end_unwind_protect

printf('test_tarnwick_damaged_files: all checks passed\n');
