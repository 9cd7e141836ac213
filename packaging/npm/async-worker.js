'use strict';
// The worker of async.js: lists what each request names with the package's
// own synchronous API, and hands the listing back in parts, the next one
// when the caller's thread asks for it.

const {parentPort} = require('worker_threads');
const api = require('./index.js');

// A part holds this many names at most, and past this many bytes no more.
const partNames = 2048;
const partBytes = 1 << 18;

// The listing being handed back, and how far.
let listing = null;
let sent = 0;

function sendPart() {
  const {modules, text} = listing;
  let end = sent;
  let size = 0;
  while (end < modules.length && end - sent < partNames && (size < partBytes || end === sent)) {
    size += modules[end].length;
    ++end;
  }
  const bytes = new Uint8Array(size);
  const ends = new Uint32Array(end - sent);
  let at = 0;
  for (let i = sent; i < end; ++i) {
    bytes.set(modules[i], at);
    at += modules[i].length;
    ends[i - sent] = at;
  }
  const last = end === modules.length;
  parentPort.postMessage(
      {bytes, ends, text: text.slice(sent, end), last, complete: listing.complete, reason: listing.reason},
      [bytes.buffer, ends.buffer]);
  sent = end;
  if (last) listing = null;
}

parentPort.on('message', (request) => {
  if (request.more) {
    sendPart();
    return;
  }
  try {
    if (request.image !== undefined) {
      listing = api.listImportsFromMemory(request.image);
    } else {
      listing = api.listImports(request.url !== undefined ? new URL(request.url) : request.path);
    }
  } catch (error) {
    parentPort.postMessage({error: {name: error.name, text: error.message}});
    return;
  }
  sent = 0;
  sendPart();
});
