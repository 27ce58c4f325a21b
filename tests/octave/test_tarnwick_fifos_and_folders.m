% test_tarnwick_fifos_and_folders.m — paths that name no regular file are refused at once, with a
% message naming the path and what it names: a FIFO without a writer (which a blocking open would
% wait on for ever; the build runs this script under a time limit), a directory, a character
% device, and links to them.  The caller's variables stay as they were.
1;

function four_outputs(path)
  [Mi, Ri, places, n] = tarnwick(path);
end

function make_fifo(path)
  [status, out] = system(sprintf('mkfifo "%s"', path));
  if status ~= 0
    error('mkfifo %s failed: %s', path, out);
  end
end

function make_link(target, path)
  [status, out] = system(sprintf('ln -s "%s" "%s"', target, path));
  if status ~= 0
    error('ln -s %s failed: %s', path, out);
  end
end

folder = tempname();
if ~mkdir(folder)
  error('cannot create %s', folder);
end
unwind_protect
  fifo = fullfile(folder, 'model.fifo');
  make_fifo(fifo);
  directory = fullfile(folder, 'model.dir');
  mkdir(directory);
  make_link(fifo, fullfile(folder, 'fifo.link'));
  make_link(directory, fullfile(folder, 'dir.link'));

  % {case, path, what the path names}
  cases = {
    'FIFO without a writer', fifo, 'a FIFO'
    'directory', directory, 'a directory'
    'directory with a trailing slash', [directory '/'], 'a directory'
    'the temporary folder', folder, 'a directory'
    'character device', '/dev/null', 'a character device'
    'link to a FIFO', fullfile(folder, 'fifo.link'), 'a FIFO'
    'link to a directory', fullfile(folder, 'dir.link'), 'a directory'
  };
  for k = 1:rows(cases)
    [name, path, kind] = cases{k, :};
    expected = ['File ' path ' is not a regular file (' kind ')'];
    mex_expect_error('tarnwick', name, @() four_outputs(path), expected);
    Mi = 'before';
    try
      [Mi, Ri, places, n] = tarnwick(path);
    catch
    end
    assert(strcmp(Mi, 'before'), '%s: Mi was assigned', name);
  end

  % A path that does not exist still cannot be opened.
  absent = fullfile(folder, 'absent.mrp1');
  mex_expect_error('tarnwick', 'absent file', @() four_outputs(absent), ['File ' absent ' could not be opened']);
unwind_protect_cleanup
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end_unwind_protect

printf('test_tarnwick_fifos_and_folders: all checks passed\n');
