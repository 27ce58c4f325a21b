% test_korvexctcl_mbr.m — the model-based reconstruction from Octave through the korvexctcl gateway:
% a point source on a 32-sensor mirror ring found where it is by each solver, the default damping
% as the documented fraction of the model's norm, non-negative images, the L-curve of one frame
% in eight lanes (the residual rises and the solution norm falls with the damping), and the
% gateway's messages.
1;

call = 'korvexctcl(''mbrreconstruct'', raw, options): ';
prepare_call = 'korvexctcl(''mbrprepare'', setup): ';
no_model = [call 'no model is prepared in this device context: call korvexctcl(''mbrprepare'', setup) first'];
no_context = 'No device context: call korvexctcl(''init'') first';

sensors = 32;
n = 32;
radius = 40;            % mm
fs = 40;                % MHz
c = 1.5;                % mm/us
side = 20;              % mm
angles = pi / sensors - pi / 2 + 2 * pi * (0:sensors - 1)' / sensors;
source = [4, -3];       % mm
% The time derivative of a pulse at each sensor's time of flight, wider than the model's step.
k = (0:2029)';
d = hypot(radius * cos(angles') - source(1), radius * sin(angles') - source(2));
pulse = exp(-0.5 * ((k - d / c * fs) / 10) .^ 2);
shape = [diff(pulse); zeros(1, sensors)];
shape = shape / max(abs(shape(:)));
raw = zeros(2030, sensors, 8, 'uint16');
for f = 1:8
  raw(:, :, f) = uint16(round(20000 + (2000 + 100 * f) * shape));
end

korvexctcl('cleanup');
korvexctcl('init');
setup = struct('angles', angles, 'radius', radius, 'fs', fs, 'c', c, 'n', n, ...
               'near', radius - side / 2, 'far', radius + side / 2, 'f_low', 0.2, 'f_high', 9);
mex_expect_error('korvexctcl', 'before mbrprepare', @() korvexctcl('mbrreconstruct', raw), no_model);
korvexctcl('mbrprepare', setup);

pitch = side / (n - 1);
axis_mm = ((0:n - 1) - (n - 1) / 2) * pitch;
solvers = {'lsqr', 'damped', 'non_negative'};
for s = 1:numel(solvers)
  [images, info] = korvexctcl('mbrreconstruct', raw, struct('solver', solvers{s}));
  assert(isa(images, 'single') && isequal(size(images), [n n 8]), '%s: n x n x 8 single', solvers{s});
  for f = 1:8
    [~, at] = max(reshape(images(:, :, f), [], 1));
    [row, col] = ind2sub([n n], at);
    assert(abs(axis_mm(col) - source(1)) <= 1.5 * pitch && abs(-axis_mm(row) - source(2)) <= 1.5 * pitch, ...
           '%s frame %d: the point at (%g, %g) mm', solvers{s}, f, axis_mm(col), -axis_mm(row));
  end
  assert(isequal(size(info.iterations), [8 1]) && all(info.iterations == 20), '%s: 20 iterations', solvers{s});
  if s == 1
    assert(all(info.damping_used == 0) && info.model_norm == 0, 'lsqr: undamped, no norm');
  else
    assert(info.model_norm > 0, '%s: the norm estimate', solvers{s});
    assert(all(info.damping_used == double(single(0.05) * single(info.model_norm))), '%s: default damping', solvers{s});
  end
  if s == 3
    assert(min(images(:)) >= 0, 'non-negative images');
    assert(all(info.nn_iterations >= 1 & info.nn_iterations <= 10), 'non-negative iterations');
  end
end
% The images without options are LSQR's on the set-up's band.
assert(isequal(korvexctcl('mbrreconstruct', raw), korvexctcl('mbrreconstruct', raw, struct('band', 'set-up'))), ...
       'the default options');
% The damped and non-negative solvers fit the frames in the model's band unless told otherwise.
damped = struct('solver', 'damped', 'maxit', 5);
assert(isequal(korvexctcl('mbrreconstruct', raw, damped), ...
               korvexctcl('mbrreconstruct', raw, setfield(damped, 'band', 'model'))), 'the damped default band');
assert(~isequal(korvexctcl('mbrreconstruct', raw, damped), ...
                korvexctcl('mbrreconstruct', raw, setfield(damped, 'band', 'no_high_pass'))), 'the bands differ');

% One frame in eight lanes at eight dampings: an L-curve.
norm_a = info.model_norm;
one = repmat(raw(:, :, 1), [1 1 8]);
lambdas = norm_a * [0 0.003 0.01 0.03 0.1 0.2 0.5 1];
[~, curve] = korvexctcl('mbrreconstruct', one, struct('solver', 'damped', 'damping', lambdas, 'maxit', 2000, ...
                                                      'tol', 1e-6));
assert(isequal(curve.damping_used, double(single(lambdas(:)))), 'the dampings used');
assert(all(diff(curve.residual_norm) >= -1e-3 * curve.residual_norm(2:end)), 'the residual rises');
assert(all(diff(curve.solution_norm) <= 1e-3 * curve.solution_norm(2:end)), 'the solution norm falls');
assert(curve.solution_norm(end) < 0.5 * curve.solution_norm(1), 'the largest damping shrinks the solution');

% The gateway's messages.
mex_expect_error('korvexctcl', 'unknown option', @() korvexctcl('mbrreconstruct', raw, struct('maxiter', 5)), ...
                 [call 'unknown field ''maxiter'' (the fields are solver, band, damping, maxit, tol, nn_maxit, ' ...
                  'nn_tol, c, power)']);
mex_expect_error('korvexctcl', 'band', @() korvexctcl('mbrreconstruct', raw, struct('band', 'wide')), ...
                 [call 'band must be ''set-up'', ''no_high_pass'' or ''model'', not ''wide''']);
mex_expect_error('korvexctcl', 'solver', @() korvexctcl('mbrreconstruct', raw, struct('solver', 'cg')), ...
                 [call 'solver must be ''lsqr'', ''damped'' or ''non_negative'', not ''cg''']);
mex_expect_error('korvexctcl', 'damped lsqr', @() korvexctcl('mbrreconstruct', raw, struct('damping', 1)), ...
                 [call 'solver ''lsqr'' is undamped: give solver ''damped'' or ''non_negative'' with a damping']);
mex_expect_error('korvexctcl', 'negative damping', ...
                 @() korvexctcl('mbrreconstruct', raw, struct('solver', 'damped', 'damping', -1)), ...
                 [call 'damping must be at least 0 and finite, not -1']);
mex_expect_error('korvexctcl', 'damping count', ...
                 @() korvexctcl('mbrreconstruct', raw, struct('solver', 'damped', 'damping', [1 2 3])), ...
                 [call 'damping must be 1 or 8 values, not 1 x 3']);
mex_expect_error('korvexctcl', 'double raw', @() korvexctcl('mbrreconstruct', double(raw)), ...
                 [call 'raw must be a real uint16 array of samples x channels x 8, not 2030 x 32 x 8 double']);
mex_expect_error('korvexctcl', 'channels', @() korvexctcl('mbrreconstruct', raw(:, 1:30, :)), ...
                 [call 'raw has 30 channels, the prepared model 32']);
mex_expect_error('korvexctcl', 'maxit', @() korvexctcl('mbrreconstruct', raw, struct('maxit', 2.5)), ...
                 [call 'maxit must be a whole number, not 2.5']);
mex_expect_error('korvexctcl', 'no setup', @() korvexctcl('mbrprepare', 5), ...
                 ['''mbrprepare'' takes setup, a 1 x 1 struct with angles (radians), radius (mm), fs (MHz), ' ...
                  'c (mm/us), n, near and far (mm), and optionally q, f_low, f_high (MHz), impulse (2030 values) ' ...
                  'and model_file']);
mex_expect_error('korvexctcl', 'no angles', @() korvexctcl('mbrprepare', rmfield(setup, 'angles')), ...
                 [prepare_call 'setup has no field angles']);
mex_expect_error('korvexctcl', 'short impulse', ...
                 @() korvexctcl('mbrprepare', setfield(setup, 'impulse', ones(100, 1))), ...
                 [prepare_call 'impulse must be 2030 values, not 100 x 1']);
mex_expect_error('korvexctcl', 'library refusal', ...
                 @() korvexctcl('mbrprepare', setfield(setup, 'angles', 2 * pi * (0:sensors - 1)' / sensors)), ...
                 'PrepareMBR could not prepare the model (its report is printed above)');
% The refused preparation dropped the model; a cleanup drops the context.
mex_expect_error('korvexctcl', 'after a refused prepare', @() korvexctcl('mbrreconstruct', raw), no_model);
korvexctcl('mbrprepare', setup);
korvexctcl('cleanup');
mex_expect_error('korvexctcl', 'after cleanup', @() korvexctcl('mbrreconstruct', raw), no_context);
korvexctcl('init');
mex_expect_error('korvexctcl', 'a new context', @() korvexctcl('mbrreconstruct', raw), no_model);
korvexctcl('cleanup');
