// Put before the API module's own code, inside its factory: an exception of
// JavaScript that the module cannot hand on it makes an abort, a RuntimeError
// of its own and a rejection of its ready promise, which node, with no stack
// left, reports on standard error with the module's whole source. A stack
// that ran out (as while the module compiles) is thrown on before either,
// the caller's RangeError as at any call that deep.
if (!Module['onAbort']) {
  Module['onAbort'] = function(what) {
    if (what instanceof RangeError) throw what;
  };
}
