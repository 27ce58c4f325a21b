% test_korvexctcl_call_order.m — a reconstruction needs the decomposition filters of the same
% device context, and the gateway says so: in a new context, with a model loaded but no filters,
% and in a context made after the one the filters were set in.  With filters and a model the call
% succeeds; a refused 'setfilters' leaves the filters set before it.
1;

function images = reconstruct(varargin)
  images = korvexctcl('reconstruct', varargin{:});
end

function set_then_renew(lo, hi, model)
  korvexctcl('setfilters', lo, hi);
  korvexctcl('loadmodel', model);
  korvexctcl('cleanup');
  korvexctcl('init');
  korvexctcl('loadmodel', model);
end

function set_refused(lo, model)
  korvexctcl('loadmodel', model);
  try
    korvexctcl('setfilters', lo, [NaN lo(2:end)]);
  catch
  end
end

no_filters = ['korvexctcl(''reconstruct'', slices, depth, n): no decomposition filters are set in this device ' ...
              'context: call korvexctcl(''setfilters'', Lo_D, Hi_D) first'];
no_context = 'No device context: call korvexctcl(''init'') first';

[lo, hi] = wavelet_oracle('filters', 'db2');
height = 12;
width = 9;
depth = 2;
n = 4;
slices = single(rand(height, width, 3) - 0.5);
folder = tempname();
mkdir(folder);
korvexctcl('cleanup');
unwind_protect
  model = fullfile(folder, 'model.mrp1');
  wavelet_model_oracle('model', model, height, width, depth, numel(lo), n, 3, 11);

  mex_expect_error('korvexctcl', 'no context', @() reconstruct(slices, depth, n), no_context);
  % {case, what is done first (after a new context)}
  cases = {
    'a new context', @() 0
    'a model but no filters', @() korvexctcl('loadmodel', model)
    'filters set in the context before', @() set_then_renew(lo, hi, model)
    'filters refused by the gateway', @() set_refused(lo, model)
  };
  for k = 1:rows(cases)
    korvexctcl('cleanup');
    korvexctcl('init');
    cases{k, 2}();
    mex_expect_error('korvexctcl', cases{k, 1}, @() reconstruct(slices, depth, n), no_filters);
  end

  % Filters and model in one context: the images of the host evaluation, whichever came first.
  [expected, bound] = wavelet_model_oracle('recon', model, slices, depth, lo, hi);
  orders = {{'setfilters', 'loadmodel'}, {'loadmodel', 'setfilters'}};
  for k = 1:numel(orders)
    korvexctcl('cleanup');
    korvexctcl('init');
    for step = orders{k}
      if strcmp(step{1}, 'setfilters')
        korvexctcl('setfilters', lo, hi);
      else
        korvexctcl('loadmodel', model);
      end
    end
    images = reconstruct(slices, depth, n);
    worst = max(abs(double(images(:)) - expected(:)) ./ bound(:));
    assert(worst <= 1, '%s first: images differ from the host evaluation by %g of the bound', orders{k}{1}, worst);
    % A refused setfilters keeps the filters set before it.
    try
      korvexctcl('setfilters', [lo(1:end-1) NaN], hi);
    catch
    end
    assert(isequal(reconstruct(slices, depth, n), images), '%s first: filters after a refused set', orders{k}{1});
  end
  % An init that keeps the context keeps its filters.
  korvexctcl('init');
  assert(isequal(reconstruct(slices, depth, n), images), 'a second init');
unwind_protect_cleanup
  korvexctcl('cleanup');
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end_unwind_protect

printf('test_korvexctcl_call_order: all checks passed\n');
