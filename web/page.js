// The page around the WebAssembly build of kelvarin. Each file given to it,
// by the picker or by a drop anywhere on the page, is listed by a fresh
// instance of the module (so that nothing of one listing is left for the
// next). The module reads the file by slices as its walk needs them, and
// hands the page each module name, as the bytes the image stores, the
// moment it reads it. Files are listed one after another, in the order
// given; nothing leaves the page.
//
// A listing may hold hundreds of thousands of names, so a name costs the
// page little as it arrives: it is kept, and the page is brought up to date
// at most once a frame, showing a thousand names at a time. Copying and
// downloading take the whole list.
"use strict";

const results = document.getElementById("results");
const picker = document.getElementById("picker");
const stop = document.getElementById("stop");
const clear = document.getElementById("clear");
const announce = document.getElementById("announce");

// How many names a list shows at once.
const PAGE_SIZE = 1000;
const GIB = 1024 * 1024 * 1024;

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

const number = (count) => count.toLocaleString("en-US");
const modules = (count) => number(count) + (count === 1 ? " module" : " modules");

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

// What a listing's outcome is, in words. A stopped listing is said to be
// one; a failed one names the file's size as a cause only where it is one.
function describe(result) {
  const count = result.names.length;
  const before = count === 0 ? " No module was found before that." :
    count === 1 ? " The module listed was found before that." :
      " The " + number(count) + " modules listed were found before that.";
  if (result.stopped) return "Stopped: the listing did not run to its end." + before;
  if (result.empty) return "The file is empty: there is nothing in it to list.";
  if (result.code === 0) {
    if (count === 0) return "The listing ran to its end: this file imports no module.";
    return "The listing ran to its end: " + modules(count) + ".";
  }
  if (result.file.size >= 2 * GIB) {
    return "The listing did not run to its end: this page cannot read a file of 2 GiB or " +
      "more." + before;
  }
  return "The listing did not run to its end: the file could not be read, is not a Windows " +
    "image, or is cut short or damaged" +
    (result.file.size >= GIB ? ", or is too large for the memory this page may use." : ".") +
    before;
}

// The one note of a copy on the page, beside the button last pressed: the
// clipboard holds only what that one copied.
let lastNote = null;
function note(beside, text) {
  if (lastNote !== null && lastNote !== beside) lastNote.textContent = "";
  beside.textContent = text;
  lastNote = beside;
}

// A button that copies what `text()` gives, and one that saves what
// `bytes()` gives as a file named `fileName`, with the note they share.
function copyAndDownload(copyLabel, copyName, downloadLabel, downloadName, text, bytes, fileName) {
  const copy = element("button", "copy", copyLabel);
  copy.type = "button";
  copy.setAttribute("aria-label", copyName);
  const save = element("button", "download", downloadLabel);
  save.type = "button";
  save.setAttribute("aria-label", downloadName);
  const copied = element("span", "copied");
  copied.setAttribute("role", "status");
  copy.addEventListener("click", async () => {
    try {
      await navigator.clipboard.writeText(text());
      note(copied, " Copied.");
    } catch {
      note(copied, " This browser does not let the page copy; download the list instead.");
    }
  });
  save.addEventListener("click", () => {
    // A file made here and saved from here: nothing is fetched.
    const url = URL.createObjectURL(new Blob([bytes()], { type: "text/plain" }));
    const link = element("a");
    link.href = url;
    link.download = fileName;
    link.hidden = true;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  });
  const actions = element("div", "actions");
  actions.append(copy, " ", save, copied);
  return actions;
}

// Lines of bytes in one array: each of `parts(i)` for i below `count`, in
// turn, then a line feed.
function joinedLines(count, parts) {
  let length = 0;
  for (let i = 0; i < count; i++) for (const part of parts(i)) length += part.length;
  length += count;
  const out = new Uint8Array(length);
  let at = 0;
  for (let i = 0; i < count; i++) {
    for (const part of parts(i)) {
      out.set(part, at);
      at += part.length;
    }
    out[at++] = 0x0a;
  }
  return out;
}

// Lists one file with a fresh instance of the module, calling `onName` with
// the bytes of each module name as it is read; gives the listing's status
// (0 when it ran to its end, 1 when not), or STOPPED as soon as the batch
// is stopped. A stopped listing ends at its next name or read: the module
// is refused both.
const STOPPED = "stopped";
async function listFile(file, batch, onName) {
  const instance = await createKelvarin({ print: () => {}, printErr: () => {} });
  if (batch.stopped) return STOPPED;
  instance.kelvarinFile = file;
  instance.kelvarinName = (bytes) => {
    if (batch.stopped) return false;
    onName(bytes);
    return true;
  };
  const stopped = new Promise((resolve) => {
    batch.onStop = () => {
      instance.kelvarinFile = { size: file.size, slice: () => { throw new Error("stopped"); } };
      resolve(STOPPED);
    };
  });
  const listing = instance.ccall("kelvarin_list", "number", ["string"], [""], { async: true });
  listing.catch(() => {});
  try {
    return await Promise.race([listing, stopped]);
  } finally {
    batch.onStop = null;
  }
}

// Whether the file is an empty one: of size 0, and readable. (A folder that
// was dropped comes as a File of size 0 too, but cannot be read.)
async function isEmptyFile(file) {
  if (file.size !== 0) return false;
  try {
    await file.arrayBuffer();
    return true;
  } catch {
    return false;
  }
}

// One file's result: its heading and status, then its list, a page of it
// at a time, with the buttons to go through it, and the buttons to copy or
// download it. In a batch of several files the batch's table says what
// each holds, and a result is shown when its row is followed.
function resultView(file, index, folded) {
  const result = {
    file, shownFile: shownName(bytesOfText(file.name)), names: [], shown: [],
    code: null, started: false, stopped: false, empty: false, first: 0, drawPending: false,
    row: null,
  };
  const section = element("section", "result");
  section.id = "result-" + index;
  section.tabIndex = -1;
  section.setAttribute("aria-busy", "true");
  const heading = element("h2", "", result.shownFile);
  const status = element("p", "status reading");
  const pager = element("div", "pager");
  pager.hidden = true;
  const range = element("span", "range");
  const list = element("ol", "names");
  list.setAttribute("aria-label", "Modules that " + result.shownFile + " imports");
  const moves = [["First", () => 0], ["Previous", () => result.first - PAGE_SIZE],
    ["Next", () => result.first + PAGE_SIZE],
    ["Last", () => Math.floor((result.names.length - 1) / PAGE_SIZE) * PAGE_SIZE]];
  const buttons = moves.map(([label, target]) => {
    const button = element("button", "", label);
    button.type = "button";
    button.setAttribute("aria-label", label + " " + PAGE_SIZE + " modules of " + result.shownFile);
    button.addEventListener("click", () => {
      const last = Math.max(0, Math.floor((result.names.length - 1) / PAGE_SIZE) * PAGE_SIZE);
      result.first = Math.min(Math.max(0, target()), last);
      list.replaceChildren();
      draw(result);
      // At either end of the list the button pressed is disabled: the
      // focus goes to one that still leads somewhere, not to the page.
      if (button.disabled) buttons.find((other) => !other.disabled)?.focus();
    });
    return button;
  });
  pager.append(range, ...buttons);
  section.append(heading, status, pager, list);
  section.hidden = folded;
  Object.assign(result, { section, status, pager, range, list, buttons });
  status.textContent = "Reading " + result.shownFile + " (" + sizeInWords(file.size) + ")…";
  return result;
}

// Brings a result's view up to what has been read: the names of the page
// of the list on show, the pager, the counts.
function draw(result) {
  result.drawPending = false;
  const count = result.names.length;
  const end = Math.min(result.first + PAGE_SIZE, count);
  const list = result.list;
  if (list.childElementCount < end - result.first) {
    const entries = document.createDocumentFragment();
    for (let i = result.first + list.childElementCount; i < end; i++) {
      entries.append(element("li", "", result.shown[i]));
    }
    list.append(entries);
  }
  list.start = result.first + 1;
  list.hidden = count === 0;
  result.pager.hidden = count <= PAGE_SIZE;
  if (count > PAGE_SIZE) {
    result.range.textContent = "Modules " + number(result.first + 1) + " to " + number(end) +
      " of " + number(count) + (result.code === null ? " so far" : "") + ". ";
    const [first, previous, next, last] = result.buttons;
    first.disabled = previous.disabled = result.first === 0;
    next.disabled = last.disabled = end >= count;
  }
  if (result.code === null && count > 0) {
    result.status.textContent = "Reading " + result.shownFile + " (" +
      sizeInWords(result.file.size) + ")… " + modules(count) + " so far.";
  }
  if (result.row !== null) result.row.count.textContent = number(count);
}

function drawSoon(result) {
  if (result.drawPending) return;
  result.drawPending = true;
  requestAnimationFrame(() => draw(result));
}

// Lists one file into its result, which shows from the start which file is
// being read, and is marked busy until its listing has ended.
async function listInto(result, batch) {
  let code;
  try {
    code = await listFile(result.file, batch, (bytes) => {
      result.names.push(bytes);
      result.shown.push(shownName(bytes));
      drawSoon(result);
    });
  } catch {
    code = 1;
  }
  result.stopped = code === STOPPED;
  result.code = result.stopped ? 1 : code;
  result.empty = !result.stopped && code !== 0 && (await isEmptyFile(result.file));
  draw(result);
  const ended = result.code === 0;
  result.status.className = ended ? "status" : "status incomplete";
  result.status.textContent = describe(result);
  if (result.names.length > 0) {
    const name = result.file.name;
    result.list.after(copyAndDownload("Copy the list", "Copy the list of " + result.shownFile,
      "Download the list", "Download the list of " + result.shownFile,
      () => result.shown.map((shown) => shown + "\n").join(""),
      () => joinedLines(result.names.length, (i) => [result.names[i]]),
      name + ".modules.txt"));
  }
  result.section.setAttribute("aria-busy", "false");
  if (result.row !== null) drawRow(result);
}

// The table of a batch of several files: a row for each file, in the order
// given, with its module count and whether its listing ran to its end; its
// name leads to its list. A listing that did not end is marked so.
function batchView(batch) {
  const section = element("section", "batch");
  section.tabIndex = -1;
  section.setAttribute("aria-busy", "true");
  const heading = element("h2", "", number(batch.files.length) + " files");
  heading.id = "batch-" + batch.first;
  const status = element("p", "status reading");
  const table = element("table", "files");
  const head = table.createTHead().insertRow();
  for (const title of ["File", "Modules", "Ran to its end"]) head.append(element("th", "", title));
  for (const th of head.cells) th.scope = "col";
  const rows = table.createTBody();
  for (const result of batch.results) {
    const row = rows.insertRow();
    const link = element("a", "", result.shownFile);
    link.href = "#" + result.section.id;
    link.addEventListener("click", (event) => {
      event.preventDefault();
      result.section.hidden = false;
      result.section.scrollIntoView({ block: "start" });
      result.section.focus({ preventScroll: true });
    });
    const file = row.insertCell();
    file.append(link);
    result.row = { row, link, count: row.insertCell(), ended: row.insertCell() };
    result.row.count.className = "count";
    drawRow(result);
  }
  const lists = element("div", "lists");
  for (const result of batch.results) {
    const back = element("a", "back", "Back to the table of " + number(batch.files.length) +
      " files");
    back.href = "#" + heading.id;
    back.addEventListener("click", (event) => {
      event.preventDefault();
      section.scrollIntoView({ block: "start" });
      result.row.link.focus();
    });
    result.section.append(back);
    lists.append(result.section);
  }
  section.append(heading, status, table, lists);
  Object.assign(batch, { section, status, table });
  return section;
}

function drawRow(result) {
  const { row, count, ended } = result.row;
  count.textContent = result.started ? number(result.names.length) : "";
  if (result.code === null) {
    ended.textContent = result.started ? "Reading…" : "Waiting";
    return;
  }
  row.className = result.code === 0 ? "" : "incomplete";
  ended.textContent = result.code === 0 ? "Yes" : result.stopped ? "No: stopped" :
    result.empty ? "No: the file is empty" : "No";
}

// The summary of a batch once it has ended: how many files were listed,
// how many of them did not run to their end, and the copy and download of
// every name, a line "file<TAB>module" for each, as `parallel --tag` with
// the tool writes them.
function endBatch(batch, read) {
  const all = batch.results;
  const failed = all.filter((result) => result.code !== null && result.code !== 0).length;
  const left = all.length - read;
  for (const result of all.slice(read)) {
    result.row.row.className = "incomplete";
    result.row.ended.textContent = "No: not read, stopped";
    result.status.className = "status incomplete";
    result.status.textContent = "Not read: the reading was stopped before this file.";
    result.section.setAttribute("aria-busy", "false");
  }
  const files = (count) => number(count) + (count === 1 ? " file" : " files");
  let text = left === 0 ? "Listed " + files(read) + ": " :
    "Stopped after " + number(read) + " of " + files(all.length) + ": ";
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
  if (named.length > 0) {
    const lines = [];
    for (const result of named) {
      result.bytesFile = bytesOfText(result.file.name);
      for (let i = 0; i < result.names.length; i++) lines.push([result, i]);
    }
    batch.table.after(copyAndDownload(
      "Copy all", "Copy all the lists, file and module on each line",
      "Download all", "Download all the lists, file and module on each line",
      () => named.map((result) =>
        result.shown.map((shown) => result.shownFile + "\t" + shown + "\n").join("")).join(""),
      () => joinedLines(lines.length, (k) => {
        const [result, i] = lines[k];
        return [result.bytesFile, TAB, result.names[i]];
      }),
      "modules.tsv"));
  }
  batch.section.setAttribute("aria-busy", "false");
}
const TAB = Uint8Array.of(0x09);

// Every batch given and not yet ended, the one being read first.
const batches = new Set();
let queue = Promise.resolve();

function stopBatch(batch) {
  batch.stopped = true;
  if (batch.onStop !== null) batch.onStop();
}

function showTools() {
  // The focus is not left on a button that goes away.
  if (batches.size === 0 && document.activeElement === stop) picker.focus();
  stop.hidden = batches.size === 0;
  clear.hidden = results.childElementCount === 0 && batches.size === 0;
}

async function listBatch(batch) {
  if (batch.stopped) return;
  const several = batch.files.length > 1;
  batch.results = batch.files.map((file, i) => resultView(file, batch.first + i, several));
  const top = several ? batchView(batch) : batch.results[0].section;
  results.append(top);
  showTools();
  // What was just given is brought into view and given the focus: the
  // table of a batch, the one result of a single file.
  top.scrollIntoView({ block: "start" });
  top.focus({ preventScroll: true });
  results.setAttribute("aria-busy", "true");
  let read = 0;
  for (const result of batch.results) {
    if (batch.stopped) break;
    if (several) {
      batch.status.textContent = "Reading " + number(read + 1) + " of " +
        number(batch.files.length) + ": " + result.shownFile + "…";
    }
    result.started = true;
    if (result.row !== null) drawRow(result);
    await listInto(result, batch);
    read += 1;
  }
  if (several) endBatch(batch, read);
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

// What was given, listed after whatever was given before it.
let given = 0;
function listAll(files) {
  if (files.length === 0) return;
  const batch = { files, first: given, stopped: false, cleared: false, onStop: null };
  given += files.length;
  batches.add(batch);
  showTools();
  queue = queue.then(() => listBatch(batch)).catch(() => {}).then(() => {
    batches.delete(batch);
    if (batches.size === 0) results.setAttribute("aria-busy", "false");
    showTools();
  });
}

picker.addEventListener("change", () => {
  listAll(Array.from(picker.files));
  // Cleared, so that the same file can be picked again.
  picker.value = "";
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
  lastNote = null;
  clear.hidden = true;
  announce.textContent = "The results were cleared.";
  picker.focus();
});

// A drop anywhere on the page is taken, and only a drop of files: the box
// around the picker lights up while files are dragged over the page.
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
  if (carriesFiles(event)) listAll(Array.from(event.dataTransfer.files));
});
