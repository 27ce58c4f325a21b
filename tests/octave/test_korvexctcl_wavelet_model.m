% test_korvexctcl_wavelet_model.m — the whole wavelet-model path from Octave through the korvexctcl
% gateway: filters, a model written by the Python writer, the images of 13 single and double
% slices against the host evaluation over the PyWavelets trees (within the bound the oracle
% derives), and the gateway's messages.
1;

usage_filters = ['''setfilters'' takes Lo_D and Hi_D: real vectors of one class (single or double) and ' ...
                 'length, 1 to 32 coefficients'];
usage_recon = ['''reconstruct'' takes slices (a real single or double array of Height x Width x count), ' ...
               'depth and n (scalars, n from 1 to 46340)'];
no_context = 'No device context: call korvexctcl(''init'') first';
recon_call = 'korvexctcl(''reconstruct'', slices, depth, n): ';
bad_slices = [recon_call 'slices must be a real full single or double array of Height x Width x count'];
recon_failed = 'clReconWL failed (its report is printed above)';

[lo, hi] = wavelet_oracle('filters', 'db2');
korvexctcl('cleanup');
mex_expect_error('korvexctcl', 'filters without a context', @() korvexctcl('setfilters', lo, hi), no_context);

korvexctcl('init');
folder = tempname();
mkdir(folder);
unwind_protect
  height = 30;
  width = 21;
  depth = 2;
  n = 6;
  model = fullfile(folder, 'model.mrp1');
  wavelet_model_oracle('model', model, height, width, depth, numel(lo), n, 4, 3);

  korvexctcl('setfilters', lo, hi);
  slices = single(rand(height, width, 13) - 0.5);
  % Before a model is loaded the library refuses, with its message printed.
  mex_expect_error('korvexctcl', 'no model', @() korvexctcl('reconstruct', slices, depth, n), recon_failed);
  korvexctcl('loadmodel', model);

  images = korvexctcl('reconstruct', slices, depth, n);
  assert(isa(images, 'single') && isequal(size(images), [n n 13]), 'images: single, n x n x 13');
  [expected, bound] = wavelet_model_oracle('recon', model, slices, depth, lo, hi);
  worst = max(abs(double(images(:)) - expected(:)) ./ bound(:));
  assert(worst <= 1, 'images differ from the host evaluation by %g of the bound', worst);

  % Double slices holding the same values: the same images, as double.
  twice = korvexctcl('reconstruct', double(slices), depth, n);
  assert(isa(twice, 'double') && isequal(twice, double(images)), 'double slices');
  % depth and n of any real numeric class holding whole numbers.
  assert(isequal(korvexctcl('reconstruct', slices, int32(depth), single(n)), images), 'integer depth, single n');
  % The library keeps its filters in single: single filters give the images of the double ones.
  korvexctcl('setfilters', single(lo), single(hi));
  assert(isequal(korvexctcl('reconstruct', slices, depth, n), images), 'single filters');
  % One slice: an n x n image, that of the first slice.
  korvexctcl('setfilters', lo, hi);
  one = korvexctcl('reconstruct', slices(:, :, 1), depth, n);
  assert(isequal(one, images(:, :, 1)), 'one slice');

  % Messages of the gateway and of the library behind it.
  mex_expect_error('korvexctcl', 'another n', @() korvexctcl('reconstruct', slices, depth, n + 1), recon_failed);
  mex_expect_error('korvexctcl', 'n 0', @() korvexctcl('reconstruct', slices, depth, 0), ...
                   [recon_call 'n must be from 1 to 46340, not 0']);
  mex_expect_error('korvexctcl', 'three arguments', @() korvexctcl('reconstruct', slices, depth), usage_recon);
  mex_expect_error('korvexctcl', 'complex slices', @() korvexctcl('reconstruct', slices * 1i, depth, n), bad_slices);
  mex_expect_error('korvexctcl', 'integer slices', @() korvexctcl('reconstruct', int16(slices), depth, n), ...
                   bad_slices);
  mex_expect_error('korvexctcl', 'filters of two classes', @() korvexctcl('setfilters', lo, single(hi)), ...
                   usage_filters);
  mex_expect_error('korvexctcl', 'filters of two lengths', @() korvexctcl('setfilters', lo, hi(1:end - 1)), ...
                   usage_filters);
  mex_expect_error('korvexctcl', '33 taps', @() korvexctcl('setfilters', ones(1, 33), ones(1, 33)), usage_filters);
  mex_expect_error('korvexctcl', 'path not text', @() korvexctcl('loadmodel', 3), ...
                   '''loadmodel'' takes the path of an MRP1 model file, a text');
  mex_expect_error('korvexctcl', 'missing model', @() korvexctcl('loadmodel', fullfile(folder, 'absent.mrp1')), ...
                   'clWLLoadModel could not load the model (its report is printed above)');
  mex_expect_error('korvexctcl', 'after a failed load', @() korvexctcl('reconstruct', slices, depth, n), recon_failed);
unwind_protect_cleanup
  korvexctcl('cleanup');
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end_unwind_protect

printf('test_korvexctcl_wavelet_model: all checks passed\n');
