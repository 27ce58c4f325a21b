% test_korvexctcl_model_paths.m — korvexctcl('loadmodel', path) refuses at once a path that names
% no regular file, with a message naming the call, the path and what it names: a FIFO without a
% writer (which a blocking open would wait on for ever; the build runs this script under a time
% limit), a directory, a character device, a link to a FIFO.  A model file loaded afterwards
% still reconstructs.
1;

function make_fifo(path)
  [status, out] = system(sprintf('mkfifo "%s"', path));
  if status ~= 0
    error('mkfifo %s failed: %s', path, out);
  end
end

korvexctcl('init');
folder = tempname();
mkdir(folder);
unwind_protect
  fifo = fullfile(folder, 'model.fifo');
  make_fifo(fifo);
  link = fullfile(folder, 'fifo.link');
  [status, out] = system(sprintf('ln -s "%s" "%s"', fifo, link));
  assert(status == 0, 'ln -s failed: %s', out);

  % {case, path, what the path names}
  cases = {
    'FIFO without a writer', fifo, 'a FIFO'
    'link to a FIFO', link, 'a FIFO'
    'directory', folder, 'a directory'
    'character device', '/dev/null', 'a character device'
  };
  for k = 1:rows(cases)
    [name, path, kind] = cases{k, :};
    expected = ['korvexctcl(''loadmodel'', path): ' path ' is not a regular file (' kind ')'];
    mex_expect_error('korvexctcl', name, @() korvexctcl('loadmodel', path), expected);
  end
  % The check needs no context: the path is refused before the library is asked.
  korvexctcl('cleanup');
  mex_expect_error('korvexctcl', 'FIFO without a context', @() korvexctcl('loadmodel', fifo), ...
                   ['korvexctcl(''loadmodel'', path): ' fifo ' is not a regular file (a FIFO)']);

  % A regular model file still loads and reconstructs after the refusals.
  korvexctcl('init');
  [lo, hi] = wavelet_oracle('filters', 'haar');
  model = fullfile(folder, 'model.mrp1');
  wavelet_model_oracle('model', model, 8, 6, 1, numel(lo), 3, 2, 5);
  korvexctcl('setfilters', lo, hi);
  korvexctcl('loadmodel', model);
  slices = single(rand(8, 6, 2) - 0.5);
  images = korvexctcl('reconstruct', slices, 1, 3);
  [expected, bound] = wavelet_model_oracle('recon', model, slices, 1, lo, hi);
  worst = max(abs(double(images(:)) - expected(:)) ./ bound(:));
  assert(worst <= 1, 'images differ from the host evaluation by %g of the bound', worst);
unwind_protect_cleanup
  korvexctcl('cleanup');
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end_unwind_protect

printf('test_korvexctcl_model_paths: all checks passed\n');
