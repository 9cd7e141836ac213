// The page around the WebAssembly build of kelvarin. Each file given to it,
// by the picker or by a drop anywhere on the page, is listed by a fresh
// instance of the module (so that nothing of one listing is left for the
// next). The module reads the file by slices as its walk needs them, and
// hands the page each module name, as the bytes the image stores, the
// moment it reads it; the page shows each name as one entry. Files are
// listed one after another, in the order given; nothing leaves the page.
"use strict";

const results = document.getElementById("results");
const picker = document.getElementById("picker");
const clear = document.getElementById("clear");
const announce = document.getElementById("announce");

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

// A name as the page shows it: its UTF-8 as text, and every byte that is
// not UTF-8, or that belongs to a character of HIDDEN, as \xHH; a backslash
// as \\, so that a name's own "\x" cannot pass for an escape. Every byte of
// the name is in what is shown, once.
function shownName(bytes) {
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

// A file's name, shown by the same rule as a module's.
function shownFileName(file) {
  return shownName(new TextEncoder().encode(file.name));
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

// Lists one file with a fresh instance of the module, calling `onName` with
// the bytes of each module name as it is read; gives the listing's status
// (0 when it ran to its end, 1 when not).
async function listFile(file, onName) {
  const instance = await createKelvarin({ print: () => {}, printErr: () => {} });
  instance.kelvarinFile = file;
  instance.kelvarinName = onName;
  return await instance.ccall("kelvarin_list", "number", [], [], { async: true });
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

function describe(status, count, empty) {
  if (empty) return "The file is empty: there is nothing in it to list.";
  if (status === 0) {
    if (count === 0) return "The listing ran to its end: this file imports no module.";
    return "The listing ran to its end: " + count + (count === 1 ? " module." : " modules.");
  }
  return "The listing did not run to its end: the file could not be read (here, a file " +
    "of 2 GiB or more cannot be), is not a Windows image, or is cut short or damaged. " +
    "The modules above, if any, were found before that.";
}

// The copy button of a list: it copies the names as they are shown, one a
// line, each ended by a line feed, as the tool writes them.
function copyButton(fileName, shown) {
  const copy = document.createElement("button");
  copy.type = "button";
  copy.className = "copy";
  copy.textContent = "Copy the list";
  copy.setAttribute("aria-label", "Copy the list of " + fileName);
  const copied = document.createElement("span");
  copied.className = "copied";
  copied.setAttribute("role", "status");
  copy.addEventListener("click", async () => {
    try {
      await navigator.clipboard.writeText(shown.map((name) => name + "\n").join(""));
      copied.textContent = " Copied.";
    } catch {
      copied.textContent = " This browser does not let the page copy; select the list instead.";
    }
  });
  return [copy, copied];
}

// Lists one file into a result of its own, which shows from the start which
// file is being read, and is marked busy until its listing has ended.
async function listInto(file, first) {
  const fileName = shownFileName(file);
  const section = document.createElement("section");
  section.className = "result";
  section.tabIndex = -1;
  section.setAttribute("aria-busy", "true");
  const heading = document.createElement("h2");
  heading.textContent = fileName;
  const list = document.createElement("ol");
  list.className = "names";
  list.setAttribute("aria-label", "Modules that " + fileName + " imports");
  const status = document.createElement("p");
  status.className = "status reading";
  status.textContent = "Reading " + fileName + " (" + sizeInWords(file.size) + ")…";
  section.append(heading, status);
  results.append(section);
  clear.hidden = false;
  if (first) {
    // The first result of what was just given is brought into view and
    // given the focus; the others follow it, in the order given.
    section.scrollIntoView({ block: "start" });
    section.focus({ preventScroll: true });
  }

  const shown = [];
  let code;
  try {
    code = await listFile(file, (bytes) => {
      const name = shownName(bytes);
      shown.push(name);
      const entry = document.createElement("li");
      entry.textContent = name;
      list.append(entry);
      if (!list.isConnected) section.insertBefore(list, status);
    });
  } catch {
    code = 1;
  }
  const empty = code !== 0 && (await isEmptyFile(file));
  status.className = code === 0 ? "status" : "status incomplete";
  status.textContent = describe(code, shown.length, empty);
  if (shown.length > 0) section.append(...copyButton(fileName, shown));
  section.setAttribute("aria-busy", "false");
  if (first && document.activeElement === section) {
    // Brought to the top of the window again, now that the page below it
    // is long enough to let it go there.
    section.scrollIntoView({ block: "start" });
  }
  return code;
}

// What was given, listed after whatever was given before it.
let queue = Promise.resolve();
function listAll(files) {
  if (files.length === 0) return;
  queue = queue.then(async () => {
    results.setAttribute("aria-busy", "true");
    try {
      for (let i = 0; i < files.length; i++) await listInto(files[i], i === 0);
      announce.textContent = files.length === 1 ? "Listed 1 file." : "Listed " + files.length + " files.";
    } finally {
      // Whatever became of this batch, the next one is still listed.
      results.setAttribute("aria-busy", "false");
    }
  }).catch(() => {});
}

picker.addEventListener("change", () => {
  listAll(Array.from(picker.files));
  // Cleared, so that the same file can be picked again.
  picker.value = "";
});

clear.addEventListener("click", () => {
  results.replaceChildren();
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
