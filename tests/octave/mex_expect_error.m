% mex_expect_error.m — runs fn() and checks that it fails with exactly `expected`.  The host may
% put the plug-in's name in front ("quillmap: "); the text after it must match byte for byte.
function mex_expect_error(plugin, name, fn, expected)
  try
    fn();
  catch err
    message = err.message;
    prefix = [plugin ': '];
    if strncmp(message, prefix, numel(prefix))
      message = message(numel(prefix) + 1:end);
    end
    if ~strcmp(message, expected)
      error('%s: expected error\n  "%s"\ngot\n  "%s"', name, expected, message);
    end
    return;
  end
  error('%s: expected error "%s", but the call succeeded', name, expected);
end
