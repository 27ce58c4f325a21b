% backproject_reference.m — delay-and-sum back-projection written from the geometry alone, in
% plain Octave and vectorised over the pixels, as the independent reference of the plug-in tests.
%
% R = backproject_reference(sigMat, n, xs, ys, zs, c, mode, t, fs, width, center)
%
% Pixel (row, col), zero-based, lies at x = (col - half)*pitch + center(1),
% y = (half - row)*pitch + center(2), z = 0, with pitch = width/(n - 1) and
% half = fix(n/2) + 1.5.  Sensor j contributes the sample k = round(kfs*d - off) - 1 of its column,
% kept within the column, with kfs = fs/c, off = fs*t(1) + 1 and round half away from zero
% (0 for positions that are not finite).  Modes: 1 the samples, 2 t(k)/dt times the forward
% difference, anything else the samples less that.  At the column's last sample the forward
% difference is zero.  The operations follow the same order as the plug-in's, so that equal
% inputs give equal bits.
function R = backproject_reference(sigMat, n, xs, ys, zs, c, mode, t, fs, width, center)
  if nargin < 11
    center = [0 0];
  end
  n = max(fix(n), 0);
  R = zeros(n, n);
  [M, N] = size(sigMat);
  if n == 0 || M == 0 || N == 0
    return;
  end
  pitch = width / (n - 1);
  half = fix(n / 2) + 1.5;
  kfs = fs / c;
  off = fs * t(1) + 1;
  if M >= 2
    inv_dt = 1 / (t(2) - t(1));
  else
    inv_dt = 0;
  end
  [row, col] = ndgrid(0:n-1, 0:n-1);
  x = (col - half) * pitch;
  y = (half - row) * pitch;
  for j = 1:N
    ddx = xs(j) - x - center(1);
    ddy = ys(j) - y - center(2);
    ddz = zs(j);
    d = sqrt(ddx .* ddx + ddy .* ddy + ddz * ddz);
    s = kfs * d - off;
    k = min(max(round_half_away(s) - 1, 0), M - 1);
    base = (j - 1) * M + 1;
    p = sigMat(base + k);
    if mode == 1
      R = R + p;
    else
      q = sigMat(base + min(k + 1, M - 1));
      tk = reshape(t(k + 1), size(k));
      if mode == 2
        R = R + tk .* inv_dt .* (q - p);
      else
        R = R + p - tk .* inv_dt .* (q - p);
      end
    end
  end
end

function r = round_half_away(a)
  f = abs(a) - floor(abs(a));
  r = fix(a);
  up = f >= 0.5;
  r(up & a > 0) = ceil(a(up & a > 0));
  r(up & a < 0) = floor(a(up & a < 0));
  r(isnan(f)) = 0;
end
