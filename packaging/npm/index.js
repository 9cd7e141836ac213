'use strict';
// kelvarin's JavaScript API: listImports(path) lists the modules that a PE
// image imports directly, as the kelvarin command does, and hands back the
// names as the image stores them rather than as lines.
//
// One instance of the WebAssembly module serves every call, made at the
// first: the calls run one after another on the caller's thread, each
// opening, reading and releasing its own file.

const createKelvarin = require('./kelvarin-api.js');

let instance = null;
// The names of the listing under way, as the module hands them over.
let names = null;

function kelvarin() {
  if (instance === null) {
    // kelvarinNamesAreBytes: the host opens the name it is given as these
    // bytes, and never looks for them on the command line, which is the
    // caller's program's, not a listing's.
    const module = {
      kelvarinNamesAreBytes: true,
      kelvarinName: (name) => {
        names.push(Buffer.from(name.buffer, name.byteOffset, name.length));
      },
      print: () => {},
      printErr: () => {},
    };
    createKelvarin(module);
    instance = module;
  }
  return instance;
}

// The bytes of `path` as a file name: a string as UTF-8, a Buffer or
// Uint8Array as it is. A TypeError for anything else, and for what no file
// can be named: a NUL byte, or a string with a lone surrogate, which has no
// UTF-8 of its own.
function nameBytes(path) {
  let bytes;
  if (typeof path === 'string') {
    bytes = Buffer.from(path, 'utf8');
    if (bytes.toString('utf8') !== path) {
      throw new TypeError('kelvarin: the path holds a lone surrogate, which no file name can');
    }
  } else if (path instanceof Uint8Array) {
    bytes = Buffer.from(path);
  } else {
    throw new TypeError('kelvarin: the path must be a string, a Buffer or a Uint8Array, not ' +
                        (path === null ? 'null' : typeof path));
  }
  if (bytes.includes(0)) throw new TypeError('kelvarin: the path holds a NUL byte');
  return bytes;
}

const utf8 = new TextDecoder('utf-8', {fatal: true});

function decoded(name) {
  try {
    return utf8.decode(name);
  } catch (error) {
    return null;
  }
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
  if (bytes.length > longestPath) return {modules: [], text: [], complete: false, reason: 'cannot-open'};
  const module = kelvarin();
  const at = module._malloc(bytes.length + 1);
  if (at === 0) throw new RangeError('kelvarin: no memory for the path');
  module.HEAPU8.set(bytes, at);
  module.HEAPU8[at + bytes.length] = 0;
  names = [];
  let status;
  try {
    status = module._kelvarin_list(at);
  } finally {
    module._free(at);
  }
  const modules = names;
  names = null;
  const reason = status === 0 ? null : module.UTF8ToString(module._kelvarin_outcome_name(status));
  return {modules, text: modules.map(decoded), complete: status === 0, reason};
}

module.exports = listImports;
module.exports.listImports = listImports;
module.exports.default = listImports;
module.exports.listImportsAsync = require('./async.js').listImportsAsync;
module.exports.listImportsFromMemoryAsync = require('./async.js').listImportsFromMemoryAsync;
