'use strict';
// listImportsAsync(path) and listImportsFromMemoryAsync(image): the same
// listings as listImports and listImportsFromMemory, made off the caller's
// thread, in one worker kept for them (async-worker.js).
//
// The worker starts at the first call. It holds the process alive only while
// a call waits on it, so that a program whose last promise settled ends as it
// would have without it. Calls run one after another in the order made: each
// is handed to the worker when the one before it has been answered. A
// listing comes back in parts, each of which the worker sends only when this
// thread has taken the one before, so that no task of this thread takes more
// than one part's worth of names, however many the image holds.

const {join} = require('path');
const {types} = require('util');
const {Worker} = require('worker_threads');

let worker = null;
// The calls not yet answered, oldest first: the first is the worker's.
const waiting = [];

function started() {
  if (worker !== null) return worker;
  const own = new Worker(join(__dirname, 'async-worker.js'));
  own.unref();
  own.on('message', (message) => {
    if (worker === own) answered(message);
  });
  // A worker that dies fails the call it was making, and the next call
  // gets a new one.
  const lost = (error) => {
    if (worker !== own) return;
    worker = null;
    const call = waiting.shift();
    if (call !== undefined) call.reject(error);
    handOver();
  };
  own.on('error', lost);
  own.on('exit', (code) => lost(new Error(`kelvarin: the listing worker stopped (exit code ${code})`)));
  worker = own;
  return own;
}

// Hands the oldest call to the worker, unless it has one. This runs on a
// stack of its own (a microtask's, a message's), never the caller's, which
// may be near its end.
function handOver() {
  const call = waiting[0];
  if (call === undefined || call.posted) return;
  call.posted = true;
  started().ref();
  if (call.transfer) {
    worker.postMessage(call.request, [call.request.image.buffer]);
  } else {
    worker.postMessage(call.request);
  }
}

function answered(message) {
  const call = waiting[0];
  if (message.error !== undefined) {
    const {name, text} = message.error;
    const Type = name === 'TypeError' ? TypeError : name === 'RangeError' ? RangeError : Error;
    settled(call.reject, new Type(text));
    return;
  }
  const bytes = Buffer.from(message.bytes.buffer, message.bytes.byteOffset, message.bytes.byteLength);
  let start = 0;
  for (const end of message.ends) {
    call.modules.push(bytes.subarray(start, end));
    start = end;
  }
  for (const text of message.text) call.text.push(text);
  if (!message.last) {
    worker.postMessage({more: true});
    return;
  }
  settled(call.resolve, {
    modules: call.modules,
    text: call.text,
    complete: message.complete,
    reason: message.reason,
  });
}

function settled(settle, value) {
  waiting.shift();
  if (waiting.length > 0) {
    handOver();
  } else {
    worker.unref();
  }
  settle(value);
}

// The call is queued last of all that it does, so that a stack that runs
// out in it leaves nothing behind but the RangeError.
function queued(request, transfer) {
  const call = {request, transfer, posted: false, modules: [], text: []};
  const promise = new Promise((resolve, reject) => {
    call.resolve = resolve;
    call.reject = reject;
  });
  queueMicrotask(handOver);
  waiting.push(call);
  return promise;
}

// What the synchronous form says of an argument that this form does not
// send: its TypeError, as a rejection (or its listing, made here, of
// anything it takes that this form does not know).
function asTheSyncFormSays(list, argument) {
  try {
    return Promise.resolve(list(argument));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Takes more of the stack than a call here does, promise and all, and gives
// it back: a stack too near its end throws its RangeError here, before a
// promise is made there, whose rejection node could not track with what is
// left and would report on standard error. (Node 18 to 22 need 512 frames.)
function roomLeft(depth) {
  return depth > 0 ? roomLeft(depth - 1) + 1 : 0;
}
const room = 1024;

function oneArgument(name, count) {
  return Promise.reject(new TypeError(`kelvarin: ${name} takes one argument, not ${count}`));
}

// Lists the file at `path` in the worker; the promise of what listImports gives.
function listImportsAsync(path) {
  roomLeft(room);
  if (arguments.length !== 1) return oneArgument('listImportsAsync', arguments.length);
  if (typeof path === 'string') return queued({path}, false);
  // A copy, since the caller may change its bytes before the worker reads them.
  if (types.isUint8Array(path)) return queued({path: new Uint8Array(path)}, false);
  if (path instanceof URL) return queued({url: path.href}, false);
  return asTheSyncFormSays(require('./index.js').listImports, path);
}

// Lists a copy of `image`'s bytes, taken now, in the worker; the promise of
// what listImportsFromMemory gives.
function listImportsFromMemoryAsync(image) {
  roomLeft(room);
  if (arguments.length !== 1) return oneArgument('listImportsFromMemoryAsync', arguments.length);
  let view = null;
  if (ArrayBuffer.isView(image)) {
    view = new Uint8Array(image.buffer, image.byteOffset, image.byteLength);
  } else if (types.isAnyArrayBuffer(image)) {
    view = new Uint8Array(image);
  }
  if (view === null) return asTheSyncFormSays(require('./index.js').listImportsFromMemory, image);
  return queued({image: new Uint8Array(view)}, true);
}

module.exports = {listImportsAsync, listImportsFromMemoryAsync};
