// The npm API's async forms against the synchronous ones, by name and from
// memory: the cost of a call on a small image (the median of many, one call
// at a time and many at once), and, while each lists an image of many
// names, the event loop's longest gap, as a timer that asks to run every
// millisecond sees it.
//
//   node bench/npm_async.mjs NPM_FOLDER SMALL_IMAGE LARGE_IMAGE
//   (NPM_FOLDER: build-wasm/npm; the large one from
//    build/tests/kelvarin_make_image long-table 200000 FILE)
import {readFileSync} from 'fs';
import {createRequire} from 'module';
import {resolve} from 'path';

const [folder, small, large] = process.argv.slice(2);
const kelvarin = createRequire(import.meta.url)(resolve(folder, 'index.js'));
const forms = [
  ['by name', kelvarin.listImports, kelvarin.listImportsAsync, (path) => path],
  ['from memory', kelvarin.listImportsFromMemory, kelvarin.listImportsFromMemoryAsync, readFileSync],
];

const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
const now = () => performance.now();

// The longest time between two runs of a timer of 1 ms, while `work` runs.
async function longestGap(work) {
  let last = now();
  let longest = 0;
  const timer = setInterval(() => {
    const at = now();
    longest = Math.max(longest, at - last);
    last = at;
  }, 1);
  const started = now();
  await work();
  const took = now() - started;
  clearInterval(timer);
  longest = Math.max(longest, now() - last);
  return {took, longest};
}

const rounds = 2000;
for (const [form, sync, async, input] of forms) {
  const image = input(small);
  // Warm both: the module made on each thread, the worker started.
  sync(image);
  await async(image);
  const syncCalls = [];
  for (let i = 0; i < rounds; ++i) {
    const at = now();
    sync(image);
    syncCalls.push(now() - at);
  }
  const oneAtATime = [];
  for (let i = 0; i < rounds; ++i) {
    const at = now();
    await async(image);
    oneAtATime.push(now() - at);
  }
  const at = now();
  await Promise.all(Array.from({length: rounds}, () => async(image)));
  const manyAtOnce = (now() - at) / rounds;
  console.log(`${form}, a call on ${small}: sync ${(median(syncCalls) * 1000).toFixed(0)} µs, ` +
              `async one at a time ${(median(oneAtATime) * 1000).toFixed(0)} µs, ` +
              `async ${rounds} at once ${(manyAtOnce * 1000).toFixed(0)} µs each`);

  const many = input(large);
  for (let run = 0; run < 3; ++run) {
    let count = 0;
    const syncRun = await longestGap(async () => {
      count = sync(many).modules.length;
    });
    const asyncRun = await longestGap(async () => {
      count = (await async(many)).modules.length;
    });
    console.log(`${form}, ${count} names: sync ${syncRun.took.toFixed(0)} ms, longest gap ` +
                `${syncRun.longest.toFixed(1)} ms; async ${asyncRun.took.toFixed(0)} ms, longest gap ` +
                `${asyncRun.longest.toFixed(1)} ms`);
  }
}
