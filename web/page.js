// The page around the WebAssembly build of kelvarin. Each file given to it,
// by the pickers or by a drop anywhere on the page (a folder's files
// too, its subfolders' included), is listed by the one instance of the
// module that the page compiles, one file after another, in the order
// given. The module reads the file by slices as its walk needs them, hands
// the page each module name, as the bytes the image stores, the moment it
// reads it, and gives the listing's outcome: complete, or why it stopped.
// Nothing leaves the page.
//
// A listing may hold millions of names, and a folder hundreds of files, so
// nothing the page does runs long at once: a name costs little as it
// arrives, the page is brought up to date at most once a frame, showing a
// thousand names at a time, and every pass over a whole list (a filter, a
// copy, a download) is made in slices, with the browser let in between.
"use strict";

const results = document.getElementById("results");
const picker = document.getElementById("picker");
const folderPicker = document.getElementById("folder-picker");
const bar = document.getElementById("bar");
const progress = document.getElementById("progress");
const stop = document.getElementById("stop");
const clear = document.getElementById("clear");
const announce = document.getElementById("announce");

// How many names a list shows at once.
const PAGE_SIZE = 1000;
// A list longer than this gets a filter.
const FILTER_FROM = 100;
// How long a slice of work may run before the browser is let in, in ms.
const SLICE_MS = 15;

function hex(byte) {
  return "\\x" + byte.toString(16).toUpperCase().padStart(2, "0");
}

// The code point of the well-formed UTF-8 sequence at `i` and its length,
// or null where the bytes there are no well-formed UTF-8 (a stray
// continuation byte, an overlong form, a surrogate, a value past U+10FFFF,
// a sequence cut short).
function sequenceAt(bytes, i) {
  const lead = bytes[i];
  if (lead < 0x80) return { point: lead, length: 1 };
  let length, point, lowest;
  if (lead >= 0xc2 && lead <= 0xdf) {
    [length, point, lowest] = [2, lead & 0x1f, 0x80];
  } else if (lead >= 0xe0 && lead <= 0xef) {
    [length, point, lowest] = [3, lead & 0x0f, 0x800];
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    [length, point, lowest] = [4, lead & 0x07, 0x10000];
  } else {
    return null;
  }
  for (let k = 1; k < length; k++) {
    const next = bytes[i + k];
    if (next === undefined || (next & 0xc0) !== 0x80) return null;
    point = point * 64 + (next & 0x3f);
  }
  if (point < lowest || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return null;
  return { point, length };
}

// What is shown as its bytes' escapes even where it is well-formed: every
// character that is not seen, or that changes how the text around it reads.
// That is every control, format, private-use, unassigned or surrogate code
// point (General Category C*), every separator but the plain space (Z*:
// other spaces, the line and paragraph separators), and every default
// ignorable code point (invisible joiners, variation selectors, the byte
// order mark): a right-to-left override turns "lld.23LENREK" into what
// reads as "KERNEL32.dll", a zero-width space makes two names that look
// alike.
const HIDDEN = /[\p{C}\p{Z}\p{Default_Ignorable_Code_Point}]/u;

const ascii = new TextDecoder("ascii");

// A name as the page shows it: its UTF-8 as text, and every byte that is
// not UTF-8, or that belongs to a character of HIDDEN, as \xHH; a backslash
// as \\, so that a name's own "\x" cannot pass for an escape. Every byte of
// the name is in what is shown, once.
function shownName(bytes) {
  // Most names are printable ASCII without a backslash, shown as they are.
  if (bytes.every((byte) => byte >= 0x20 && byte <= 0x7e && byte !== 0x5c)) {
    return ascii.decode(bytes);
  }
  let text = "";
  for (let i = 0; i < bytes.length;) {
    const sequence = sequenceAt(bytes, i);
    if (sequence === null) {
      text += hex(bytes[i]);
      i += 1;
      continue;
    }
    const character = String.fromCodePoint(sequence.point);
    if (character === "\\") {
      text += "\\\\";
    } else if (character !== " " && HIDDEN.test(character)) {
      for (let k = 0; k < sequence.length; k++) text += hex(bytes[i + k]);
    } else {
      text += character;
    }
    i += sequence.length;
  }
  return text;
}

// The bytes of a JavaScript string as UTF-8, but for a surrogate that is
// not one of a pair (a name that is not valid Unicode, as a Windows file
// name may be), which is given the three bytes of its own code point, as
// UTF-8 would if it allowed one: such a name is then shown as escapes, not
// as a replacement character that two different names would share.
function bytesOfText(text) {
  const out = [];
  for (let i = 0; i < text.length; i++) {
    let point = text.charCodeAt(i);
    if (point >= 0xd800 && point <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        point = 0x10000 + (point - 0xd800) * 0x400 + (next - 0xdc00);
        i += 1;
      }
    }
    if (point < 0x80) {
      out.push(point);
    } else if (point < 0x800) {
      out.push(0xc0 | (point >> 6), 0x80 | (point & 0x3f));
    } else if (point < 0x10000) {
      out.push(0xe0 | (point >> 12), 0x80 | ((point >> 6) & 0x3f), 0x80 | (point & 0x3f));
    } else {
      out.push(0xf0 | (point >> 18), 0x80 | ((point >> 12) & 0x3f), 0x80 | ((point >> 6) & 0x3f),
        0x80 | (point & 0x3f));
    }
  }
  return Uint8Array.from(out);
}

function sizeInWords(bytes) {
  const units = ["bytes", "KiB", "MiB", "GiB"];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? value + " bytes" : value.toFixed(1) + " " + units[unit];
}


// Lets the browser run what waits (input, drawing) before going on.
function pause() {
  if (globalThis.scheduler && typeof globalThis.scheduler.yield === "function") {
    return globalThis.scheduler.yield();
  }
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

// A clock for work done in slices: `due()` says the slice has run its time.
function slices() {
  let start = performance.now();
  return {
    due: () => performance.now() - start >= SLICE_MS,
    async pause() {
      await pause();
      start = performance.now();
    },
  };
}

// Why a listing did not run to its end, as a table's row says it.
const REASONS = {
  "cannot-open": "cannot be read",
  "not-a-regular-file": "not a file",
  empty: "empty",
  "too-large": "too large",
  "not-a-pe-image": "not a PE image",
  "cut-short": "cut short",
  "no-import-section": "no section holds its imports",
  endless: "its imports do not end",
  changed: "changed while read",
  stopped: "stopped",
  busy: "busy",
  "not-read": "not read, stopped",
};

// The largest file the module can hold: its memory may grow to 2 GiB, and
// the view of a file reserves the file's size in it, beside what the
// module itself uses and the room it keeps free for its waits on reads
// (2,141,811,793 bytes, whatever the page listed before).
const LARGEST = "2,042 MiB (2 GiB less what the page itself uses)";

const numbers = new Intl.NumberFormat("en-US");
const number = (count) => numbers.format(count);
const modules = (count) => number(count) + (count === 1 ? " module" : " modules");
const filesCount = (count) => number(count) + (count === 1 ? " file" : " files");

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function button(text, className, label) {
  const made = element("button", className, text);
  made.type = "button";
  if (label) made.setAttribute("aria-label", label);
  return made;
}

// What a listing's outcome is, in words, with what was found before it
// ended where it did not run to its end.
function describe(result) {
  const count = result.names.length;
  const before = count === 0 ? " No module was found before that." :
    count === 1 ? " The module listed was found before that." :
      " The " + number(count) + " modules listed were found before that.";
  const ended = "The listing did not run to its end: ";
  switch (result.outcome) {
    case "complete":
      if (count === 0) return "The listing ran to its end: this file imports no module.";
      return "The listing ran to its end: " + modules(count) + ".";
    case "stopped": return "Stopped: the listing did not run to its end." + before;
    case "not-read": return "Not read: the reading was stopped before this file.";
    case "empty": return "The file is empty: there is nothing in it to list.";
    case "too-large":
      return ended + "the file (" + sizeInWords(result.file.size) + ") is too large for this " +
        "page, which reads files of up to " + LARGEST + ".";
    case "not-a-pe-image":
      return ended + "this is not a PE image (a Windows program or DLL)." + before;
    case "cut-short":
      return ended + "the file is cut short, or a field in it points past its end." + before;
    case "no-import-section":
      return ended + "no section of the file holds its import directory." + before;
    case "endless": return ended + "its import directory does not end." + before;
    case "changed": return ended + "the file changed while it was read." + before;
    case "not-a-regular-file": return ended + "this is not a file that can be read (a folder?).";
    case "busy": return ended + "the page was listing another file." + before;
    default: return ended + "the file cannot be read." + before;
  }
}

// The one note of a copy on the page, beside the button last pressed: the
// clipboard holds only what that one copied.
let lastNote = null;
function note(beside, text) {
  if (lastNote !== null && lastNote !== beside) lastNote.textContent = "";
  beside.textContent = text;
  lastNote = beside;
}

// `count` lines, `line(i)` each, then a line feed, as UTF-8 in pieces: made
// a slice at a time, the browser let in between.
async function textInPieces(count, line) {
  const encoder = new TextEncoder();
  const clock = slices();
  const pieces = [];
  for (let i = 0; i < count;) {
    let piece = "";
    for (const end = Math.min(count, i + 2048); i < end; i++) piece += line(i) + "\n";
    pieces.push(encoder.encode(piece));
    if (clock.due()) await clock.pause();
  }
  return pieces;
}

// `count` lines of bytes, each of `parts(i)` in turn, then a line feed, in
// pieces made as textInPieces makes them. Both ask for the lines in order,
// each once.
async function bytesInPieces(count, parts) {
  const clock = slices();
  const pieces = [];
  for (let i = 0; i < count;) {
    const end = Math.min(count, i + 4096);
    const lines = [];
    let length = end - i;
    for (; i < end; i++) {
      const line = parts(i);
      for (const part of line) length += part.length;
      lines.push(line);
    }
    const piece = new Uint8Array(length);
    let at = 0;
    for (const line of lines) {
      for (const part of line) {
        piece.set(part, at);
        at += part.length;
      }
      piece[at++] = 0x0a;
    }
    pieces.push(piece);
    if (clock.due()) await clock.pause();
  }
  return pieces;
}

// Saves `pieces` as a file named `fileName`, made here: nothing is fetched.
function save(pieces, fileName, type) {
  const url = URL.createObjectURL(new Blob(pieces, { type }));
  const link = element("a");
  link.href = url;
  link.download = fileName;
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// Copies the text that `pieces()` makes, made whole off the page's thread
// (Blob.text): the browser's own write of it to the clipboard is then the
// one long step, some 90 ms for 2,000,000 names (a ClipboardItem's blob is
// read on the page's thread, which takes longer). A browser that refuses a
// write made that long after the click is given a ClipboardItem instead.
async function copyPieces(pieces) {
  const made = pieces();
  try {
    await navigator.clipboard.writeText(await new Blob(await made).text());
  } catch (error) {
    if (typeof ClipboardItem !== "function" || !navigator.clipboard.write) throw error;
    const blob = made.then((text) => new Blob(text, { type: "text/plain" }));
    await navigator.clipboard.write([new ClipboardItem({ "text/plain": blob })]);
  }
}

// A button that copies the text `text()` makes (pieces of UTF-8), and
// buttons that save what each of `downloads` makes ([label, name, pieces,
// file name, type]), with the note they share.
function copyAndDownload(copyLabel, copyName, text, downloads) {
  const copy = button(copyLabel, "copy", copyName);
  const copied = element("span", "copied");
  copied.setAttribute("role", "status");
  let copying = false;
  copy.addEventListener("click", async () => {
    if (copying) return;
    copying = true;
    try {
      await copyPieces(text);
      note(copied, " Copied.");
    } catch {
      note(copied, " This browser does not let the page copy; download the list instead.");
    } finally {
      copying = false;
    }
  });
  const actions = element("div", "actions");
  actions.append(copy);
  for (const [label, name, pieces, fileName, type] of downloads) {
    const download = button(label, "download", name);
    download.addEventListener("click", async () => {
      save(await pieces(), fileName, type ?? "text/plain");
    });
    actions.append(" ", download);
  }
  actions.append(copied);
  return actions;
}

// The one instance of the module, compiled at the first listing and used
// for every one after it. A listing stopped while a read was under way is
// left to end as it may, and the next is listed by a new instance.
let instancePromise = null;
function theModule() {
  if (instancePromise === null) {
    const made = createKelvarin({ print: () => {}, printErr: () => {} });
    instancePromise = made;
    made.catch(() => {
      if (instancePromise === made) instancePromise = null;
    });
  }
  return instancePromise;
}

// The file of a listing that was stopped: any read of it more fails.
const refused = (size) => ({ size, slice: () => { throw new Error("stopped"); } });

// The first bytes of the next few files of a batch are read while the one
// before them is listed: a read of a file costs the browser a millisecond
// or two however little it reads, and these are made side by side. The
// listing's reads that fall in them are answered from them; the browser
// refuses the read of a file that changed since it was given, these too.
const AHEAD = 8;
const HEAD = 256 * 1024;
function readAhead(file) {
  const head = Math.min(file.size, HEAD);
  const bytes = head > 0 ? file.slice(0, head).arrayBuffer() : Promise.resolve(null);
  bytes.catch(() => {});
  return { head, bytes };
}

// The file as the module reads it: its size and its slices.
function readFrom(file, ahead) {
  if (ahead === null || ahead.head === 0) return file;
  return {
    size: file.size,
    slice(start, end) {
      if (end > ahead.head) return file.slice(start, end);
      return { arrayBuffer: async () => (await ahead.bytes).slice(start, end) };
    },
  };
}

// Lists one file, calling `onName` with the bytes of each module name as it
// is read; gives the listing's outcome, "stopped" as soon as the batch is
// stopped: the module is refused its next name or read.
async function listFile(file, batch, ahead, onName) {
  let instance;
  try {
    instance = await theModule();
  } catch {
    return "cannot-open";
  }
  if (batch.stopped) return "stopped";
  const current = instancePromise;
  let live = true;
  instance.kelvarinFile = readFrom(file, ahead);
  instance.kelvarinName = (bytes) => {
    if (!live || batch.stopped) return false;
    onName(bytes);
    return true;
  };
  const stopped = new Promise((resolve) => {
    batch.onStop = () => {
      live = false;
      instance.kelvarinFile = refused(file.size);
      if (instancePromise === current) instancePromise = null;
      resolve("stopped");
    };
  });
  const listing = instance.ccall("kelvarin_list", "number", ["string"], [""], { async: true })
    .then((code) => instance.UTF8ToString(instance._kelvarin_outcome_name(code)));
  listing.catch(() => {
    if (instancePromise === current) instancePromise = null;
  });
  try {
    return await Promise.race([listing, stopped]);
  } catch {
    return "cannot-open";
  } finally {
    batch.onStop = null;
  }
}

// One file's result: its heading and status, then its list, a page of it
// at a time, with the buttons to go through it, a filter for a long one,
// and the buttons to copy or download it. In a batch, it sits under its
// row of the batch's table, shown when the row is opened.
function resultView(result, level) {
  const section = element("section", "result");
  section.id = "result-" + result.index;
  section.tabIndex = -1;
  section.setAttribute("aria-busy", "true");
  const heading = element(level, "", result.shownFile);
  heading.id = "heading-" + result.index;
  // A file given alone is a region of the page; one in a batch's table is
  // not (its row names it), so that the page's regions keep names of their own.
  if (level === "h2") section.setAttribute("aria-labelledby", heading.id);
  const status = element("p", "status reading");
  const pager = element("div", "pager");
  pager.hidden = true;
  const range = element("span", "range");
  const list = element("ol", "names");
  list.setAttribute("aria-label", "Modules that " + result.shownFile + " imports");
  const lastPage = () => Math.max(0, Math.floor((shownCount(result) - 1) / PAGE_SIZE) * PAGE_SIZE);
  const moves = [["First", () => 0], ["Previous", () => result.first - PAGE_SIZE],
    ["Next", () => result.first + PAGE_SIZE], ["Last", lastPage]];
  const buttons = moves.map(([label, target]) => {
    const move = button(label, "", label + " " + PAGE_SIZE + " modules of " + result.shownFile);
    move.addEventListener("click", () => {
      result.first = Math.min(Math.max(0, target()), lastPage());
      result.list.replaceChildren();
      draw(result);
      // At either end of the list the button pressed is disabled: the
      // focus goes to one that still leads somewhere, not to the page.
      if (move.disabled) buttons.find((other) => !other.disabled)?.focus();
    });
    return move;
  });
  pager.append(range, ...buttons);
  section.append(heading, status, pager, list);
  Object.assign(result, { section, status, pager, range, list, buttons });
  status.textContent = result.started ? readingText(result) : "Waiting to be read.";
  return section;
}

const shownCount = (result) => (result.view === null ? result.names.length : result.view.length);

function readingText(result) {
  const count = result.names.length;
  return "Reading " + result.shownFile + " (" + sizeInWords(result.file.size) + ")…" +
    (count > 0 ? " " + modules(count) + " so far." : "");
}

// Brings a result's view up to what has been read: the names of the page
// of the list on show (of the names that pass its filter, if one is set),
// the pager, the counts.
function draw(result) {
  result.drawPending = false;
  const count = result.names.length;
  if (result.row !== null) touchRow(result);
  if (result.section === null) return;
  const total = shownCount(result);
  const end = Math.min(result.first + PAGE_SIZE, total);
  const list = result.list;
  const view = result.view;
  if (list.childElementCount < end - result.first) {
    const entries = document.createDocumentFragment();
    for (let i = result.first + list.childElementCount; i < end; i++) {
      const entry = element("li", "", result.shown[view === null ? i : view[i]]);
      if (view !== null) entry.value = view[i] + 1;
      entries.append(entry);
    }
    list.append(entries);
  }
  list.start = view === null ? result.first + 1 : 1;
  list.hidden = total === 0;
  result.pager.hidden = total <= PAGE_SIZE;
  if (total > PAGE_SIZE) {
    result.range.textContent = (view === null ? "Modules " : "Matches ") +
      number(result.first + 1) + " to " + number(end) + " of " + number(total) +
      (result.outcome === null ? " so far" : "") + ". ";
    const [first, previous, next, last] = result.buttons;
    first.disabled = previous.disabled = result.first === 0;
    next.disabled = last.disabled = end >= total;
  }
  if (result.outcome === null && result.started) result.status.textContent = readingText(result);
}

function drawSoon(result) {
  if (result.drawPending) return;
  result.drawPending = true;
  requestAnimationFrame(() => draw(result));
}

// A filter over the whole of a long list: the names that hold what is
// typed, in any case, found a slice at a time; a newer filter ends an
// older one's search.
function filterView(result) {
  const box = element("div", "filter");
  const label = element("label", "", "Filter the modules: ");
  const input = element("input");
  input.type = "search";
  input.id = "filter-" + result.index;
  input.setAttribute("aria-describedby", "matches-" + result.index);
  label.htmlFor = input.id;
  const matches = element("span", "matches");
  matches.id = "matches-" + result.index;
  matches.setAttribute("role", "status");
  let search = 0;
  input.addEventListener("input", async () => {
    const mine = ++search;
    const wanted = input.value.toLowerCase();
    let view = null;
    if (wanted !== "") {
      view = [];
      const shown = result.shown;
      const clock = slices();
      for (let i = 0; i < shown.length; i++) {
        if (shown[i].toLowerCase().includes(wanted)) view.push(i);
        if ((i & 1023) === 1023 && clock.due()) {
          await clock.pause();
          if (mine !== search) return;
        }
      }
    }
    result.view = view;
    result.first = 0;
    result.list.replaceChildren();
    draw(result);
    matches.textContent = view === null ? "" : " " + number(view.length) + " of " +
      modules(result.names.length) + " match.";
  });
  box.append(label, input, matches);
  return box;
}

// Lists one file into its result, which shows from the start which file is
// being read, and is marked busy until its listing has ended.
async function listInto(result, batch, ahead) {
  result.started = true;
  if (result.section === null && !batch.lazy) result.make();
  if (result.section !== null) result.status.textContent = readingText(result);
  if (result.row !== null) touchRow(result);
  const outcome = result.outcome ?? await listFile(result.file, batch, ahead, (bytes) => {
    result.names.push(bytes);
    result.shown.push(shownName(bytes));
    drawSoon(result);
  });
  endResult(result, outcome);
}

function endResult(result, outcome) {
  result.outcome = outcome;
  if (result.row !== null) touchRow(result);
  if (result.section === null && !result.batch?.lazy) result.make();
  if (result.section !== null) endView(result);
}

// A result's view once its listing has ended.
function endView(result) {
  const outcome = result.outcome;
  draw(result);
  result.status.className = outcome === "complete" ? "status" : "status incomplete";
  result.status.textContent = describe(result);
  const count = result.names.length;
  if (count > FILTER_FROM) result.pager.before(filterView(result));
  if (count > 0) {
    const name = result.path.split("/").pop();
    result.list.after(copyAndDownload("Copy the list", "Copy the list of " + result.shownFile,
      () => textInPieces(count, (i) => result.shown[i]),
      [["Download the list", "Download the list of " + result.shownFile,
        () => bytesInPieces(count, (i) => [result.names[i]]), name + ".modules.txt"]]));
  }
  result.section.setAttribute("aria-busy", "false");
}

// The table of a batch of several files, or of a folder: a row for each
// file, with its module count and whether its listing ran to its end, and
// why not; each row opens its list in place, under it. The table sorts by
// each of its columns, and can show only the files whose listing did not
// run to its end.
function batchView(batch) {
  const section = element("section", "batch");
  section.tabIndex = -1;
  section.setAttribute("aria-busy", "true");
  const heading = element("h2", "", batch.title);
  heading.id = "batch-" + batch.first;
  section.setAttribute("aria-labelledby", heading.id);
  const status = element("p", "status reading");
  const controls = element("div", "table-tools");
  const openAll = button("Open every list", "open-all");
  const closeAll = button("Close every list", "close-all");
  const onlyBox = element("label", "only");
  const only = element("input");
  only.type = "checkbox";
  onlyBox.append(only, " Only the files that did not run to their end");
  const showing = element("span", "showing");
  showing.setAttribute("role", "status");
  controls.append(openAll, " ", closeAll, " ", onlyBox, " ", showing);
  const table = element("table", "files");
  const caption = element("caption", "visually-hidden",
    "The files of " + batch.title + ", their module counts and whether each listing ran to its " +
    "end. Each file's name opens its list. The column headings sort the table.");
  table.append(caption);
  const head = table.createTHead().insertRow();
  const columns = [["File", "name"], ["Modules", "count"], ["Ran to its end", "outcome"]];
  for (const [title, key] of columns) {
    const th = element("th");
    th.scope = "col";
    const sort = button(title, "sort");
    sort.addEventListener("click", () => sortBatch(batch, key));
    th.append(sort);
    head.append(th);
  }
  section.append(heading, status, controls, table);
  Object.assign(batch, { section, status, table, head, only, showing, sortKey: null,
    sortUp: true });
  openAll.addEventListener("click", async () => {
    const clock = slices();
    for (const result of batch.results) {
      if (!result.row.body.hidden) openRow(result, true);
      if (clock.due()) await clock.pause();
    }
  });
  closeAll.addEventListener("click", () => {
    for (const result of batch.results) openRow(result, false);
  });
  only.addEventListener("change", () => {
    for (const result of batch.results) filterRow(batch, result);
    sayShowing(batch);
  });
  return section;
}

// A row of the batch's table, and the row under it that holds its list.
function rowView(batch, result) {
  const body = element("tbody");
  const row = body.insertRow();
  row.className = "file";
  const open = button(result.shownFile, "open");
  open.setAttribute("aria-expanded", "false");
  const under = body.insertRow();
  under.className = "list";
  under.id = "list-" + result.index;
  under.hidden = true;
  open.setAttribute("aria-controls", under.id);
  const cell = under.insertCell();
  cell.colSpan = 3;
  row.insertCell().append(open);
  result.row = { body, row, open, under, cell, count: row.insertCell(), ended: row.insertCell() };
  result.row.count.className = "count";
  open.addEventListener("click", () => openRow(result, under.hidden));
  drawRow(result);
  return body;
}

function openRow(result, shown) {
  if (shown && result.section === null) result.make();
  result.row.under.hidden = !shown;
  result.row.open.setAttribute("aria-expanded", String(shown));
}

// The rows that changed are brought up to date a few times a second, not at
// every file: each time, the browser lays the table out again.
const ROWS_EVERY_MS = 250;
const touched = new Set();
let rowsPending = null;
function touchRow(result) {
  touched.add(result);
  if (rowsPending === null) rowsPending = setTimeout(drawRows, ROWS_EVERY_MS);
}

function drawRows() {
  if (rowsPending !== null) clearTimeout(rowsPending);
  rowsPending = null;
  for (const result of touched) drawRow(result);
  touched.clear();
  for (const batch of batches) {
    if (batch.reading !== undefined && batch.status && batch.results[batch.reading]) {
      batch.status.textContent = "Reading " + number(batch.reading + 1) + " of " +
        number(batch.files.length) + ": " + batch.results[batch.reading].shownFile + "…";
    }
  }
  if (progressText !== progress.textContent) progress.textContent = progressText;
}

function drawRow(result) {
  const { row, count, ended } = result.row;
  count.textContent = result.started ? number(result.names.length) : "";
  if (result.outcome === null) {
    ended.textContent = result.started ? "Reading…" : "Waiting";
    return;
  }
  row.className = result.outcome === "complete" ? "file" : "file incomplete";
  ended.textContent = result.outcome === "complete" ? "Yes" : "No: " + REASONS[result.outcome];
  if (result.batch !== null) filterRow(result.batch, result);
}

function filterRow(batch, result) {
  result.row.body.hidden = batch.only.checked && (result.outcome === null ||
    result.outcome === "complete");
}

function sayShowing(batch) {
  const shown = batch.results.filter((result) => !result.row.body.hidden).length;
  batch.showing.textContent = batch.only.checked ? "Showing " + number(shown) + " of " +
    filesCount(batch.results.length) + "." : "";
}

const collator = new Intl.Collator("en", { numeric: true });
const SORTS = {
  name: (a, b) => collator.compare(a.path, b.path),
  count: (a, b) => a.names.length - b.names.length,
  // Those that did not run to their end first, grouped by why.
  outcome: (a, b) => outcomeRank(a).localeCompare(outcomeRank(b)),
};
const outcomeRank = (result) => result.outcome === null ? "3" :
  result.outcome === "complete" ? "2" : "1" + REASONS[result.outcome];

function sortBatch(batch, key) {
  batch.sortUp = batch.sortKey === key ? !batch.sortUp : true;
  batch.sortKey = key;
  const order = batch.results.slice().sort((a, b) =>
    (batch.sortUp ? 1 : -1) * SORTS[key](a, b) || a.index - b.index);
  const bodies = document.createDocumentFragment();
  for (const result of order) bodies.append(result.row.body);
  batch.table.append(bodies);
  const keys = ["name", "count", "outcome"];
  Array.from(batch.head.cells).forEach((th, i) => {
    if (keys[i] === key) th.setAttribute("aria-sort", batch.sortUp ? "ascending" : "descending");
    else th.removeAttribute("aria-sort");
  });
}

// The summary of a batch once it has ended: how many files were listed,
// how many of them did not run to their end, the copy and download of
// every name, a line "file<TAB>module" for each, as `parallel --tag` with
// the tool writes them, and the download of the table itself.
async function endBatch(batch, read) {
  const all = batch.results;
  const clock = slices();
  for (const result of all.slice(read)) {
    endResult(result, "not-read");
    if (clock.due()) await clock.pause();
  }
  const failed = all.filter((result) => result.outcome !== "complete" &&
    result.outcome !== "not-read").length;
  const left = all.length - read;
  let text = left === 0 ? "Listed " + filesCount(read) + ": " :
    "Stopped after " + number(read) + " of " + filesCount(all.length) + ": ";
  if (failed === 0 && left === 0) {
    text += "each listing ran to its end.";
  } else {
    const parts = [];
    const their = failed === 1 ? "its" : "their";
    if (failed > 0) parts.push(number(failed) + " did not run to " + their + " end");
    if (left > 0) parts.push(number(left) + (left === 1 ? " was" : " were") + " not read");
    text += parts.join(" and ") + ", marked in the table.";
  }
  batch.status.className = failed === 0 && left === 0 ? "status" : "status incomplete";
  batch.status.textContent = text;
  const named = all.filter((result) => result.names.length > 0);
  for (const result of all) result.bytesFile = bytesOfText(result.path);
  const count = named.reduce((sum, result) => sum + result.names.length, 0);
  const summary = () => bytesInPieces(all.length + 1, (k) => {
    if (k === 0) return [SUMMARY_HEAD];
    const result = all[k - 1];
    const ended = result.outcome === "complete";
    return [result.bytesFile, TAB, utf8(String(result.names.length)), TAB,
      utf8(ended ? "yes" : "no"), TAB, utf8(ended ? "" : result.outcome)];
  });
  const downloads = [["Download the summary", "Download the summary: each file, its module " +
    "count, whether its listing ran to its end, and why not", summary,
  batch.stem + ".summary.tsv", "text/tab-separated-values"]];
  if (count > 0) {
    downloads.unshift(["Download all", "Download all the lists, file and module on each line",
      () => {
        const at = cursor(named);
        return bytesInPieces(count, (k) => {
          const [result, i] = at(k);
          return [result.bytesFile, TAB, result.names[i]];
        });
      }, batch.stem + ".modules.tsv", "text/tab-separated-values"]);
  }
  batch.table.after(copyAndDownload("Copy all", "Copy all the lists, file and module on each line",
    () => {
      const at = cursor(named);
      return textInPieces(count, (k) => {
        const [result, i] = at(k);
        return result.shownFile + "\t" + result.shown[i];
      });
    }, downloads));
  batch.section.setAttribute("aria-busy", "false");
}
const TAB = Uint8Array.of(0x09);

// The file and the place in its list of the k-th line of all the lists of
// `named`, for k that only grow.
function cursor(named) {
  let file = 0;
  let before = 0;
  return (k) => {
    while (k - before >= named[file].names.length) before += named[file++].names.length;
    return [named[file], k - before];
  };
}
const encoder = new TextEncoder();
const utf8 = (text) => encoder.encode(text);
const SUMMARY_HEAD = utf8("file\tmodules\tran to its end\treason");

// A batch of more files than this makes each file's list only when shown.
const LAZY_FROM = 50;
// How many rows of a batch's table are made before the browser is let in.
const ROWS_AT_ONCE = 100;
// Every batch shown as a table.
const tables = new Set();

// Every batch given and not yet ended, the one being read first.
const batches = new Set();
let queue = Promise.resolve();

function stopBatch(batch) {
  batch.stopped = true;
  if (batch.onStop !== null) batch.onStop();
}

function waitingText() {
  const waiting = Array.from(batches).slice(1);
  if (waiting.length === 0) return "";
  const files = waiting.reduce((sum, batch) => sum + batch.files.length, 0);
  return " Then " + filesCount(files) + " more, waiting for " +
    (waiting.length === 1 ? "it" : "them") + " to be read.";
}

function showTools() {
  // The focus is not left on a button that goes away.
  if (batches.size === 0 && document.activeElement === stop) picker.focus();
  stop.hidden = batches.size === 0;
  clear.hidden = results.childElementCount === 0 && batches.size === 0;
  bar.hidden = stop.hidden && clear.hidden;
  if (batches.size === 0) progress.textContent = progressText = "";
}

// What the bar says, brought to it with the rows.
let progressText = "";
function sayProgress(batch, read) {
  const reading = batch.results[read];
  progressText = (batch.results.length > 1 ? "Reading " + number(read + 1) + " of " +
    number(batch.results.length) + ": " : "Reading ") + reading.shownFile + "…" + waitingText();
  if (batch.results.length === 1) drawRows();
  else if (rowsPending === null) rowsPending = setTimeout(drawRows, ROWS_EVERY_MS);
}

async function listBatch(batch) {
  if (batch.stopped) return;
  const several = batch.files.length > 1 || batch.folder !== null;
  // A large batch makes a file's list when its row is first opened (or the
  // page is printed): hundreds of lists that are not looked at cost the
  // page more than their listings.
  batch.lazy = batch.files.length > LAZY_FROM;
  if (several) tables.add(batch);
  batch.results = batch.files.map((given, i) => {
    const result = {
      file: given.file, path: given.path, shownFile: shownName(bytesOfText(given.path)),
      index: batch.first + i, names: [], shown: [], outcome: null, preset: given.outcome ?? null,
      started: false, first: 0, drawPending: false, row: null, section: null, view: null,
      batch: several ? batch : null,
    };
    result.make = () => {
      const section = resultView(result, several ? "h3" : "h2");
      if (several) result.row.cell.append(section);
      if (result.outcome !== null) endView(result);
      return section;
    };
    return result;
  });
  const top = several ? batchView(batch) : batch.results[0].make();
  results.append(top);
  showTools();
  // What was just given is brought into view and given the focus: the
  // table of a batch, the one result of a single file.
  top.scrollIntoView({ block: "start" });
  top.focus({ preventScroll: true });
  if (several) {
    // Its rows a hundred at a time: the browser lays out what was added
    // before it goes on, which costs it more than making them.
    for (let i = 0; i < batch.results.length; i += ROWS_AT_ONCE) {
      const rows = document.createDocumentFragment();
      for (const result of batch.results.slice(i, i + ROWS_AT_ONCE)) {
        rows.append(rowView(batch, result));
      }
      batch.table.append(rows);
      if (i + ROWS_AT_ONCE < batch.results.length) await pause();
    }
  }
  results.setAttribute("aria-busy", "true");
  let read = 0;
  const aheads = new Map();
  const clock = slices();
  for (const result of batch.results) {
    if (batch.stopped) break;
    for (const next of batch.results.slice(read, read + AHEAD)) {
      if (next.preset === null && !aheads.has(next)) aheads.set(next, readAhead(next.file));
    }
    sayProgress(batch, read);
    if (several) batch.reading = read;
    result.outcome = null;
    if (result.preset !== null) {
      result.started = true;
      endResult(result, result.preset);
    } else {
      await listInto(result, batch, aheads.get(result) ?? null);
    }
    aheads.delete(result);
    read += 1;
    // The browser is let in between files once they have run their slice:
    // a file whose reads were all read ahead is listed without a pause.
    if (clock.due()) await clock.pause();
  }
  batch.reading = undefined;
  drawRows();
  if (several) await endBatch(batch, read);
  if (!batch.cleared) {
    announce.textContent = batch.stopped ? "Stopped." :
      read === 1 ? "Listed 1 file." : "Listed " + number(read) + " files.";
  }
  if (document.activeElement === top) {
    // Brought to the top of the window again, now that the page below it
    // is long enough to let it go there.
    top.scrollIntoView({ block: "start" });
  }
}

// What was given ({file, path} each, and a folder's name or null), listed
// after whatever was given before it.
let given = 0;
function listAll(files, folder = null) {
  if (files.length === 0) {
    if (folder !== null) announce.textContent = "The folder " + folder + " holds no file.";
    return;
  }
  const shownFolder = folder === null ? null : shownName(bytesOfText(folder));
  const batch = {
    files, first: given, stopped: false, cleared: false, onStop: null, folder,
    title: shownFolder === null ? filesCount(files.length) :
      shownFolder + ": " + filesCount(files.length),
    stem: folder === null ? files.length + "-files" : folder,
  };
  given += files.length;
  const busy = batches.size > 0;
  batches.add(batch);
  showTools();
  if (busy) {
    const said = "Waiting: " + filesCount(files.length) + " will be read once the files given " +
      "before " + (files.length === 1 ? "it" : "them") + " are.";
    announce.textContent = said;
    progressText = progressText.replace(/ Then .*$/, "") + waitingText();
    drawRows();
  }
  queue = queue.then(() => listBatch(batch)).catch(() => {}).then(() => {
    batches.delete(batch);
    if (batches.size === 0) results.setAttribute("aria-busy", "false");
    showTools();
  });
}

const byPath = (a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0);

picker.addEventListener("change", () => {
  listAll(Array.from(picker.files, (file) => ({ file, path: file.name })));
  // Cleared, so that the same file can be picked again.
  picker.value = "";
});

// A folder's files, each named by its path inside the folder.
folderPicker.addEventListener("change", () => {
  const files = Array.from(folderPicker.files, (file) => {
    const path = file.webkitRelativePath || file.name;
    return { file, path: path.slice(path.indexOf("/") + 1), folder: path.split("/")[0] };
  }).sort(byPath);
  folderPicker.value = "";
  if (files.length > 0) listAll(files, files[0].folder);
});

// Stop ends the listing being read, there, and every file given but not
// yet read; what was listed stays.
stop.addEventListener("click", () => {
  for (const batch of batches) stopBatch(batch);
  announce.textContent = "Stopped.";
  picker.focus();
});

// Clear stops too: nothing of what was given before it appears after it.
clear.addEventListener("click", () => {
  for (const batch of batches) {
    batch.cleared = true;
    stopBatch(batch);
  }
  results.replaceChildren();
  tables.clear();
  lastNote = null;
  clear.hidden = true;
  bar.hidden = stop.hidden;
  announce.textContent = "The results were cleared.";
  picker.focus();
});

// The files under an entry of a drop, a folder's in the order of their
// names, each with its path from the entry down.
async function entryFiles(entry, path, into) {
  if (entry.isFile) {
    try {
      const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
      into.push({ file, path });
    } catch {
      into.push({ file: { name: entry.name, size: 0 }, path, outcome: "cannot-open" });
    }
    return;
  }
  if (!entry.isDirectory) return;
  const reader = entry.createReader();
  const children = [];
  // A folder's entries come a batch at a time, until one that is empty.
  for (;;) {
    let some;
    try {
      some = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
    } catch {
      some = [];
    }
    if (some.length === 0) break;
    children.push(...some);
  }
  children.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  for (const child of children) await entryFiles(child, path + "/" + child.name, into);
}

// What a drop holds: its files, and each folder's files. A folder dropped
// alone is a batch named after it, each file named by its path inside it.
async function dropped(items) {
  const files = [];
  const folders = items.filter(({ entry }) => entry !== null && entry.isDirectory);
  const alone = items.length === 1 && folders.length === 1;
  for (const { entry, file } of items) {
    if (entry !== null && entry.isDirectory) {
      const inside = [];
      await entryFiles(entry, entry.name, inside);
      for (const one of inside) {
        if (alone) one.path = one.path.slice(entry.name.length + 1);
        files.push(one);
      }
    } else if (file !== null) {
      files.push({ file, path: file.name });
    }
  }
  listAll(files, alone ? folders[0].entry.name : null);
}

// On paper every list of a batch is under its row: those not made yet are
// made first.
window.addEventListener("beforeprint", () => {
  for (const batch of tables) {
    for (const result of batch.results) if (result.section === null) result.make();
  }
});

// What is brought into view is brought below the bar, which stays over the
// top of the window.
new ResizeObserver(() => {
  document.documentElement.style.scrollPaddingTop = bar.hidden ? "" : bar.offsetHeight + "px";
}).observe(bar);

// A drop anywhere on the page is taken, and only a drop of files: the box
// around the pickers lights up while files are dragged over the page.
const drop = document.getElementById("drop");
const carriesFiles = (event) =>
  event.dataTransfer !== null && Array.from(event.dataTransfer.types).includes("Files");
let dragDepth = 0;
window.addEventListener("dragenter", (event) => {
  if (!carriesFiles(event)) return;
  dragDepth += 1;
  drop.classList.add("over");
});
window.addEventListener("dragleave", (event) => {
  if (!carriesFiles(event)) return;
  dragDepth = Math.max(0, dragDepth - 1);
  if (dragDepth === 0) drop.classList.remove("over");
});
window.addEventListener("dragover", (event) => {
  // Without this, the browser would open the file in place of the page.
  event.preventDefault();
  if (carriesFiles(event)) event.dataTransfer.dropEffect = "copy";
});
window.addEventListener("drop", (event) => {
  event.preventDefault();
  dragDepth = 0;
  drop.classList.remove("over");
  if (!carriesFiles(event)) return;
  // The entries are taken now: the drop's items are gone once it returns.
  const items = Array.from(event.dataTransfer.items).filter((item) => item.kind === "file")
    .map((item) => ({
      entry: typeof item.webkitGetAsEntry === "function" ? item.webkitGetAsEntry() : null,
      file: item.getAsFile(),
    }));
  dropped(items).catch(() => {});
});
