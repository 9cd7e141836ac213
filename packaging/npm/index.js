'use strict';
// kelvarin's JavaScript API: listImports(path) lists the modules that a PE
// image imports directly, as the kelvarin command does, and
// listImportsFromMemory(image) those of an image already in memory; each
// hands back the names as the image stores them rather than as lines, and
// why the listing stopped where it did not run to its end.
//
// One instance of the WebAssembly module serves every call, made as the
// package is loaded: the calls run one after another on the caller's
// thread, each opening, reading and releasing its own file. One called while another is
// under way (from a patched fs, which the module calls) is refused as busy
// and touches nothing of the one under way. A JavaScript exception that
// reaches here through the module (the stack's end, met inside it) is
// thrown on to the caller, with the module left as the next call needs it:
// its stack as at the start, its file closed and its memory freed.

const {types} = require('util');
const createKelvarin = require('./kelvarin-api.js');

// The names of the listing under way, as the module hands them over.
let names = null;
// Whether a listing is under way on this thread.
let underWay = false;
// The module's memory that the listing under way holds its input in.
let held = 0;
// Whether an exception cut a listing short and what it left is still to be
// undone (the undoing itself may have met the stack's end).
let stale = false;
// The reasons by the outcome's number, as the module names them.
const reasons = [];

// Keeps a name the module hands over (a copy of its bytes of its own);
// false, which ends the listing as stopped, when it cannot be kept. No
// exception goes back into the module from here: one that comes of the
// stack's end is kept, as the module's own functions keep theirs, and
// thrown once the module is out of the call.
function keep(bytes) {
  try {
    names.push(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength));
    return true;
  } catch (error) {
    if (error instanceof RangeError) instance.kelvarinStackOut = error;
    return false;
  }
}

// Made as the package is loaded, not at a first call, which may come with
// too little stack left to make it.
const instance = {kelvarinName: keep, print: () => {}, printErr: () => {}};
createKelvarin(instance);
// The module's stack pointer while nothing of it runs.
const stackBase = instance.stackSave();

// Undoes what a listing that an exception cut short left in the module.
function recover(module) {
  module.stackRestore(stackBase);
  module._kelvarin_node_reset();
  if (held !== 0) module._free(held);
  held = 0;
  stale = false;
}

// The reason for the module's outcome `outcome`: null for a complete one.
function reasonOf(module, outcome) {
  if (outcome === 0) return null;
  if (reasons[outcome] === undefined) {
    reasons[outcome] = module.UTF8ToString(module._kelvarin_outcome_name(outcome));
  }
  return reasons[outcome];
}

const utf8 = new TextDecoder('utf-8', {fatal: true});

function decoded(name) {
  try {
    return utf8.decode(name);
  } catch (error) {
    if (error instanceof TypeError) return null;
    throw error;
  }
}

function result(modules, reason) {
  return {modules, text: modules.map(decoded), complete: reason === null, reason};
}

// Runs `list(module)`, which puts its input in the module's memory and
// returns the outcome, as the one listing under way.
function run(list) {
  if (underWay) return result([], 'busy');
  underWay = true;
  names = [];
  try {
    if (stale) recover(instance);
    instance.kelvarinStackOut = null;
    const reason = list(instance);
    // The stack ran out inside the listing, which then ended as if the
    // file had failed it (and a close that failed so left its descriptor
    // to the recovery): the caller's is the RangeError, as of any call
    // made at the stack's end.
    if (instance.kelvarinStackOut) throw instance.kelvarinStackOut;
    const modules = names;
    names = null;
    return result(modules, reason);
  } catch (error) {
    stale = true;
    try {
      recover(instance);
    } catch (again) {
      // Done at the start of the next call, with more stack.
    }
    throw error;
  } finally {
    names = null;
    underWay = false;
  }
}

// The bytes that a file: URL's path stands for: each %XX escape a byte, as
// the path's own, which need not be UTF-8. A TypeError where node's fs
// would give one: another scheme, a host, an escaped slash.
function urlBytes(url) {
  if (url.protocol !== 'file:') {
    throw new TypeError('kelvarin: the URL must be a file: URL, not ' + url.protocol);
  }
  if (url.hostname !== '') throw new TypeError('kelvarin: a file: URL names no host here');
  const path = url.pathname;
  if (/%2f/i.test(path)) throw new TypeError('kelvarin: a file: URL\'s path holds an escaped /');
  const bytes = [];
  for (let at = 0; at < path.length; ++at) {
    if (path[at] === '%' && /^[0-9a-f]{2}$/i.test(path.substr(at + 1, 2))) {
      bytes.push(parseInt(path.substr(at + 1, 2), 16));
      at += 2;
    } else {
      // The URL's path is ASCII: the parser escaped every other character.
      bytes.push(path.charCodeAt(at));
    }
  }
  return Buffer.from(bytes);
}

// The bytes of `path` as a file name: a string as UTF-8, a Buffer or
// Uint8Array as it is, a file: URL as its path's bytes. A TypeError for
// anything else, and for what no file can be named: a NUL byte, or a string
// with a lone surrogate, which has no UTF-8 of its own.
function nameBytes(path) {
  let bytes;
  if (typeof path === 'string') {
    bytes = Buffer.from(path, 'utf8');
    if (bytes.toString('utf8') !== path) {
      throw new TypeError('kelvarin: the path holds a lone surrogate, which no file name can');
    }
  } else if (types.isUint8Array(path)) {
    bytes = Buffer.from(path);
  } else if (path instanceof URL) {
    bytes = urlBytes(path);
  } else {
    throw new TypeError('kelvarin: the path must be a string, a Buffer, a Uint8Array or a ' +
                        'file: URL, not ' + (path === null ? 'null' : typeof path));
  }
  if (bytes.includes(0)) throw new TypeError('kelvarin: the path holds a NUL byte');
  return bytes;
}

// The bytes of `image`: an ArrayBuffer (or a SharedArrayBuffer) whole, or
// the bytes that a view of one (a Buffer, a typed array, a DataView) covers.
function imageBytes(image) {
  if (types.isAnyArrayBuffer(image)) return new Uint8Array(image);
  if (ArrayBuffer.isView(image)) {
    return new Uint8Array(image.buffer, image.byteOffset, image.byteLength);
  }
  throw new TypeError('kelvarin: the image must be an ArrayBuffer or a view of one (a Buffer, a ' +
                      'Uint8Array...), not ' + (image === null ? 'null' : typeof image));
}

// Longer than any file name of any system node runs on, by far. Such a
// path names no file, and is never handed to node's fs, which dies (abort,
// not an exception) making the error for one longer than its longest string.
const longestPath = 1 << 20;

function listImports(path) {
  if (arguments.length !== 1) {
    throw new TypeError('kelvarin: listImports takes one path, not ' + arguments.length);
  }
  const bytes = nameBytes(path);
  if (bytes.length > longestPath) return result([], 'cannot-open');
  return run((module) => {
    held = module._malloc(bytes.length + 1);
    // No memory left for the name: no file is opened.
    if (held === 0) return 'cannot-open';
    module.HEAPU8.set(bytes, held);
    module.HEAPU8[held + bytes.length] = 0;
    const outcome = module._kelvarin_list(held);
    module._free(held);
    held = 0;
    return reasonOf(module, outcome);
  });
}

function listImportsFromMemory(image) {
  if (arguments.length !== 1) {
    throw new TypeError('kelvarin: listImportsFromMemory takes one image, not ' + arguments.length);
  }
  const bytes = imageBytes(image);
  // The module's memory is 2 GiB, and its sizes are 32 bits.
  if (bytes.length > 0x7fffffff) return result([], 'too-large');
  return run((module) => {
    // A copy in the module's memory, the only memory it reads; one that
    // does not fit what is left of it is too large, as such a file is.
    held = module._malloc(Math.max(bytes.length, 1));
    if (held === 0) return 'too-large';
    module.HEAPU8.set(bytes, held);
    const outcome = module._kelvarin_list_memory(held, bytes.length);
    module._free(held);
    held = 0;
    return reasonOf(module, outcome);
  });
}

module.exports = listImports;
module.exports.listImports = listImports;
module.exports.listImportsFromMemory = listImportsFromMemory;
module.exports.default = listImports;
module.exports.listImportsAsync = require('./async.js').listImportsAsync;
module.exports.listImportsFromMemoryAsync = require('./async.js').listImportsFromMemoryAsync;
