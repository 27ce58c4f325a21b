% backproject_scene.m — a small scene whose positions cover the signal columns and both ends:
% 12 sensors on a 12 mm ring, one inside it 4 mm above the plane (its nearest pixels fall before
% the first sample), one far away (every pixel on its last sample); 64 samples at 4 MHz from
% t0 = 2.5 µs, c = 1500 m/s, a 10 mm image.
% Returns a struct with the fields sigMat, xs, ys, zs, c, t, fs, width.
function sc = backproject_scene()
  ring = 12;
  angles = (0:ring - 1) * 2 * pi / ring + 0.1;
  sc.xs = [0.012 * cos(angles), 0.002, 0.5];
  sc.ys = [0.012 * sin(angles), -0.001, 0.3];
  sc.zs = [zeros(1, ring), 0.004, 0.0];
  sc.c = 1500;
  sc.fs = 4e6;
  M = 64;
  N = numel(sc.xs);
  sc.t = 2.5e-6 + (0:M - 1)' / sc.fs;
  sc.width = 0.01;
  % Deterministic, non-repeating sample values so that every index shows in the image.
  [k, j] = ndgrid(1:M, 1:N);
  sc.sigMat = sin(0.37 * k + 1.3 * j) + 0.01 * k .* j;
end
