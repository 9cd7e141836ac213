// The page around the WebAssembly build of kelvarin: each file given to it,
// by the picker or by a drop, is listed by a fresh instance of the module
// (so that nothing of one listing, not even standard output's error flag,
// is left for the next), with the file's bytes written into that instance's
// in-memory file system and standard output taken byte by byte. Files are
// listed one after another, in the order given; nothing leaves the page.
"use strict";

const results = document.getElementById("results");

function hex(byte) {
  return "\\x" + byte.toString(16).toUpperCase().padStart(2, "0");
}

// How many bytes the UTF-8 sequence at `i` takes, or 0 where the bytes
// there are no well-formed UTF-8 (a stray continuation byte, an overlong
// form, a surrogate, a value past U+10FFFF, a sequence cut short).
function sequenceLength(bytes, i) {
  const lead = bytes[i];
  const continuation = (at) => at < bytes.length && (bytes[at] & 0xc0) === 0x80;
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) return continuation(i + 1) ? 2 : 0;
  if (lead >= 0xe0 && lead <= 0xef) {
    const second = bytes[i + 1];
    if (lead === 0xe0 && second < 0xa0) return 0;
    if (lead === 0xed && second > 0x9f) return 0;
    return continuation(i + 1) && continuation(i + 2) ? 3 : 0;
  }
  if (lead >= 0xf0 && lead <= 0xf4) {
    const second = bytes[i + 1];
    if (lead === 0xf0 && second < 0x90) return 0;
    if (lead === 0xf4 && second > 0x8f) return 0;
    return continuation(i + 1) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
  }
  return 0;
}

// A name as the page shows it: its UTF-8 as text, and every byte that is
// not, or that would not be seen (a control character), as \xHH; a
// backslash as \\, so that a name's own "\x" cannot pass for an escape.
function shownName(bytes) {
  const decoder = new TextDecoder("utf-8");
  let text = "";
  for (let i = 0; i < bytes.length;) {
    const length = sequenceLength(bytes, i);
    const byte = bytes[i];
    if (length === 0 || byte < 0x20 || byte === 0x7f) {
      text += hex(byte);
      i += 1;
    } else if (byte === 0x5c) {
      text += "\\\\";
      i += 1;
    } else {
      text += decoder.decode(bytes.subarray(i, i + length));
      i += length;
    }
  }
  return text;
}

// The module names of standard output's bytes: one a line, each ended by a
// line feed.
function namesOf(output) {
  const names = [];
  let start = 0;
  for (let i = 0; i < output.length; i++) {
    if (output[i] === 0x0a) {
      names.push(shownName(output.subarray(start, i)));
      start = i + 1;
    }
  }
  return names;
}

// Lists one file; gives its module names as shown and the exit status.
async function listFile(file) {
  const bytes = new Uint8Array(await file.arrayBuffer());
  const output = [];
  const instance = await createKelvarin({
    stdout: (byte) => {
      if (byte !== null) output.push(byte & 0xff);
    },
    stderr: () => {},
    print: () => {},
    printErr: () => {},
  });
  instance.FS.writeFile("/image", bytes);
  const status = instance.callMain(["/image"]);
  return { names: namesOf(Uint8Array.from(output)), status };
}

function describe(result) {
  if (result.status === 0) {
    return result.names.length === 0
      ? "The listing ran to its end: this file imports no module."
      : "The listing ran to its end.";
  }
  return "The listing did not run to its end: the file could not be read, is not a " +
    "Windows image, or is cut short or damaged. The modules above, if any, were " +
    "found before that.";
}

function show(name, result) {
  const section = document.createElement("section");
  section.className = "result";
  const heading = document.createElement("h2");
  heading.textContent = name;
  const list = document.createElement("pre");
  list.textContent = result.names.join("\n");
  const status = document.createElement("p");
  status.textContent = describe(result);
  if (result.status !== 0) status.className = "incomplete";
  const copy = document.createElement("button");
  copy.type = "button";
  copy.textContent = "Copy the list";
  copy.setAttribute("aria-label", "Copy the list of " + name);
  const copied = document.createElement("span");
  copied.setAttribute("role", "status");
  copy.addEventListener("click", async () => {
    try {
      await navigator.clipboard.writeText(list.textContent);
      copied.textContent = " Copied.";
    } catch {
      copied.textContent = " This browser does not let the page copy; select the list instead.";
    }
  });
  section.append(heading);
  if (result.names.length > 0) section.append(list);
  section.append(status, copy, copied);
  results.append(section);
}

async function listAll(files) {
  for (const file of files) {
    let result;
    try {
      result = await listFile(file);
    } catch {
      result = { names: [], status: 1 };
    }
    show(file.name, result);
  }
}

document.getElementById("picker").addEventListener("change", (event) => {
  listAll(Array.from(event.target.files));
  event.target.value = "";
});

const drop = document.getElementById("drop");
drop.addEventListener("dragover", (event) => {
  event.preventDefault();
  drop.classList.add("over");
});
drop.addEventListener("dragleave", () => drop.classList.remove("over"));
drop.addEventListener("drop", (event) => {
  event.preventDefault();
  drop.classList.remove("over");
  listAll(Array.from(event.dataTransfer.files));
});
// A file dropped anywhere else is not opened by the browser in place of
// the page.
window.addEventListener("dragover", (event) => event.preventDefault());
window.addEventListener("drop", (event) => event.preventDefault());
